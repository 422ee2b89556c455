#include "model/calibration_task.h"

#include <stdexcept>
#include <utility>

namespace kvn {

CalibrationTask::~CalibrationTask() { cancel_and_join(); }

void CalibrationTask::start(Body body) {
    if (calibrating_.exchange(true)) {
        throw std::logic_error("a calibration is already running");
    }
    try {
        // The flag was down, so a previous body has returned: joining its
        // thread cannot wait for the channel's mutex.
        worker_.stop();
        launch_(worker_, [this, body = std::move(body)](StopSignal& stop) {
            try {
                body(stop);
            } catch (...) {
            }
            calibrating_.store(false);
        });
    } catch (...) {
        calibrating_.store(false);
        throw;
    }
}

void CalibrationTask::cancel_and_join() { worker_.stop(); }

void CalibrationTask::launch_on_worker(WorkerThread& worker, WorkerThread::Body body) {
    worker.start(std::move(body));
}

}  // namespace kvn
