// The device side of every protocol handle: the open device, one device thread
// that polls it at a fixed period, the queue of output frames, frame logging
// and reconnection after a loss.
//
// The device thread holds no owner of its handle, only the handle itself, so
// the last owner can go on that thread only if code running there (a
// decoder) drops one. Whatever holds handles must never give such code an
// owning pointer; a handle ended on its own thread ends the process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/device.h"
#include "foundation/stop_signal.h"
#include "foundation/worker_thread.h"

namespace kvn {

class HidInstrumentBase {
public:
    using DetectFunction = std::function<std::vector<DeviceInfo>()>;
    using InitializeFunction = std::function<std::shared_ptr<IDevice>(const DeviceInfo&)>;

    // Opens the device (a failure propagates). The device thread is not
    // started here: the deriving handle starts it once its own members exist.
    HidInstrumentBase(DetectFunction detect, InitializeFunction initialize, const DeviceInfo& info,
                      std::size_t read_size, std::chrono::milliseconds period);
    virtual ~HidInstrumentBase();
    HidInstrumentBase(const HidInstrumentBase&) = delete;
    HidInstrumentBase& operator=(const HidInstrumentBase&) = delete;

    // Queues one frame (without report id) for the next connected cycle.
    void enqueue_frame(Bytes frame);
    bool get_is_connected() const { return connected_.load(); }
    void throw_if_disconnected() const;
    // Stops and joins the device thread: idempotent, and safe from any number
    // of threads at once. A handle must never be ended (or destroyed) on its
    // own device thread: that is logged as an ERROR and ends the process.
    void end_thread();

    // Decodes one input report (device thread).
    virtual void parse_frame(Bytes report);
    // True once the handle holds the data it needs.
    virtual bool get_is_initialized() = 0;
    // Forgets what a loss of the device makes stale (device thread).
    virtual void invalidate_data_on_disconnect();

    // The device's identity as log lines show it: vid:pid:release:serial.
    static std::string identity(const DeviceInfo& info);

protected:
    void start_device_thread();
    // Once the device thread has polled, tests readiness every period and
    // returns when it holds. Gives up only when the timeout has passed and
    // the last test has seen as many polls as the timeout stands for, so that
    // a thread the machine is slow to run does not fail a device that
    // answers; then stops the thread, logs "INIT" and throws
    // initialization_timeout_error.
    void wait_for_initialization(std::chrono::milliseconds timeout);
    // Both of the above; any throw leaves no thread running.
    void start_and_wait(std::chrono::milliseconds timeout);

    // Cycles the device thread has completed since it was started.
    std::uint64_t poll_count() const { return polls_.load(); }
    // The polls that a wait of this length stands for: one per period, plus one.
    std::uint64_t polls_for(std::chrono::milliseconds wait) const;

    // A wait for something the device thread brings: `checks` checks, `step`
    // apart, and then as long as the last check has not seen `polls` polls
    // since the poll count `mark` (unless the thread no longer runs).
    struct PollWait {
        std::chrono::milliseconds step;
        int checks;
        std::uint64_t polls;
        std::uint64_t mark;
    };
    // Calls take() until it gives an answer (anything that tests true) and
    // returns it; an empty answer when the wait is over. Each failed check is
    // followed by a sleep of one step, the last one too.
    template <class Take>
    auto poll_wait(const PollWait& wait, Take take) -> decltype(take()) {
        for (int checks = 1;; ++checks) {
            const std::uint64_t seen = poll_count() - wait.mark;
            if (auto answer = take()) {
                return answer;
            }
            std::this_thread::sleep_for(wait.step);
            if (checks >= wait.checks && (seen >= wait.polls || !thread_.running())) {
                return decltype(take()){};
            }
        }
    }

private:
    void read_device_continuously(StopSignal& stop);
    void count_poll();
    void announce_polling();
    void wait_until_polling();
    void run_cycle();
    void on_cycle_failure();
    void ensure_connection();
    std::optional<DeviceInfo> get_new_dev_info();
    void read_frame();
    void write_pending_frames();
    static void log_frame(const char* tag, const DeviceInfo& info, const Bytes& bytes) noexcept;
    void log_reconnection() noexcept;
    void log_initialization_timeout() noexcept;

    DetectFunction detect_;
    InitializeFunction initialize_;
    std::size_t read_size_;
    std::chrono::milliseconds period_;
    DeviceInfo info_;
    std::shared_ptr<IDevice> device_;
    std::atomic<bool> connected_{false};
    std::mutex device_mutex_;
    std::mutex queue_mutex_;
    std::vector<Bytes> pending_frames_;
    std::chrono::steady_clock::time_point last_connection_attempt_;

    std::atomic<std::uint64_t> polls_{0};
    // Tells the readiness wait that the thread polls (or has ended).
    std::mutex polling_mutex_;
    std::condition_variable polling_cv_;
    bool polling_or_ended_ = false;

    WorkerThread thread_;
};

}  // namespace kvn
