// Decoding one air-flow module data report; the module's device period.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_frames.h"
#include "protocols/qoz/qoz_handle.h"

namespace {

using namespace std::chrono;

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

// The simulated module stamps each data report with an 8-bit counter that
// every read moves on by the same step; the moments the handle's decoded
// stamp changes are the moments of its reads.
struct StampChange {
    steady_clock::time_point at;
    uint8_t stamp;
    uint8_t step;
};

uint8_t stamp_of(const kvn::QOZ_handle& h) { return static_cast<uint8_t>(h.GetTimestamp()); }

StampChange next_stamp_change(const kvn::QOZ_handle& h) {
    const uint8_t before = stamp_of(h);
    uint8_t now = before;
    while ((now = stamp_of(h)) == before) {
        std::this_thread::sleep_for(microseconds(50));
    }
    return {steady_clock::now(), now, static_cast<uint8_t>(now - before)};
}

// Mean period of the air-flow module's device thread over 10 s on its
// simulator. The stamp is read every 100 ms, well before it wraps.
void BM_QozDevicePeriod(benchmark::State& state) {
    kvn::create_simulated_qoz(4711, false);
    for (auto _ : state) {
        const kvn::QOZ_handle h(4711, false);
        std::this_thread::sleep_for(milliseconds(100));  // past the opening's requests
        const StampChange first = next_stamp_change(h);
        long moved = 0;
        uint8_t previous = first.stamp;
        const auto end = first.at + seconds(10);
        while (steady_clock::now() < end) {
            std::this_thread::sleep_for(milliseconds(100));
            const uint8_t stamp = stamp_of(h);
            moved += static_cast<uint8_t>(stamp - previous);
            previous = stamp;
        }
        const StampChange last = next_stamp_change(h);
        moved += static_cast<uint8_t>(last.stamp - previous);
        const double reads = static_cast<double>(moved) / first.step;
        state.counters["mean_period_ms"] =
            duration<double, std::milli>(last.at - first.at).count() / reads;
        state.counters["reads"] = reads;
    }
    kvn::remove_simulated_qoz(4711, false);
}
BENCHMARK(BM_QozDevicePeriod)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
