// Measures the benchmarks share: percentiles of timed samples, the CPU a
// group of threads used over a window, and the floor of the platform (bare
// threads doing nothing but timed waits at a device's period).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/stop_signal.h"
#include "foundation/worker_thread.h"

namespace kvn::bench {

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

inline double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Share of one core that each of `count` threads used while `idle` ran.
template <class Idle>
double percent_per_thread(int count, Idle&& idle) {
    using Clock = std::chrono::steady_clock;
    const double cpu0 = process_cpu_seconds();
    const auto wall0 = Clock::now();
    idle();
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    return 100.0 * cpu / wall / count;
}

// One bare thread per period that wakes at every period mark and goes back
// to sleep, over `window`: what waking that often costs on this machine.
inline double timed_wait_floor(const std::vector<std::chrono::milliseconds>& periods,
                               std::chrono::milliseconds window) {
    std::vector<std::unique_ptr<WorkerThread>> workers;
    for (const auto period : periods) {
        workers.push_back(std::make_unique<WorkerThread>());
        workers.back()->start([period](StopSignal& stop) {
            auto next = StopSignal::Clock::now();
            do {
                next += period;
            } while (!stop.wait_until(next));
        });
    }
    return percent_per_thread(static_cast<int>(periods.size()),
                              [window] { std::this_thread::sleep_for(window); });
}

}  // namespace kvn::bench
