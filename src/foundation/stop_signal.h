// A stop request that a worker's timed waits see at once: the worker sleeps
// on a clock deadline (no naps), and a stop cuts the sleep short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kvn {

class StopSignal {
public:
    using Clock = std::chrono::steady_clock;

    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request_stop();
    bool stop_requested() const { return stop_.load(); }
    // Clears a past request, for a worker that is started again.
    void reset();

    // Waits until the deadline; true when a stop was requested before or
    // during the wait.
    bool wait_until(Clock::time_point deadline);
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> duration) {
        return wait_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(duration));
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> stop_{false};
};

}  // namespace kvn
