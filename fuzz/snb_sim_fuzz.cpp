// Writes arbitrary output reports to a simulated flow-sensor board and reads
// every answer back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "foundation/errors.h"
#include "protocols/snb/snb_frames.h"
#include "protocols/snb/snb_sim.h"

namespace {

constexpr std::size_t kFrameSize = kvn::snb::kReportSize + 1;  // report id first
constexpr std::size_t kMaxFrames = 8;

void check(const kvn::Bytes& report) {
    if (report.size() != kvn::snb::kReportSize) {
        __builtin_trap();
    }
    if (!kvn::snb::decode_status(report) && !kvn::snb::decode_channel_info(report)) {
        __builtin_trap();  // the board only sends these two kinds
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // First byte: how many of the next bytes are sensor models.
    const std::size_t model_count = std::min<std::size_t>(data[0] % 10, size - 1);
    std::vector<int> models;
    for (std::size_t i = 0; i < model_count; ++i) {
        models.push_back(static_cast<int8_t>(data[1 + i]));
    }
    kvn::SNB_sim::Channels channels;
    try {
        channels = kvn::SNB_sim::channels_of_models(models);
    } catch (const kvn::sdk_error&) {
        channels = kvn::SNB_sim::channels_of_models({1, 2, 3, 4, 5, 6, 7, 8});
    }
    auto board = std::make_shared<kvn::SNB_sim>(0x1234, 0x0100, channels);

    std::size_t offset = 1 + model_count;
    for (std::size_t n = 0; n < kMaxFrames && offset < size; ++n) {
        const std::size_t length = std::min(kFrameSize, size - offset);
        try {
            board->write(kvn::Bytes(data + offset, data + offset + length));
        } catch (const std::out_of_range&) {
        }
        offset += length;
        // Every reply, then the status report behind them.
        for (std::size_t reads = 0; reads <= kvn::snb::kCommandCount; ++reads) {
            const kvn::Bytes report = board->read(kvn::snb::kReportSize);
            check(report);
            if (report[0] == kvn::snb::kStatusReport) {
                break;
            }
        }
    }
    return 0;
}
