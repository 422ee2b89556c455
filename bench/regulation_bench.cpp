// Cost of one regulation pass with the most regulations the core can hold:
// 255 pressure channels, each driving one sensor. A pass has 100 ms and the
// loop must leave most of it to the clients, so it has to stay below 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/regulation.h"
#include "support/fake_channels.h"

namespace {

constexpr int kChannels = 255;

struct Pair {
    std::shared_ptr<kvn::test::FakePressureChannel> pressure;
    std::shared_ptr<kvn::test::FakeSensorChannel> sensor;
    std::unique_ptr<kvn::Regulation> regulation;
};

// Flow sensors, each against a plant whose flow follows the commanded
// pressure, with set points spread over the range so that the regulators
// keep working.
void BM_RegulationTick255Sensors(benchmark::State& state) {
    std::vector<Pair> pairs;
    for (int i = 0; i < kChannels; ++i) {
        Pair pair{std::make_shared<kvn::test::FakePressureChannel>(0, 1000),
                  std::make_shared<kvn::test::FakeSensorChannel>(),
                  std::make_unique<kvn::Regulation>()};
        pair.pressure->follows_command = true;
        pair.pressure->set_limits(0, 900);
        pair.sensor->setpoint = 10 + i % 60;
        pair.regulation->Get_KRC()->KRC_Init(0, 1000, 100, 0, 6);
        pairs.push_back(std::move(pair));
    }
    int64_t pass = 0;
    for (auto _ : state) {
        for (Pair& pair : pairs) {
            pair.regulation->tick(pair.sensor, pair.pressure);
            pair.sensor->value = 0.08 * pair.pressure->reading;
        }
        if (++pass % 400 == 0) {
            // Move the set points now and then so the loops never settle.
            for (Pair& pair : pairs) {
                pair.sensor->setpoint = 70 - pair.sensor->setpoint.load();
            }
        }
        state.PauseTiming();
        for (Pair& pair : pairs) {
            pair.pressure->commands.clear();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_RegulationTick255Sensors)->Unit(benchmark::kMicrosecond);

// Air-flow sensors with a full, steady history. The argument is the time
// between passes in ms: 100 as in the loop (every regulation commands and
// adapts once per 2 s, all in the same pass here), or 2000, where every pass
// of every regulation adapts (the worst pass).
void BM_AirflowTick255Sensors(benchmark::State& state) {
    using Clock = kvn::Regulation::Clock;
    const auto step = std::chrono::milliseconds(state.range(0));
    Clock::time_point now = Clock::now();
    std::vector<Pair> pairs;
    for (int i = 0; i < kChannels; ++i) {
        auto sensor = std::make_shared<kvn::test::FakeAirflowSensor>();
        sensor->value = 1250;
        sensor->setpoint = 2500;
        Pair pair{std::make_shared<kvn::test::FakePressureChannel>(0, 7000), sensor,
                  std::make_unique<kvn::Regulation>(now)};
        pair.pressure->reading = 1000;
        pairs.push_back(std::move(pair));
    }
    // Fill the histories and get past the settling time.
    for (int pass = 0; pass < 200; ++pass, now += std::chrono::milliseconds(100)) {
        for (Pair& pair : pairs) {
            pair.regulation->tick(pair.sensor, pair.pressure, now);
        }
    }
    for (auto _ : state) {
        for (Pair& pair : pairs) {
            pair.regulation->tick(pair.sensor, pair.pressure, now);
        }
        now += step;
        state.PauseTiming();
        for (Pair& pair : pairs) {
            pair.pressure->commands.clear();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_AirflowTick255Sensors)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
