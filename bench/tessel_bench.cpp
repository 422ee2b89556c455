// Modular chain: decoding one status report, building one command frame, one
// status read of a ten-module simulator (its six pressure modules draw their
// noise), and opening a full ten-module simulated chain until it is ready.
#include <benchmark/benchmark.h>

#include <chrono>

#include "protocols/family_table.h"
#include "protocols/tessel/tessel_chain.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_handle.h"
#include "protocols/tessel/tessel_sim.h"

namespace {

using namespace kvn;

// A chain whose ten slots hold every module kind, decoded from the
// simulator's own answers.
tessel::TesselChain ready_chain(Bytes& status) {
    Tessel_sim sim(0x2A00, 264,
                   tessel::build_sim_slots(tessel::default_chain_configuration(0x2A00), false),
                   false);
    tessel::TesselChain chain(false);
    const auto now = tessel::Clock::now();
    Bytes query(65, 0);
    query[1] = 0xA0;
    for (uint8_t d = 0; d <= 10; ++d) {
        query[2] = d;
        sim.write(query);
        chain.decode(sim.read(64), now);
    }
    status = sim.read(64);
    return chain;
}

void BM_TesselDecodeStatusReport(benchmark::State& state) {
    Bytes status;
    tessel::TesselChain chain = ready_chain(status);
    const auto now = tessel::Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(chain.decode(status, now));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TesselDecodeStatusReport);

void BM_TesselBuildSetPointFrame(benchmark::State& state) {
    double value = 123.456;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        const auto text = tessel::format_set_point(value);
        Bytes frame = tessel::make_frame(tessel::set_point_command(3, *text));
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TesselBuildSetPointFrame);

// One read of the simulator as the device thread makes it every period:
// every pressure module simulated (two random words each), then the status
// report built.
void BM_TesselSimulatorStatusRead(benchmark::State& state) {
    Tessel_sim sim(0x2A00, 264,
                   tessel::build_sim_slots(tessel::default_chain_configuration(0x2A00), false),
                   false);
    for (auto _ : state) {
        Bytes report = sim.read(64);
        benchmark::DoNotOptimize(report.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TesselSimulatorStatusRead);

// Construction of a handle on a full ten-module chain until it is ready, in
// device periods (5 ms).
void BM_TesselHandleReadyOnTenModules(benchmark::State& state) {
    create_simulated_tessel(0x2A00, false);
    double periods = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Tessel_handle handle(0x2A00, kvn_INSTRUMENT_TYPE::Tessel);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        periods += std::chrono::duration<double>(elapsed) /
                   std::chrono::duration<double>(kTesselFamily.period);
        state.PauseTiming();
        create_simulated_tessel(0x2A00, false);  // a fresh chain for the next round
        state.ResumeTiming();
    }
    state.counters["periods"] = benchmark::Counter(periods, benchmark::Counter::kAvgIterations);
    remove_simulated_tessel(0x2A00, false);
}
BENCHMARK(BM_TesselHandleReadyOnTenModules)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
