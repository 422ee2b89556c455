// Decoding one inline pressure sensor report.
#include <benchmark/benchmark.h>

#include "protocols/zdr/zdr_frames.h"

namespace {

kvn::Bytes sample_report() {
    kvn::zdr::Report r;
    r.counter = 1;
    r.version = 512;
    r.serial = 0x1234;
    r.range_code = 5;
    r.raw = 8196;
    r.zero = 8000;
    r.e = 1.0f;
    r.f = 0.5f;
    r.g = 2.0f;
    const kvn::zdr::Frame frame = kvn::zdr::encode_report(r);
    return kvn::Bytes(frame.begin(), frame.end());
}

// What the device thread does with each report: decode it and turn it into bar.
void BM_ZdrDecodeReport(benchmark::State& state) {
    const kvn::Bytes report = sample_report();
    for (auto _ : state) {
        const auto decoded = kvn::zdr::decode_report(report);
        benchmark::DoNotOptimize(kvn::zdr::convert(*decoded));
    }
}
BENCHMARK(BM_ZdrDecodeReport);

}  // namespace
