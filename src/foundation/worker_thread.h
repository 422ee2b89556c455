// One thread that runs a body until the body returns or is asked to stop.
// Stopping is idempotent and safe from any thread at once; a worker never
// joins or detaches itself (a detached thread could outlive what it uses), so
// stopping it from its own thread is a programming error that is logged and
// ends the process.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/stop_signal.h"

namespace kvn {

class WorkerThread {
public:
    using Body = std::function<void(StopSignal&)>;

    WorkerThread() = default;
    // Stops and joins.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs body on a new thread. A previous body must have returned or been
    // asked to stop (it is joined first); one still running is a
    // std::logic_error. A platform failure to start the thread throws
    // std::system_error. An exception that leaves the body is logged.
    void start(Body body);
    // Asks the body to stop and waits until it has returned.
    void stop();
    // Asks the body to stop without waiting.
    void request_stop() { signal_.request_stop(); }
    // Whether a body was started and has not returned yet.
    bool running() const { return !finished_.load(); }
    // Whether the calling thread is this worker's thread.
    bool is_current_thread() const;

private:
    [[noreturn]] static void refuse_self_join();

    StopSignal signal_;
    std::atomic<bool> finished_{true};
    std::atomic<std::thread::id> id_{};
    std::mutex thread_mutex_;  // guards thread_; held while joining
    std::thread thread_;
};

}  // namespace kvn
