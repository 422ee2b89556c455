// A channel's calibration, run on a worker thread of its own. The flag that
// makes the channel refuse requests with code 14 is raised by start(), under
// the channel's mutex and before the thread runs, so a second request is
// refused at once. The thread holds no owning reference to the channel or
// its handle: the channel's destructor cancels and joins it, so closing the
// library closes the device at once and no thread outlives its channel.
#pragma once

#include <atomic>
#include <functional>

#include "foundation/stop_signal.h"
#include "foundation/worker_thread.h"

namespace kvn {

class CalibrationTask {
public:
    // Each step of the body waits on the signal (stop.wait_for(100 ms)) and
    // ends early when it reports a stop.
    using Body = std::function<void(StopSignal& stop)>;
    // Puts the wrapped body on the worker's thread; the default is
    // WorkerThread::start, which throws std::system_error when the platform
    // cannot start a thread (a test makes it fail on purpose).
    using Launcher = void (*)(WorkerThread& worker, WorkerThread::Body body);

    explicit CalibrationTask(Launcher launch = &launch_on_worker) : launch_(launch) {}
    // Cancels and joins; the owning channel calls cancel_and_join() first
    // thing in its own destructor, while its members still exist.
    ~CalibrationTask();
    CalibrationTask(const CalibrationTask&) = delete;
    CalibrationTask& operator=(const CalibrationTask&) = delete;

    bool calibrating() const { return calibrating_.load(); }

    // Call with the channel's mutex held, once the start command has been
    // accepted and calibrating() is false. Raises the flag and runs body on
    // a new thread; the flag falls when body returns or throws (an exception
    // ends the calibration quietly). If the thread cannot be started, the
    // flag falls again and std::system_error propagates.
    void start(Body body);

    // Call without the channel's mutex: the body takes it at each step.
    void cancel_and_join();

private:
    static void launch_on_worker(WorkerThread& worker, WorkerThread::Body body);

    const Launcher launch_;
    std::atomic<bool> calibrating_{false};
    WorkerThread worker_;
};

}  // namespace kvn
