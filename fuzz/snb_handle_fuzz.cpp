// Feeds arbitrary input reports to a flow-sensor board handle opened once on
// a simulated board, and reads every channel back after each one.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "protocols/snb/snb_family.h"
#include "protocols/snb/snb_handle.h"

namespace {

constexpr uint16_t kSerial = 0x0B21;  // eight units of two models
constexpr std::size_t kMaxReports = 16;

struct Board {
    bool created = (kvn::create_simulated_snb(kSerial), true);
    kvn::SNB_handle handle{kSerial};
};

Board& board() {
    static Board instance;
    return instance;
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
    kvn::SNB_handle& handle = board().handle;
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
