// Decoding one flow-sensor board status report, with every channel's flow.
#include <benchmark/benchmark.h>

#include "protocols/snb/snb_frames.h"

namespace {

kvn::Bytes full_status_report() {
    kvn::snb::StatusReport status;
    status.serial = 0x1234;
    status.version = 0x0100;
    // All channels get the same contents, marked present and with a negative raw reading, so none
    // differs from the others in the timed loop.
    for (auto& block : status.channels) {
        block.present = true;
        block.volume_unit = 1;
        block.time_unit = 3;
        block.divisor = 1000;
        block.temperature = 210;
        block.raw = -1000;
    }
    return kvn::snb::encode_status(status);
}

void BM_SnbDecodeStatus(benchmark::State& state) {
    // Encoded once before the loop, so the timing covers decoding and flow conversion but not
    // encoding.
    const kvn::Bytes report = full_status_report();
    for (auto _ : state) {
        auto status = kvn::snb::decode_status(report);
        double total = 0.0;
        for (const auto& block : status->channels) {
            total += kvn::snb::flow_of(block).value_or(0.0);
        }
        // Each channel's flow feeds this sum, so keeping it alone stops the optimizer from
        // dropping the conversions.
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_SnbDecodeStatus);

}  // namespace
