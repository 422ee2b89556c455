// Figures of the foundation: the device thread's schedule and costs, the
// logger's throughput, call lines filtered out and composed, unit conversions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/api_frame.h"
#include "bench_measures.h"
#include "foundation/handle_framework.h"
#include "foundation/hid_instrument_base.h"
#include "foundation/logging.h"
#include "foundation/units.h"

namespace kvn {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

// Records when each read and write happens.
class TimingDevice final : public IDevice {
public:
    uint16_t GetVersion() const override { return 0; }
    Bytes read(std::size_t) override {
        std::scoped_lock lock(mutex_);
        // The time is taken while the lock is held, so the stored moments stay in the order of the
        // calls.
        reads_.push_back(Clock::now());
        return {};
    }
    void write(Bytes frame) override {
        std::scoped_lock lock(mutex_);
        // The frame's second byte is kept beside the time; a frame shorter than two bytes is
        // recorded with 0, so index 1 is not read past its end.
        writes_.emplace_back(Clock::now(), frame.size() > 1 ? frame[1] : 0);
    }
    // Returns a copy made under the lock, so the caller can walk it even while a device thread
    // goes on appending.
    std::vector<Clock::time_point> reads() {
        std::scoped_lock lock(mutex_);
        return reads_;
    }
    std::vector<std::pair<Clock::time_point, uint8_t>> writes() {
        std::scoped_lock lock(mutex_);
        return writes_;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> reads_;
    std::vector<std::pair<Clock::time_point, uint8_t>> writes_;
};

// A handle with no instrument behind it: its enumeration lists nothing, and its opener returns the
// captured device whatever DeviceInfo it is given. Its thread lives from the constructor's body to
// the destructor.
class IdleHandle final : public Handle_Framework, public HidInstrumentBase {
public:
    explicit IdleHandle(std::shared_ptr<IDevice> device)
        : Handle_Framework(1),
          HidInstrumentBase([] { return std::vector<DeviceInfo>{}; },
                            [device](const DeviceInfo&) { return device; }, DeviceInfo{}, 64,
                            milliseconds(5)) {
        // Called in the body, when both bases are built and virtual calls already reach this
        // class's overrides.
        start_and_wait(milliseconds(1000));
    }
    // The thread has to end here: once this body is left, the derived part is gone and a virtual
    // call from the thread would no longer reach get_is_initialized below.
    ~IdleHandle() override { end_thread(); }
    bool get_is_initialized() override { return true; }
};

using bench::percentile;

// Mean cycle period and p99 lateness of a cycle against its scheduled start.
void BM_DeviceThreadSchedule(benchmark::State& state) {
    for (auto _ : state) {
        // The device is created outside the inner block so that its records outlive the handle,
        // whose destructor ends the thread before they are evaluated.
        auto device = std::make_shared<TimingDevice>();
        {
            IdleHandle handle(device);
            std::this_thread::sleep_for(seconds(2));
        }
        const auto reads = device->reads();
        // n reads enclose n - 1 periods: 401 reads spread over 2000 ms give 5.0 ms. At least two
        // reads are needed.
        const double period_ms =
            duration<double, std::milli>(reads.back() - reads.front()).count() /
            static_cast<double>(reads.size() - 1);
        std::vector<double> lateness;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            // The schedule is anchored at the first read, not at the previous one, so drift adds
            // up: with cycles of 5.1 ms, read 100 counts as 10 ms late. An early read gives a
            // negative value.
            const auto scheduled = reads.front() + milliseconds(5) * static_cast<long>(i);
            lateness.push_back(duration<double, std::milli>(reads[i] - scheduled).count());
        }
        state.counters["mean_period_ms"] = period_ms;
        state.counters["p99_lateness_ms"] = percentile(lateness, 0.99);
        state.counters["cycles"] = static_cast<double>(reads.size());
    }
}
BENCHMARK(BM_DeviceThreadSchedule)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from enqueue_frame to the device's write.
void BM_EnqueueToWrite(benchmark::State& state) {
    for (auto _ : state) {
        auto device = std::make_shared<TimingDevice>();
        std::vector<Clock::time_point> queued;
        {
            IdleHandle handle(device);
            for (int i = 0; i < 400; ++i) {
                // Taken before the call, so the latency includes the cost of enqueueing itself.
                queued.push_back(Clock::now());
                handle.enqueue_frame({static_cast<uint8_t>(i)});
                // The pauses run through 5000, 6237, 7474 and 8711 microseconds. Not being
                // multiples of the 5 ms period, they spread the enqueue moments over the cycle
                // instead of hitting the same phase each time.
                std::this_thread::sleep_for(microseconds(5000 + 1237 * (i % 4)));
            }
            // Four more periods for the last frames to be written before the handle ends its
            // thread.
            std::this_thread::sleep_for(milliseconds(20));
        }
        const auto writes = device->writes();
        std::vector<double> latency;
        // Write i is paired with enqueue i, which holds only while each frame causes one write, in
        // order. The shorter list sets the end, so "frames" reads 400 when every frame was
        // written.
        for (std::size_t i = 0; i < writes.size() && i < queued.size(); ++i) {
            latency.push_back(duration<double, std::milli>(writes[i].first - queued[i]).count());
        }
        state.counters["p50_ms"] = percentile(latency, 0.50);
        state.counters["p99_ms"] = percentile(latency, 0.99);
        state.counters["frames"] = static_cast<double>(latency.size());
    }
}
BENCHMARK(BM_EnqueueToWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

using bench::process_cpu_seconds;

// CPU used by idle device threads, as a share of one core per thread.
void BM_IdleThreadCpu(benchmark::State& state) {
    const int handles = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<IdleHandle>> open;
        for (int i = 0; i < handles; ++i) {
            open.push_back(std::make_unique<IdleHandle>(std::make_shared<TimingDevice>()));
        }
        // Sampled after all handles are open, so the cost of opening them stays out of the figure.
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(seconds(2));
        const double cpu = process_cpu_seconds() - cpu0;
        const double wall = duration<double>(Clock::now() - wall0).count();
        // CPU time of the whole process, shared out evenly: 0.064 s over 2 s with 32 handles gives
        // 0.1 percent each.
        state.counters["cpu_percent_per_thread"] = 100.0 * cpu / wall / handles;
    }
}
BENCHMARK(BM_IdleThreadCpu)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoggerQueueLines(benchmark::State& state) {
    Logging::set_output_mode(false, false, true);
    Logging::set_verbosity(5);
    for (auto _ : state) {
        Logging::info("FRAME_IN\t04d8:0012:0100:1A2B\t 01 02 03 04 05 06 07 08");
    }
    // Empties the queue outside the timed loop, so these lines are not left for later readers.
    while (Logging::get_next_log()) {
    }
    Logging::set_verbosity(0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerQueueLines);

// Below DEBUG a call line costs the verbosity test only: nothing is composed.
void BM_FilteredCallLine(benchmark::State& state) {
    // The highest verbosity that still drops a call line; BM_ComposedCallLine uses 4.
    Logging::set_verbosity(3);
    for (auto _ : state) {
        api::log_function_call("kvn_set_pressure", 3u, 25.5f);
    }
    Logging::set_verbosity(0);
}
BENCHMARK(BM_FilteredCallLine);

// The same call line at DEBUG, composed into a whole log line but sent to no
// output: what the filtered line saves.
void BM_ComposedCallLine(benchmark::State& state) {
    Logging::set_output_mode(false, false, false);
    Logging::set_verbosity(4);
    for (auto _ : state) {
        api::log_function_call("kvn_set_pressure", 3u, 25.5f);
    }
    Logging::set_verbosity(0);
    Logging::set_output_mode(true, false, false);
}
BENCHMARK(BM_ComposedCallLine);

void BM_FlowUnitConversion(benchmark::State& state) {
    double flow = 1.0;
    for (auto _ : state) {
        // Each result is the next input, which chains the conversions. 1 ml/h is 16.667 ul/min,
        // and times 0.06 that is 1 again, so the value neither grows nor fades.
        benchmark::DoNotOptimize(flow = *Tool_Convert_to_ulmin(flow, "ml/h") * 0.06);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlowUnitConversion);

void BM_PressureUnitConversion(benchmark::State& state) {
    double p = 1.0;
    for (auto _ : state) {
        // Dividing by the mbar in one PSI brings the value back to about 1 for the next round.
        benchmark::DoNotOptimize(p = *Tool_Convert_to_mbar(p, "PSI") / 68.9476);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PressureUnitConversion);

// A unit text whose letters are upper- or lower-case as the bits of n say:
// every n below 2^letters gives a text the conversions have not seen yet.
std::string unseen_spelling(std::string text, uint64_t n) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            // The lowest bit belongs to the first letter; other characters use up no bit. With n =
            // 5, "ul/min" becomes "Ul/Min".
            if ((n & 1) != 0) {
                c = static_cast<char>(c - 'a' + 'A');
            }
            n >>= 1;
        }
    }
    return text;
}

// Conversions of texts met for the first time: every pattern is tried, none
// is remembered yet.
void BM_UnseenPressureUnitConversion(benchmark::State& state) {
    uint64_t n = 0;
    for (auto _ : state) {
        // The text has 20 letters, hence 1,048,576 spellings before they repeat. Building the
        // string is part of the measured time.
        const std::string unit = unseen_spelling("millimeters of mercury", ++n);
        benchmark::DoNotOptimize(Tool_Convert_to_mbar(1.0, unit));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnseenPressureUnitConversion);

void BM_UnseenFlowUnitConversion(benchmark::State& state) {
    uint64_t n = 0;
    for (auto _ : state) {
        const std::string unit = unseen_spelling("microliters per minute", ++n);
        benchmark::DoNotOptimize(Tool_Convert_to_ulmin(1.0, unit));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnseenFlowUnitConversion);

}  // namespace
}  // namespace kvn
