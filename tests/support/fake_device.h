// A scriptable IDevice and the detect/initialize pair that finds it, for
// driving HidInstrumentBase without hardware or a simulator.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/device.h"
#include "foundation/errors.h"
#include "foundation/hid_instrument_base.h"

namespace kvn::test {

class FakeDevice final : public IDevice {
public:
    uint16_t GetVersion() const override { return 0x0100; }

    Bytes read(std::size_t max_length) override {
        std::scoped_lock lock(mutex_);
        ++reads_;
        last_read_length_ = max_length;
        if (fail_) throw connection_lost_error();
        if (input_.empty()) return {};
        Bytes report = std::move(input_.front());
        input_.pop_front();
        if (report.size() > max_length) report.resize(max_length);
        return report;
    }

    void write(Bytes frame) override {
        std::scoped_lock lock(mutex_);
        if (fail_) throw connection_lost_error();
        written_.push_back(std::move(frame));
    }

    void push_input(Bytes report) {
        std::scoped_lock lock(mutex_);
        input_.push_back(std::move(report));
    }
    void set_failing(bool fail) {
        std::scoped_lock lock(mutex_);
        fail_ = fail;
    }
    std::vector<Bytes> written() const {
        std::scoped_lock lock(mutex_);
        return written_;
    }
    long reads() const {
        std::scoped_lock lock(mutex_);
        return reads_;
    }
    std::size_t last_read_length() const {
        std::scoped_lock lock(mutex_);
        return last_read_length_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Bytes> input_;
    std::vector<Bytes> written_;
    bool fail_ = false;
    long reads_ = 0;
    std::size_t last_read_length_ = 0;
};

// The devices a fake bus lists, and what opening one gives.
class FakeBus {
public:
    void list(std::vector<DeviceInfo> infos) {
        std::scoped_lock lock(mutex_);
        listed_ = std::move(infos);
    }
    void set_open_fails(bool fails) {
        std::scoped_lock lock(mutex_);
        open_fails_ = fails;
    }
    void set_device(std::shared_ptr<FakeDevice> device) {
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
    long detections() const { return detections_; }

    HidInstrumentBase::DetectFunction detect_function() {
        return [this] {
            ++detections_;
            std::scoped_lock lock(mutex_);
            return listed_;
        };
    }
    HidInstrumentBase::InitializeFunction initialize_function() {
        return [this](const DeviceInfo& info) -> std::shared_ptr<IDevice> {
            std::scoped_lock lock(mutex_);
            if (open_fails_) throw connection_failed_error();
            opened_.push_back(info.path);
            return device_;
        };
    }

private:
    mutable std::mutex mutex_;
    std::vector<DeviceInfo> listed_;
    std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
    std::vector<std::string> opened_;
    bool open_fails_ = false;
    std::atomic<long> detections_{0};
};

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
