// An IDevice placed between a handle and a simulator: it records every frame
// the handle writes and passes it on, or holds frames back while asked to (a
// device that has not received a command yet), and it can edit each report
// on its way to the handle (a device that reports what its simulator never
// does: a moving switch, a module without a usable flow), or be unplugged
// and plugged in again. Also opens the handles that take their device from
// such functions.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/device.h"
#include "foundation/errors.h"
#include "foundation/hid_instrument_base.h"

namespace kvn::test {

class RelayDevice final : public IDevice {
public:
    using Edit = std::function<void(Bytes& report)>;

    explicit RelayDevice(std::shared_ptr<IDevice> inner) : inner_(std::move(inner)) {}

    uint16_t GetVersion() const override { return inner_->GetVersion(); }

    Bytes read(std::size_t max_length) override {
        throw_if_unplugged();
        Bytes report = inner_->read(max_length);
        std::scoped_lock lock(mutex_);
        if (edit_ && !report.empty()) {
            edit_(report);
        }
        return report;
    }

    void write(Bytes frame) override {
        throw_if_unplugged();
        {
            std::scoped_lock lock(mutex_);
            written_.push_back(frame);
            if (holding_) {
                held_.push_back(std::move(frame));
                return;
            }
        }
        inner_->write(std::move(frame));
    }

    void set_edit(Edit edit) {
        std::scoped_lock lock(mutex_);
        edit_ = std::move(edit);
    }
    // While unplugged, reads and writes fail as those of a device gone from
    // the bus; plugged in again, the handle reconnects to the same device.
    void unplug() { plugged_ = false; }
    void plug() { plugged_ = true; }
    // While holding, frames are recorded but not passed on.
    void hold() {
        std::scoped_lock lock(mutex_);
        holding_ = true;
    }
    // Passes the held frames on, in order, and stops holding.
    void release() {
        std::vector<Bytes> frames;
        {
            std::scoped_lock lock(mutex_);
            holding_ = false;
            frames.swap(held_);
        }
        for (Bytes& frame : frames) {
            inner_->write(std::move(frame));
        }
    }
    // Every frame written so far (report id first), held ones included.
    std::vector<Bytes> written() const {
        std::scoped_lock lock(mutex_);
        return written_;
    }
    void clear_written() {
        std::scoped_lock lock(mutex_);
        written_.clear();
    }

private:
    void throw_if_unplugged() const {
        if (!plugged_) {
            throw connection_lost_error();
        }
    }

    std::shared_ptr<IDevice> inner_;
    std::atomic<bool> plugged_{true};
    mutable std::mutex mutex_;
    Edit edit_;
    bool holding_ = false;
    std::vector<Bytes> held_;
    std::vector<Bytes> written_;
};

// A handle of class Handle opened on the relay, with the handle's own
// arguments first (serial, and the type where the handle takes one).
template <class Handle, class... Args>
std::shared_ptr<Handle> open_on_relay(const std::shared_ptr<RelayDevice>& relay, Args... args) {
    DeviceInfo info;
    info.path = "relay/device";
    return std::make_shared<Handle>(
        args..., info, [info] { return std::vector<DeviceInfo>{info}; },
        [relay](const DeviceInfo&) -> std::shared_ptr<IDevice> { return relay; });
}

}  // namespace kvn::test
