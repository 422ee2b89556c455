// Cost of the valve/switch box's per-report work on the device thread:
// decoding one status report and building one command report.
#include <benchmark/benchmark.h>

#include "protocols/qvs/qvs_frames.h"
#include "protocols/qvs/qvs_sim.h"

namespace {

kvn::Bytes sample_report() {
    const auto sim = kvn::QVS_sim::from_configuration(
        0x4F00, 256, kvn::QVS_sim::default_configuration(0x4F00));
    return sim->read(64);
}

void BM_QvsDecodeStatusReport(benchmark::State& state) {
    const kvn::Bytes report = sample_report();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvn::qvs::decode_status_report(report));
    }
}
BENCHMARK(BM_QvsDecodeStatusReport);

void BM_QvsBuildCommandReport(benchmark::State& state) {
    for (auto _ : state) {
        kvn::qvs::PendingCommands pending;
        pending.set_two_switch(3, 1);
        benchmark::DoNotOptimize(pending.take_reply());
    }
}
BENCHMARK(BM_QvsBuildCommandReport);

}  // namespace
