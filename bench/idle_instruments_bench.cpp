// CPU that open simulated instruments cost while nobody asks anything of
// them, beside the floor of the platform: as many bare threads doing nothing
// but timed waits at the same period, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "bench_measures.h"
#include "protocols/family_table.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"

namespace kvn {
namespace {

using namespace std::chrono;

constexpr int kInstruments = 32;
constexpr seconds kWindow{10};

using bench::percent_per_thread;

// 32 threads that wake at every period mark and go back to sleep.
double timed_wait_floor(milliseconds period) {
    return bench::timed_wait_floor(std::vector<milliseconds>(kInstruments, period), kWindow);
}

// 32 simulated valve/switch boxes (two rotary and three two-position
// switches each), every one polled, answered and decoded each period.
double open_boxes() {
    std::vector<std::unique_ptr<QVS_handle>> boxes;
    for (int i = 0; i < kInstruments; ++i) {
        const auto serial = static_cast<uint16_t>(0x2300 + i);
        create_simulated_qvs(serial);
        boxes.push_back(std::make_unique<QVS_handle>(serial));
    }
    const double percent =
        percent_per_thread(kInstruments, [] { std::this_thread::sleep_for(kWindow); });
    boxes.clear();
    remove_all_simulated_qvs();
    return percent;
}

void BM_IdleSimulatedInstrumentCpu(benchmark::State& state) {
    for (auto _ : state) {
        state.counters["floor_percent_per_thread"] = timed_wait_floor(kQvsFamily.period);
        state.counters["percent_per_instrument"] = open_boxes();
    }
}
BENCHMARK(BM_IdleSimulatedInstrumentCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kvn
