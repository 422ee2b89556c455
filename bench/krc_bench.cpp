// Cost of one regulation pass. The loop runs it for up to 255 sensors every
// 100 ms, so a pass has to stay far below a microsecond.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/krc.h"

namespace {

// Regulating against a lagging plant, so that every branch of the pass
// (regression, step limit, bounds, averaging) does real work.
void BM_KrcRunClosedLoop(benchmark::State& state) {
    kvn::KRC krc;
    krc.KRC_Init(-1000, 1000, 100, 0, 6);
    double pressure = 0;
    double flow = 0;
    double setpoint = 30;
    int64_t pass = 0;
    for (auto _ : state) {
        double command = 0;
        const uint8_t status = krc.KRC_Run(pressure, flow, setpoint, command);
        benchmark::DoNotOptimize(status);
        pressure += 0.7 * (command - pressure);
        flow += 0.5 * (0.08 * pressure - flow);
        // Move the set point now and then so the loop never settles for good.
        if (++pass % 200 == 0) {
            setpoint = -setpoint;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KrcRunClosedLoop);

// A full regulation pass over 255 regulators, as one loop pass would make it.
void BM_KrcRun255Sensors(benchmark::State& state) {
    static kvn::KRC regulators[255];
    for (auto& krc : regulators) {
        krc.KRC_Init(0, 1000, 100, 0, 6);
    }
    double pressure = 100;
    for (auto _ : state) {
        for (auto& krc : regulators) {
            double command = 0;
            benchmark::DoNotOptimize(krc.KRC_Run(pressure, 10, 40, command));
            pressure = command;
        }
    }
    state.SetItemsProcessed(state.iterations() * 255);
}
BENCHMARK(BM_KrcRun255Sensors);

}  // namespace
