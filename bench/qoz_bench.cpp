// Decoding one air-flow module data report.
#include <benchmark/benchmark.h>

#include "protocols/qoz/qoz_frames.h"

namespace {

void BM_QozDecodeDataReport(benchmark::State& state) {
    kvn::qoz::DataReport data;
    data.timestamp = 12345;
    data.version = 6;
    data.flow = 250.0f;
    data.differential_pressure = -1.5f;
    data.barometric_pressure = 101325.0f;
    data.valve = 1;
    const kvn::Bytes report = kvn::qoz::encode_data_report(data);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvn::qoz::decode_data_report(report));
    }
}
BENCHMARK(BM_QozDecodeDataReport);

}  // namespace
