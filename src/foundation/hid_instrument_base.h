// The device side of every protocol handle: the open device, one device thread
// that polls it at a fixed period, the queue of output frames, frame logging
// and reconnection after a loss.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/device.h"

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
    // Stops and joins the device thread; safe to call more than once.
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
    // Polls readiness at 0, p, 2p, ... up to the timeout; on failure logs
    // "INIT", stops the thread and throws initialization_timeout_error.
    void wait_for_initialization(std::chrono::milliseconds timeout);
    // Both of the above; any throw leaves no thread running.
    void start_and_wait(std::chrono::milliseconds timeout);

private:
    void read_device_continuously();
    void run_cycle();
    void on_cycle_failure();
    void ensure_connection();
    std::optional<DeviceInfo> get_new_dev_info();
    void read_frame();
    void write_pending_frames();
    static void log_frame(const char* tag, const DeviceInfo& info, const Bytes& bytes);
    void log_initialization_timeout();

    DetectFunction detect_;
    InitializeFunction initialize_;
    std::size_t read_size_;
    std::chrono::milliseconds period_;
    DeviceInfo info_;
    std::atomic<bool> running_{true};
    std::shared_ptr<IDevice> device_;
    std::atomic<bool> connected_{false};
    std::mutex device_mutex_;
    std::mutex queue_mutex_;
    std::vector<Bytes> pending_frames_;
    std::chrono::steady_clock::time_point last_connection_attempt_;

    // Lets a stop request cut the wait for the next cycle short.
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    std::thread thread_;
};

}  // namespace kvn
