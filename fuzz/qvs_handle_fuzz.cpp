// Feeds arbitrary input reports to the valve/switch box handle's decoder.
// Input: a control byte, then the report. When the control byte has bit 7
// set, it and the byte after it pick a switch command that is queued first,
// so that replies are built from whatever the fuzzed reports declared. Each
// input starts from the same box with no command pending.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "foundation/errors.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_frames.h"
#include "protocols/qvs/qvs_handle.h"
#include "stopped_handle.h"

namespace {

constexpr uint16_t kSerial = 0x4F00;

// Four rotary switches of every kind and sixteen two-position switches,
// usable or not.
kvn::Bytes mixed_box() {
    kvn::qvs::StatusReport status;
    status.serial = kSerial;
    status.version = 256;
    for (uint8_t i = 0; i < kvn::qvs::kRotarySwitchCount; ++i) {
        kvn::RotSwitchData& r = status.rotary[i];
        r.present = 1;
        r.error = i == 1 ? 1 : 0;
        r.type = static_cast<uint8_t>(i + 1);
        r.position = i;
    }
    for (uint8_t k = 0; k < kvn::qvs::kTwoSwitchCount; ++k) {
        kvn::TwoSwitchData& t = status.two_switch[k];
        t.present = k % 4 != 3 ? 1 : 0;
        t.usable = k % 3 != 2 ? 1 : 0;
        t.type = static_cast<uint8_t>(1 + k % 3);
        t.state = k % 2;
    }
    return kvn::qvs::encode_status_report(status);
}

kvn::QVS_handle& handle() {
    static kvn::fuzz::StoppedHandle<kvn::QVS_handle> box(
        [] {
            kvn::create_simulated_qvs(kSerial);
            return std::make_unique<kvn::QVS_handle>(kSerial);
        },
        [](kvn::QVS_handle& h) {
            static const kvn::Bytes baseline = mixed_box();
            // One status report takes the pending two-position commands, the
            // next the pending rotary ones.
            h.parse_frame(baseline);
            h.parse_frame(baseline);
        },
        // Replies and commands for all switches are queued and never written.
        10000);
    return box.next();
}

void queue_command(kvn::QVS_handle& box, uint8_t selector, uint8_t value) {
    const auto index = static_cast<uint8_t>(value >> 4);
    const auto low = static_cast<uint8_t>(value & 0x0F);
    try {
        switch (selector & 0x03) {
            case 0:
                box.SetTwoSwitch(index, low);
                break;
            case 1:
                box.SetRotSwitch(index, low, static_cast<uint8_t>(selector >> 6));
                break;
            case 2:
                box.SetAllTwoSwitch(low);
                break;
            default:
                box.SetAllRotSwitch(low, static_cast<uint8_t>(selector >> 6));
                break;
        }
    } catch (const kvn::sdk_error&) {
        // refused values are expected
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    kvn::QVS_handle& box = handle();
    std::size_t report_at = 1;
    if ((data[0] & 0x80) != 0 && size >= 2) {
        queue_command(box, data[0], data[1]);
        report_at = 2;
    }
    box.parse_frame(kvn::Bytes(data + report_at, data + size));
    return 0;
}
