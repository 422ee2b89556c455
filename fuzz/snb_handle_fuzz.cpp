// Feeds arbitrary input reports to a flow-sensor board handle and reads every
// channel back after each one. Each input starts from the same board: every
// unit forgotten, then eight units given by a fixed status report and their
// information replies.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "protocols/snb/snb_family.h"
#include "protocols/snb/snb_frames.h"
#include "protocols/snb/snb_handle.h"
#include "stopped_handle.h"

namespace {

constexpr uint16_t kSerial = 0x0B21;  // listed unchanged: a letter among its digits
constexpr std::size_t kMaxReports = 16;

// Eight present units of two kinds, then the information of each.
std::vector<kvn::Bytes> eight_units() {
    kvn::snb::StatusReport status;
    status.status_byte = 0x11;
    status.serial = kSerial;
    status.version = 256;
    for (std::size_t j = 0; j < kvn::snb::kChannelCount; ++j) {
        kvn::snb::ChannelBlock& b = status.channels[j];
        b.present = true;
        b.time_unit = 1;
        b.volume_unit = static_cast<uint8_t>(j % 2 == 0 ? 1 : 2);
        b.divisor = static_cast<uint16_t>(100 + j);
        b.temperature = 215;
        b.raw = static_cast<int16_t>(-50 * static_cast<int>(j));
    }
    std::vector<kvn::Bytes> reports = {kvn::snb::encode_status(status)};
    for (uint8_t j = 0; j < kvn::snb::kChannelCount; ++j) {
        kvn::snb::ChannelInfo info;
        info.channel = j;
        info.calibration = static_cast<uint8_t>(j % 2);
        info.setting = 2;
        info.name = j % 2 == 0 ? "KVN_SNB_M_IPA_01 " : "KVN_SNB_S_IPA_01 ";
        reports.push_back(kvn::snb::encode_channel_info(info));
    }
    return reports;
}

kvn::SNB_handle& board() {
    static kvn::fuzz::StoppedHandle<kvn::SNB_handle> instance(
        [] {
            kvn::create_simulated_snb(kSerial);
            return std::make_unique<kvn::SNB_handle>(kSerial);
        },
        [](kvn::SNB_handle& h) {
            static const std::vector<kvn::Bytes> baseline = eight_units();
            h.invalidate_data_on_disconnect();
            for (const kvn::Bytes& r : baseline) {
                h.parse_frame(r);
            }
        },
        // New units queue information requests that nobody writes.
        10000);
    return instance.next();
}

// A flow read must never succeed without a number.
void check_flows(kvn::SNB_handle& handle) {
    for (uint8_t channel : handle.GetChannelNumbers()) {
        try {
            if (!std::isfinite(handle.ReadFlow(channel).first)) {
                __builtin_trap();
            }
        } catch (const std::exception&) {
        }
    }
}

void read_back(kvn::SNB_handle& handle) {
    for (unsigned channel = 0; channel <= kvn::snb::kChannelCount; ++channel) {
        try {
            const auto c = static_cast<uint8_t>(channel);
            handle.ReadTemperature(c);
            handle.ReadAirBubble(c);
            handle.DataRCL(c);
        } catch (const std::exception&) {
        }
    }
    handle.get_is_initialized();
    handle.GetSerial();
    kvn::snb::Report last;
    try {
        handle.read_USB(last);
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    kvn::SNB_handle& handle = board();
    // Whole reports, then whatever is left as one short report.
    std::size_t offset = 0;
    for (std::size_t n = 0; n < kMaxReports && offset < size; ++n) {
        const std::size_t length = std::min(kvn::snb::kReportSize, size - offset);
        handle.parse_frame(kvn::Bytes(data + offset, data + offset + length));
        offset += length;
        check_flows(handle);
    }
    read_back(handle);
    return 0;
}
