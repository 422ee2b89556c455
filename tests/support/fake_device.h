// A scriptable IDevice and the detect/initialize pair that finds it, for
// driving HidInstrumentBase without hardware or a simulator.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/device.h"
#include "foundation/errors.h"
#include "foundation/hid_instrument_base.h"

namespace kvn::test {

// Plays both the bus and the device for the code under test, scripted from the test's own thread.
// The bus hands out two functions: detection returns the listed infos, and initialization notes
// the path and returns the shared device, whose read and write then carry the traffic. Each class
// guards its state with one mutex and copies a hook out before calling it, so a hook may call back
// into the same object. The two functions capture the bus by bare pointer, so it must outlive
// them. Held reads must be released before joining the thread that makes them.
class FakeDevice final : public IDevice {
public:
    // Called at the end of every read, on the reading thread, with what the
    // read returns.
    using ReadHook = std::function<void(const Bytes& returned)>;

    uint16_t GetVersion() const override { return 0x0100; }

    // The steps run in a fixed order: count, hold, delay, failure check, then data. Input pushed
    // or a failure set while a read is held or delayed therefore still affects that same read.
    Bytes read(std::size_t max_length) override {
        std::unique_lock lock(mutex_);
        const long number = ++reads_;
        readers_.push_back(std::this_thread::get_id());
        if (number > allowed_reads_) {
            ++held_;
            // Wakes wait_until_read_held, which shares this condition variable with the held
            // reads; each waiter rechecks its own predicate.
            held_cv_.notify_all();
            held_cv_.wait(lock, [&] { return number <= allowed_reads_; });
            --held_;
        }
        const auto delay = read_delay_;
        if (delay.count() > 0) {
            // Sleeping without the lock lets the test push input or read the counters meanwhile.
            lock.unlock();
            std::this_thread::sleep_for(delay);
            lock.lock();
        }
        last_read_length_ = max_length;
        // Thrown before the queue is touched, so pushed reports survive for a later read. The
        // failed read is still counted, but its hook does not run.
        if (fail_) throw connection_lost_error();
        Bytes report;
        if (!input_.empty()) {
            report = std::move(input_.front());
            input_.pop_front();
        } else {
            // Copied, not moved, because the default serves any number of reads.
            report = default_input_;
        }
        // Bytes beyond max_length are dropped, not kept for the next read; a shorter report is not
        // padded.
        if (report.size() > max_length) report.resize(max_length);
        const ReadHook hook = read_hook_;
        lock.unlock();
        if (hook) hook(report);
        return report;
    }

    void write(Bytes frame) override {
        std::scoped_lock lock(mutex_);
        // A failed write leaves no entry in written_.
        if (fail_) throw connection_lost_error();
        written_.push_back(std::move(frame));
    }

    void push_input(Bytes report) {
        std::scoped_lock lock(mutex_);
        input_.push_back(std::move(report));
    }
    // What a read gives when no pushed input waits (nothing by default).
    void set_default_input(Bytes report) {
        std::scoped_lock lock(mutex_);
        default_input_ = std::move(report);
    }
    void set_failing(bool fail) {
        std::scoped_lock lock(mutex_);
        fail_ = fail;
    }
    void set_read_delay(std::chrono::milliseconds delay) {
        std::scoped_lock lock(mutex_);
        read_delay_ = delay;
    }
    void set_read_hook(ReadHook hook) {
        std::scoped_lock lock(mutex_);
        read_hook_ = std::move(hook);
    }
    // Reads after the first n wait inside the device until release_reads().
    void hold_reads_after(long n) {
        std::scoped_lock lock(mutex_);
        // Counted from the device's first read, not from this call: with n = 2, reads 1 and 2 pass
        // and read 3 waits. If 5 reads have already begun, the next one waits.
        allowed_reads_ = n;
    }
    // The next read and every later one wait.
    void hold_reads() {
        std::scoped_lock lock(mutex_);
        // Reads already begun are included in reads_, so one that is sleeping in its delay still
        // finishes.
        allowed_reads_ = reads_;
    }
    void release_reads() {
        {
            std::scoped_lock lock(mutex_);
            allowed_reads_ = std::numeric_limits<long>::max();
        }
        held_cv_.notify_all();
    }
    // Waits until a read is held.
    void wait_until_read_held() {
        std::unique_lock lock(mutex_);
        // Returns at once if a read is already held. There is no timeout, so some thread must be
        // reading and a hold must be set.
        held_cv_.wait(lock, [&] { return held_ > 0; });
    }
    std::vector<Bytes> written() const {
        std::scoped_lock lock(mutex_);
        return written_;
    }
    long reads() const {
        std::scoped_lock lock(mutex_);
        // Counts reads begun, including held and failed ones.
        return reads_;
    }
    // The thread of every read, in order.
    std::vector<std::thread::id> readers() const {
        std::scoped_lock lock(mutex_);
        return readers_;
    }
    std::size_t last_read_length() const {
        std::scoped_lock lock(mutex_);
        return last_read_length_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable held_cv_;
    std::deque<Bytes> input_;
    Bytes default_input_;
    std::vector<Bytes> written_;
    std::vector<std::thread::id> readers_;
    ReadHook read_hook_;
    std::chrono::milliseconds read_delay_{0};
    bool fail_ = false;
    long allowed_reads_ = std::numeric_limits<long>::max();
    int held_ = 0;
    long reads_ = 0;
    std::size_t last_read_length_ = 0;
};

// The devices a fake bus lists, and what opening one gives.
class FakeBus {
public:
    using Clock = std::chrono::steady_clock;

    void list(std::vector<DeviceInfo> infos) {
        std::scoped_lock lock(mutex_);
        listed_ = std::move(infos);
    }
    void set_open_fails(bool fails) {
        std::scoped_lock lock(mutex_);
        open_fails_ = fails;
    }
    // Called, on the opening thread, after every successful open.
    void set_open_hook(std::function<void()> hook) {
        std::scoped_lock lock(mutex_);
        open_hook_ = std::move(hook);
    }
    void set_device(std::shared_ptr<FakeDevice> device) {
        // Affects later opens only; whoever opened earlier keeps the previous device through its
        // shared pointer.
        std::scoped_lock lock(mutex_);
        device_ = std::move(device);
    }
    std::shared_ptr<FakeDevice> device() const {
        std::scoped_lock lock(mutex_);
        return device_;
    }
    std::vector<std::string> opened_paths() const {
        std::scoped_lock lock(mutex_);
        return opened_;
    }
    long detections() const {
        std::scoped_lock lock(mutex_);
        return static_cast<long>(detection_times_.size());
    }
    std::vector<Clock::time_point> detection_times() const {
        std::scoped_lock lock(mutex_);
        return detection_times_;
    }

    HidInstrumentBase::DetectFunction detect_function() {
        return [this] {
            std::scoped_lock lock(mutex_);
            detection_times_.push_back(Clock::now());
            return listed_;
        };
    }
    HidInstrumentBase::InitializeFunction initialize_function() {
        return [this](const DeviceInfo& info) -> std::shared_ptr<IDevice> {
            std::function<void()> hook;
            std::shared_ptr<FakeDevice> device;
            {
                std::scoped_lock lock(mutex_);
                // A failed open records no path and runs no hook.
                if (open_fails_) throw connection_failed_error();
                opened_.push_back(info.path);
                hook = open_hook_;
                device = device_;
            }
            // Runs without the lock, after the device was picked: a set_device call made in the
            // hook applies to the next open, not this one.
            if (hook) hook();
            return device;
        };
    }

private:
    mutable std::mutex mutex_;
    std::vector<DeviceInfo> listed_;
    // Present from the start, so a test can script device() without calling set_device.
    std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
    std::vector<std::string> opened_;
    std::function<void()> open_hook_;
    bool open_fails_ = false;
    std::vector<Clock::time_point> detection_times_;
};

// Only path and serial vary, so give each info its own when listing several devices.
inline DeviceInfo fake_info(std::string path = "fake/1", std::wstring serial = L"1A2B") {
    DeviceInfo info;
    info.vendor_id = 0x04D8;
    info.product_id = 0x0012;
    info.release_number = 0x0100;
    info.path = std::move(path);
    info.serial_number = std::move(serial);
    return info;
}

}  // namespace kvn::test
