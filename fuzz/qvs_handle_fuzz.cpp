// Feeds arbitrary input reports to the valve/switch box handle's decoder.
// Input: a control byte, then the report. When the control byte has bit 7
// set, it and the byte after it pick a switch command that is queued first,
// so that replies are built from whatever the fuzzed reports declared.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "foundation/errors.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"

namespace {

kvn::QVS_handle& handle() {
    static const std::unique_ptr<kvn::QVS_handle> box = [] {
        kvn::create_simulated_qvs(0x4F00);
        return std::make_unique<kvn::QVS_handle>(0x4F00);
    }();
    return *box;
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
    } catch (const kvn::connection_lost_error&) {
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
