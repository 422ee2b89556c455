// The exported interface as a client feels it, on simulated instruments
// created and opened through the exported functions: the cost of one call at
// 1 thread, and at 8 threads beside the floor of one recursive lock held as
// long as a call takes, measured in the same run; every sensor of the
// 32-instrument mix; what the initialisation test's extra lock costs; the CPU
// that idle open instruments take beside the bare timed-wait floor measured
// in the same run; kvn_init of 32 instruments against the slowest one alone;
// the time from kvn_set_pressure to its frame reaching the simulator; and one
// regulation pass with 255 regulations set through kvn_set_sensorRegulation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_measures.h"
#include "core/core_test_access.h"
#include "core/instruments_core.h"
#include "foundation/stop_signal.h"
#include "foundation/worker_thread.h"
#include "kvn_devkit.h"
#include "protocols/family_table.h"
#include "protocols/tessel/tessel_sim_config.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::milliseconds;

// ------------------------------------------------------------------ helpers

void create(kvn_INSTRUMENT_TYPE type, uint16_t serial, const std::vector<int32_t>& config) {
    if (kvn_create_simulated_instr(type, serial, 0, config.data(),
                                   static_cast<int32_t>(config.size())) != kvn_OK) {
        std::abort();
    }
}

// Closes the library and drops every simulator (the detection's simulated
// mode with no entry), leaving the log off.
void reset_library() {
    kvn_close();
    uint16_t serials[kvn_MAX_LIST_ENTRIES] = {kvn_SIMULATION_MARKER_0, kvn_SIMULATION_MARKER_1,
                                              kvn_SIMULATION_MARKER_2, kvn_SIMULATION_MARKER_3};
    kvn_INSTRUMENT_TYPE types[kvn_MAX_LIST_ENTRIES] = {0};
    kvn_detect(serials, types);
    kvn_close();
    kvn_set_log_verbosity(0);
    kvn_set_log_output_mode(0, 0, 0);
}

void init_or_abort() {
    if (kvn_init() != kvn_OK) {
        std::abort();
    }
}

using kvn::bench::median;
using kvn::bench::percent_per_thread;
using kvn::bench::percentile;

// ------------------------------------------------------------------ instruments

// Each family in its slowest configuration (eight channels, ten modules),
// with its device period.
struct Family {
    const char* name;
    kvn_INSTRUMENT_TYPE type;
    int in_mix;  // how many of the 32
    milliseconds period;
    std::vector<int32_t> config;
};

std::vector<int32_t> ten_module_chain() {
    const std::vector<int> modules = kvn::tessel::default_chain_configuration(0x0A00);
    return {modules.begin(), modules.end()};
}

const std::vector<Family>& families() {
    static const std::vector<Family> table = {
        {"pressure controller", kvn_INSTR_QPC, 5, kvn::kQpcFamily.period,
         std::vector<int32_t>(8, 4)},
        {"compact pressure controller", kvn_INSTR_QPCVX, 4, kvn::kQpcFamily.period,
         std::vector<int32_t>(8, 4)},
        {"flow-sensor board", kvn_INSTR_SNB, 5, kvn::kSnbFamily.period, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"modular chain", kvn_INSTR_TESSEL, 5, kvn::kTesselFamily.period, ten_module_chain()},
        {"OEM modular chain", kvn_INSTR_TESSEL_OEM, 3, kvn::kTesselFamily.period,
         ten_module_chain()},
        {"inline pressure sensor", kvn_INSTR_ZDR, 3, kvn::kZdrFamily.period, {10}},
        {"valve/switch box", kvn_INSTR_QVS, 4, kvn::kQvsFamily.period,
         {0x101, 0x301, 0, 0, 0x102, 0x202, 0x102}},
        {"air-flow module", kvn_INSTR_QOZ, 3, kvn::kQozFamily.period, {0}},
    };
    return table;
}

// The 32 of the mix, registered; their device periods.
std::vector<milliseconds> create_mix() {
    std::vector<milliseconds> periods;
    uint16_t serial = 0x0C01;
    for (const Family& family : families()) {
        for (int i = 0; i < family.in_mix; ++i) {
            create(family.type, serial++, family.config);
            periods.push_back(family.period);
        }
    }
    return periods;
}

// The number of open controllers.
std::size_t open_controllers() {
    kvn_CONTROLLER_INFO info[kvn_MAX_LIST_ENTRIES];
    std::memset(info, 0, sizeof info);
    if (kvn_get_controllersInfo(info) != kvn_OK) {
        return 0;
    }
    std::size_t n = 0;
    while (n < kvn_MAX_LIST_ENTRIES && info[n].serial != 0) {
        ++n;
    }
    return n;
}

// kvn_init of the `expected` instruments registered, timed alone; the
// library is then closed (not timed) so that the next run opens everything
// again. An instrument left out would make the time meaningless.
double timed_init_ms(std::size_t expected) {
    const auto start = Clock::now();
    init_or_abort();
    const double ms = duration<double, std::milli>(Clock::now() - start).count();
    if (open_controllers() != expected) {
        std::abort();
    }
    kvn_close();
    return ms;
}

// ------------------------------------------------------------------ call overhead

enum class Call { Pressure, SensorValue };

// One pressure controller and one flow-sensor board of eight channels each,
// opened through kvn_init: thread t reads channel t.
void open_eight_channel_pair() {
    create(kvn_INSTR_QPC, 0x0B01, std::vector<int32_t>(8, 4));
    create(kvn_INSTR_SNB, 0x0B02, {1, 2, 3, 4, 5, 6, 7, 8});
    init_or_abort();
}

uint8_t call_once(Call call, uint32_t channel, float& value) {
    return call == Call::Pressure ? kvn_get_pressure(channel, &value)
                                  : kvn_get_sensorValue(channel, &value);
}

// `threads` threads started together, each making calls_per_thread calls of
// call(t, i) and timing every one alone (it gives false on a failure).
struct TimedRun {
    std::vector<double> samples_us;
    double calls_per_s = 0;
};

template <class Body>
TimedRun timed_threads(int threads, int calls_per_thread, Body&& body) {
    std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    Clock::time_point began;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto& mine = samples[static_cast<std::size_t>(t)];
            mine.reserve(static_cast<std::size_t>(calls_per_thread));
            if (ready.fetch_add(1) + 1 == threads) {
                began = Clock::now();
            }
            while (ready.load() < threads) {
            }
            for (int i = 0; i < calls_per_thread; ++i) {
                const auto start = Clock::now();
                const bool ok = body(t);
                const auto end = Clock::now();
                if (!ok) {
                    failed = true;
                }
                mine.push_back(duration<double, std::micro>(end - start).count());
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    const double seconds = duration<double>(Clock::now() - began).count();
    if (failed) {
        std::abort();
    }
    TimedRun run;
    for (const auto& mine : samples) {
        run.samples_us.insert(run.samples_us.end(), mine.begin(), mine.end());
    }
    run.calls_per_s = static_cast<double>(run.samples_us.size()) / seconds;
    return run;
}

// Every call of every thread timed alone; thread t reads channel t % 8.
TimedRun timed_calls(Call call, int threads, int calls_per_thread) {
    return timed_threads(threads, calls_per_thread, [call](int t) {
        float value = 0;
        const bool ok = call_once(call, static_cast<uint32_t>(t % 8), value) == kvn_OK;
        benchmark::DoNotOptimize(value);
        return ok;
    });
}

// The typical time of one call: the p50 of one thread's calls, each timed
// alone (a mean would take in every preemption of a loaded machine).
Clock::duration one_thread_call_time(Call call, int calls) {
    const double p50_us = percentile(timed_calls(call, 1, calls).samples_us, 0.5);
    return std::chrono::duration_cast<Clock::duration>(duration<double, std::micro>(p50_us));
}

// What the lists' lock allows: eight threads on one recursive mutex, each
// holding it for a critical section as long as a whole one-thread call (its
// p50) and doing nothing outside it. A library call spends part of its time
// outside the lists' lock, so it can pass this floor; a call that held the
// lock longer, or took it more often, falls below it.
TimedRun timed_lock_floor(int threads, int calls_per_thread, Clock::duration critical_section) {
    std::recursive_mutex lists;
    return timed_threads(threads, calls_per_thread, [&](int) {
        std::scoped_lock lock(lists);
        const auto end = Clock::now() + critical_section;
        while (Clock::now() < end) {
        }
        return true;
    });
}

constexpr int kCallsPerThread = 200000;
constexpr int kFloorRounds = 3;

// Arguments: the function (0 kvn_get_pressure, 1 kvn_get_sensorValue) and
// the number of client threads. With more than one thread, each round runs
// the lock floor and then the library's calls, and the share of the floor is
// the median of the rounds' shares (the two of a round run seconds apart,
// under the same load).
void BM_ExportCallLatency(benchmark::State& state) {
    const auto call = state.range(0) == 0 ? Call::Pressure : Call::SensorValue;
    const int threads = static_cast<int>(state.range(1));
    reset_library();
    open_eight_channel_pair();
    state.SetLabel(call == Call::Pressure ? "kvn_get_pressure" : "kvn_get_sensorValue");
    timed_calls(call, threads, 10000);  // warm: unit texts remembered, caches filled
    for (auto _ : state) {
        const auto start = Clock::now();
        std::vector<double> samples;
        std::vector<double> rates;
        std::vector<double> floor_rates;
        std::vector<double> floor_samples;
        std::vector<double> shares;
        const int rounds = threads > 1 ? kFloorRounds : 1;
        const auto critical_section = one_thread_call_time(call, 100000);
        for (int r = 0; r < rounds; ++r) {
            if (threads > 1) {
                TimedRun floor = timed_lock_floor(threads, kCallsPerThread, critical_section);
                floor_rates.push_back(floor.calls_per_s);
                floor_samples.insert(floor_samples.end(), floor.samples_us.begin(),
                                     floor.samples_us.end());
            }
            const TimedRun run = timed_calls(call, threads, kCallsPerThread);
            rates.push_back(run.calls_per_s);
            samples.insert(samples.end(), run.samples_us.begin(), run.samples_us.end());
            if (threads > 1) {
                shares.push_back(100.0 * run.calls_per_s / floor_rates.back());
            }
        }
        state.SetIterationTime(duration<double>(Clock::now() - start).count());
        state.counters["calls_per_s"] = median(rates);
        state.counters["p50_us"] = percentile(samples, 0.50);
        state.counters["p99_us"] = percentile(samples, 0.99);
        state.counters["p999_us"] = percentile(samples, 0.999);
        state.counters["calls"] = static_cast<double>(samples.size());
        state.counters["one_thread_call_us"] =
            duration<double, std::micro>(critical_section).count();
        if (threads > 1) {
            state.counters["floor_calls_per_s"] = median(floor_rates);
            state.counters["floor_p99_us"] = percentile(floor_samples, 0.99);
            state.counters["share_of_floor_pct"] = median(shares);
        }
    }
    reset_library();
}
BENCHMARK(BM_ExportCallLatency)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ the initialisation test

// What the initialisation test (isInit, which takes the lists' lock once
// more per call) adds to kvn_get_sensorValue: the exported function, the
// test followed by the core's request on a held reference, and the request
// alone, in turns in the same iteration so that load changes hit them alike.
// Argument: the number of threads.
void BM_InitTestLockCost(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    reset_library();
    open_eight_channel_pair();
    const auto core = kvn::InstrumentsCore::Get();
    const auto exported = [](int t) {
        float value = 0;
        const bool ok = kvn_get_sensorValue(static_cast<uint32_t>(t % 8), &value) == kvn_OK;
        benchmark::DoNotOptimize(value);
        return ok;
    };
    const auto tested = [&core](int t) {
        const bool init = kvn::InstrumentsCore::isInit();
        benchmark::DoNotOptimize(core->Get_SensorValue(static_cast<uint32_t>(t % 8)));
        return init;
    };
    const auto alone = [&core](int t) {
        benchmark::DoNotOptimize(core->Get_SensorValue(static_cast<uint32_t>(t % 8)));
        return true;
    };
    timed_threads(threads, 10000, exported);
    for (auto _ : state) {
        std::vector<double> rate[3];
        std::vector<double> samples[3];
        for (int r = 0; r < kFloorRounds; ++r) {
            const TimedRun runs[3] = {timed_threads(threads, kCallsPerThread, exported),
                                      timed_threads(threads, kCallsPerThread, tested),
                                      timed_threads(threads, kCallsPerThread, alone)};
            for (int k = 0; k < 3; ++k) {
                rate[k].push_back(runs[k].calls_per_s);
                samples[k].insert(samples[k].end(), runs[k].samples_us.begin(),
                                  runs[k].samples_us.end());
            }
        }
        const char* names[3] = {"exported", "init_test_and_request", "request_alone"};
        for (int k = 0; k < 3; ++k) {
            state.counters[std::string(names[k]) + "_calls_per_s"] = median(rate[k]);
            state.counters[std::string(names[k]) + "_p50_us"] = percentile(samples[k], 0.5);
        }
        // Wall time added per call, all threads together.
        state.counters["init_test_ns_per_call"] = 1e9 / median(rate[1]) - 1e9 / median(rate[2]);
        state.counters["init_test_throughput_loss_pct"] =
            100.0 * (1.0 - median(rate[1]) / median(rate[2]));
    }
    reset_library();
}
BENCHMARK(BM_InitTestLockCost)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ------------------------------------------------------------------ every sensor of the mix

// kvn_get_sensorValue on each sensor of the 32 instruments of every family
// (as in BM_IdleOpenInstrumentsCpu/8), one thread: the p50 of every sensor,
// the calls of each sensor spread over five rounds. Sensors that refuse the
// call (no known sensor type) are counted apart.
void BM_SensorValueOfEveryMixSensor(benchmark::State& state) {
    reset_library();
    create_mix();
    init_or_abort();
    uint8_t count = 0;
    kvn_get_sensorChannelCount(&count);
    std::vector<uint32_t> sensors;
    int refused = 0;
    for (uint32_t k = 0; k < count; ++k) {
        float value = 0;
        if (kvn_get_sensorValue(k, &value) == kvn_OK) {
            sensors.push_back(k);
        } else {
            ++refused;
        }
    }
    for (auto _ : state) {
        std::vector<std::vector<double>> samples(sensors.size());
        for (int round = 0; round < 5; ++round) {
            for (std::size_t s = 0; s < sensors.size(); ++s) {
                float value = 0;
                for (int i = 0; i < 4000; ++i) {
                    const auto start = Clock::now();
                    const uint8_t result = kvn_get_sensorValue(sensors[s], &value);
                    const auto end = Clock::now();
                    if (result != kvn_OK) {
                        std::abort();
                    }
                    samples[s].push_back(duration<double, std::micro>(end - start).count());
                }
                benchmark::DoNotOptimize(value);
            }
        }
        std::vector<double> p50s;
        for (const auto& mine : samples) {
            p50s.push_back(percentile(mine, 0.5));
        }
        state.counters["sensors"] = static_cast<double>(sensors.size());
        state.counters["refused"] = refused;
        state.counters["worst_p50_us"] = percentile(p50s, 1.0);
        state.counters["median_p50_us"] = median(p50s);
        state.counters["best_p50_us"] = percentile(p50s, 0.0);
        state.counters["above_1us"] = static_cast<double>(
            std::count_if(p50s.begin(), p50s.end(), [](double p) { return p > 1.0; }));
        state.counters["above_0_7us"] = static_cast<double>(
            std::count_if(p50s.begin(), p50s.end(), [](double p) { return p > 0.7; }));
    }
    reset_library();
}
BENCHMARK(BM_SensorValueOfEveryMixSensor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ------------------------------------------------------------------ idle CPU

constexpr std::chrono::seconds kIdleWindow{10};

// Argument k < 8: 32 instruments of family k; 8: the 32 of every family.
// Opened through kvn_init (so the regulation loop runs too), nobody calling.
void BM_IdleOpenInstrumentsCpu(benchmark::State& state) {
    reset_library();
    std::vector<milliseconds> periods;
    const auto k = static_cast<std::size_t>(state.range(0));
    if (k < families().size()) {
        const Family& family = families()[k];
        state.SetLabel(std::string("32 of ") + family.name);
        for (uint16_t i = 0; i < 32; ++i) {
            create(family.type, static_cast<uint16_t>(0x2301 + i), family.config);
            periods.push_back(family.period);
        }
    } else {
        state.SetLabel("32 of every family");
        periods = create_mix();
    }
    for (auto _ : state) {
        const double floor = kvn::bench::timed_wait_floor(periods, kIdleWindow);
        init_or_abort();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first refreshes
        const double per_instrument = percent_per_thread(
            static_cast<int>(periods.size()), [] { std::this_thread::sleep_for(kIdleWindow); });
        kvn_close();
        state.counters["floor_percent_per_thread"] = floor;
        state.counters["percent_per_instrument"] = per_instrument;
        state.counters["above_floor_pct"] = 100.0 * (per_instrument - floor) / floor;
    }
    reset_library();
}
BENCHMARK(BM_IdleOpenInstrumentsCpu)
    ->DenseRange(0, 8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ------------------------------------------------------------------ initialisation

constexpr int kInitRuns = 10;

// kvn_init of the 32 of every family against each family alone, medians of
// ten runs each.
void BM_ApiInit32AgainstSlowest(benchmark::State& state) {
    for (auto _ : state) {
        double slowest = 0;
        for (std::size_t f = 0; f < families().size(); ++f) {
            const Family& family = families()[f];
            reset_library();
            create(family.type, 0x0D01, family.config);
            std::vector<double> runs;
            for (int r = 0; r < kInitRuns; ++r) {
                runs.push_back(timed_init_ms(1));
            }
            const double alone = median(runs);
            state.counters["single_" + std::to_string(f) + "_ms"] = alone;
            slowest = std::max(slowest, alone);
        }
        reset_library();
        const std::size_t all = create_mix().size();
        std::vector<double> runs;
        for (int r = 0; r < kInitRuns; ++r) {
            runs.push_back(timed_init_ms(all));
        }
        const double mixed = median(runs);
        state.counters["mixed32_ms"] = mixed;
        state.counters["slowest_single_ms"] = slowest;
        state.counters["ratio"] = mixed / slowest;
    }
    reset_library();
}
BENCHMARK(BM_ApiInit32AgainstSlowest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ------------------------------------------------------------------ call to frame

// Whether a queued log line is the frame line of a set point to the first
// channel of a pressure controller (module 0, channel A).
bool is_set_point_frame(const char* line) {
    return std::strstr(line, "\tFRAME_OUT\t") != nullptr && std::strstr(line, "\t a0 05 ") != nullptr;
}

// From the call of kvn_set_pressure to the moment the device thread hands
// the frame to the simulator. The frame is seen by its "FRAME_OUT" line, which
// the device thread queues immediately before the simulator's write; the
// benchmark's thread polls the log queue meanwhile. Calls are spread over
// the device period, one at a time.
void BM_SetPressureToFrame(benchmark::State& state) {
    reset_library();
    create(kvn_INSTR_QPC, 0x0B11, {4});
    init_or_abort();
    kvn_set_log_output_mode(0, 0, 1);
    kvn_set_log_verbosity(5);
    char line[1024];
    for (auto _ : state) {
        std::vector<double> latency;
        for (int i = 0; i < 400; ++i) {
            while (kvn_get_next_log(line) == 0) {
            }
            const float pressure = i % 2 == 0 ? 100.0f : 200.0f;
            const auto start = Clock::now();
            if (kvn_set_pressure(0, pressure) != kvn_OK) {
                std::abort();
            }
            const auto give_up = start + std::chrono::seconds(1);
            for (;;) {
                std::memset(line, 0, sizeof line);
                if (kvn_get_next_log(line) == 0 && is_set_point_frame(line)) {
                    latency.push_back(duration<double, std::milli>(Clock::now() - start).count());
                    break;
                }
                if (Clock::now() > give_up) {
                    std::abort();
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(1000 + 1237 * (i % 4)));
        }
        state.counters["p50_ms"] = percentile(latency, 0.50);
        state.counters["p99_ms"] = percentile(latency, 0.99);
        state.counters["max_ms"] = percentile(latency, 1.0);
        state.counters["frames"] = static_cast<double>(latency.size());
    }
    reset_library();
}
BENCHMARK(BM_SetPressureToFrame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ------------------------------------------------------------------ regulation pass

// 26 chains of ten pressure modules with flow sensors, opened through
// kvn_init; regulation k pairs sensor k with pressure channel k, all 255 set
// through kvn_set_sensorRegulation. The pass itself is the core's own,
// run back to back on the benchmark's thread (the regulation thread keeps
// its passes meanwhile).
void BM_ApiRegulationPass255(benchmark::State& state) {
    reset_library();
    std::vector<int32_t> chain;
    for (int m = 0; m < 10; ++m) {
        const std::vector<int32_t> module = {1, 0x10 + m, 0, 4, 4, 0, 0, 0, 0, 0};
        chain.insert(chain.end(), module.begin(), module.end());
    }
    for (uint16_t c = 0; c < 26; ++c) {
        create(kvn_INSTR_TESSEL, static_cast<uint16_t>(0x0E01 + c), chain);
    }
    init_or_abort();
    uint8_t pressures = 0;
    uint8_t sensors = 0;
    kvn_get_pressureChannelCount(&pressures);
    kvn_get_sensorChannelCount(&sensors);
    const uint8_t count = std::min(pressures, sensors);
    for (uint32_t k = 0; k < count; ++k) {
        if (kvn_set_sensorRegulation(k, k, static_cast<float>(5 + k % 20)) != kvn_OK) {
            std::abort();
        }
    }
    auto core = kvn::InstrumentsCore::Get();
    for (auto _ : state) {
        kvn::CoreTestAccess::run_pass(*core);
    }
    state.counters["regulations"] = count;
    core.reset();
    reset_library();
}
BENCHMARK(BM_ApiRegulationPass255)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
