// The core on simulated instruments: initialising 32 instruments of every
// family against the slowest one alone (they open in parallel), one
// regulation pass with the most regulations the lists can hold, and the
// regulation thread's period with 32 regulations running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/core_test_access.h"
#include "core/instruments_core.h"
#include "protocols/qoz/qoz_family.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/snb/snb_family.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_sim_config.h"
#include "protocols/zdr/zdr_family.h"

namespace {

using kvn::InstrumentsCore;
using Clock = std::chrono::steady_clock;

void remove_every_simulator() {
    kvn::remove_all_simulated_qpc();
    kvn::remove_all_simulated_snb();
    kvn::remove_all_simulated_tessel();
    kvn::remove_all_simulated_zdr();
    kvn::remove_all_simulated_qvs();
    kvn::remove_all_simulated_qoz();
}

// Each family in its slowest configuration: eight channels, ten modules.
struct Family {
    const char* name;
    int in_mix;  // how many of the 32
    std::function<void(uint16_t serial)> create;
};

const std::vector<Family>& families() {
    static const std::vector<Family> table = {
        {"pressure controller", 5,
         [](uint16_t s) { kvn::create_simulated_qpc(s, 0, std::vector<int>(8, 4), false); }},
        {"compact pressure controller", 4,
         [](uint16_t s) { kvn::create_simulated_qpc(s, 0, std::vector<int>(8, 4), true); }},
        {"flow-sensor board", 5,
         [](uint16_t s) {
             kvn::create_simulated_snb(s, 0, {1, 2, 3, 4, 5, 6, 7, 8});
         }},
        {"modular chain", 5,
         [](uint16_t s) {
             kvn::create_simulated_tessel(s, 0, kvn::tessel::default_chain_configuration(0x0A00),
                                          false);
         }},
        {"OEM modular chain", 3,
         [](uint16_t s) {
             kvn::create_simulated_tessel(s, 0, kvn::tessel::default_chain_configuration(0x0A00),
                                          true);
         }},
        {"inline pressure sensor", 3, [](uint16_t s) { kvn::create_simulated_zdr(s, 0, {10}); }},
        {"valve/switch box", 4, [](uint16_t s) { kvn::create_simulated_qvs(s); }},
        {"air-flow module", 3, [](uint16_t s) { kvn::create_simulated_qoz(s, 0, {0}, false); }},
    };
    return table;
}

// CreateAll on a new core, timed alone; the core is then closed.
double timed_create_all() {
    auto core = InstrumentsCore::Get();
    const auto start = Clock::now();
    core->CreateAll();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    core.reset();
    InstrumentsCore::Close();  // its devices close here
    return seconds;
}

// All 32 at once.
void BM_CreateAllMixed32(benchmark::State& st) {
    uint16_t serial = 0x0C01;
    for (const Family& family : families()) {
        for (int i = 0; i < family.in_mix; ++i) {
            family.create(serial++);
        }
    }
    for (auto _ : st) {
        st.SetIterationTime(timed_create_all());
    }
    remove_every_simulator();
}
BENCHMARK(BM_CreateAllMixed32)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// One instrument of a family alone (the argument indexes the family table).
void BM_CreateAllSingle(benchmark::State& st) {
    const Family& family = families().at(static_cast<std::size_t>(st.range(0)));
    family.create(0x0D01);
    st.SetLabel(family.name);
    for (auto _ : st) {
        st.SetIterationTime(timed_create_all());
    }
    remove_every_simulator();
}
BENCHMARK(BM_CreateAllSingle)
    ->DenseRange(0, 7)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// Chains of `modules` pressure modules with flow sensors, then a sensor
// regulation per pressure channel (sensor k by pressure channel k).
std::shared_ptr<InstrumentsCore> regulated_chains(int chains, int modules) {
    std::vector<int> configuration;
    for (int m = 0; m < modules; ++m) {
        const std::vector<int> module = {1, 0x10 + m, 0, 4, 4, 0, 0, 0, 0, 0};
        configuration.insert(configuration.end(), module.begin(), module.end());
    }
    for (int c = 0; c < chains; ++c) {
        kvn::create_simulated_tessel(static_cast<uint16_t>(0x0E01 + c), 0, configuration, false);
    }
    auto core = InstrumentsCore::Get();
    core->CreateAll();
    const uint8_t count = std::min(core->Get_PressureChansCount(), core->Get_SensorChansCount());
    for (uint32_t k = 0; k < count; ++k) {
        core->Set_SensorRegulation(k, k, static_cast<float>(5 + k % 20));
    }
    return core;
}

// 26 chains of ten modules: the lists stop at 255 pressure channels and 255
// sensors, each pair regulated.
void BM_RegulationPass255(benchmark::State& st) {
    auto core = regulated_chains(26, 10);
    for (auto _ : st) {
        kvn::CoreTestAccess::run_pass(*core);
    }
    st.counters["regulations"] = core->Get_PressureChansCount();
    core.reset();
    InstrumentsCore::Close();
    remove_every_simulator();
}
BENCHMARK(BM_RegulationPass255)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The regulation thread's period over 20 s with 32 regulations running,
// from the moments its pass counter moves (polled every 100 µs).
void BM_RegulationPeriod32(benchmark::State& st) {
    auto core = regulated_chains(4, 8);
    constexpr auto kDuration = std::chrono::seconds(20);
    for (auto _ : st) {
        std::vector<Clock::time_point> passes;
        uint32_t last = core->GetCounter();
        const auto until = Clock::now() + kDuration;
        while (Clock::now() < until) {
            const uint32_t now = core->GetCounter();
            if (now != last) {
                passes.push_back(Clock::now());
                last = now;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        std::vector<double> periods;
        for (std::size_t i = 1; i < passes.size(); ++i) {
            periods.push_back(
                std::chrono::duration<double, std::milli>(passes[i] - passes[i - 1]).count());
        }
        const double mean =
            std::chrono::duration<double, std::milli>(passes.back() - passes.front()).count() /
            static_cast<double>(periods.size());
        std::sort(periods.begin(), periods.end());
        st.SetIterationTime(std::chrono::duration<double>(kDuration).count());
        st.counters["mean_period_ms"] = mean;
        st.counters["deviation_pct"] = (mean - 100.0);
        st.counters["p99_period_ms"] = periods[periods.size() * 99 / 100];
        st.counters["max_period_ms"] = periods.back();
        st.counters["min_period_ms"] = periods.front();
    }
    core.reset();
    InstrumentsCore::Close();
    remove_every_simulator();
}
BENCHMARK(BM_RegulationPeriod32)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
