#include "foundation/stop_signal.h"

namespace kvn {

void StopSignal::request_stop() {
    {
        // Under the mutex, so that a waiter between its test and its wait
        // cannot miss the notification.
        std::scoped_lock lock(mutex_);
        stop_.store(true);
    }
    cv_.notify_all();
}

void StopSignal::reset() {
    std::scoped_lock lock(mutex_);
    stop_.store(false);
}

bool StopSignal::wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [this] { return stop_.load(); });
}

}  // namespace kvn
