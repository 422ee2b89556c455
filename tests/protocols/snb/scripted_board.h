// A stand-in board for the handle's decoding tests: reads give exactly the
// reports a test pushes (nothing otherwise), writes are recorded.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/device.h"
#include "foundation/errors.h"

namespace kvn::test {

// The handle's device thread reads and writes while the test pushes and inspects, so the mutex
// guards all three fields and the accessors return copies.
class ScriptedBoard final : public IDevice {
public:
    uint16_t GetVersion() const override { return 0; }

    Bytes read(std::size_t /*max_length*/) override {
        std::scoped_lock lock(mutex_);
        // Loss is tested before the queue, so reports pushed while the board is lost stay queued
        // and are delivered after set_lost(false).
        if (lost_) {
            throw connection_lost_error();
        }
        if (reports_.empty()) {
            return {};
        }
        Bytes report = std::move(reports_.front());
        reports_.pop_front();
        return report;
    }

    void write(Bytes frame) override {
        std::scoped_lock lock(mutex_);
        if (lost_) {
            throw connection_lost_error();
        }
        // Frames are kept as they arrive, with the leading report id.
        written_.push_back(std::move(frame));
    }

    void push(Bytes report) {
        std::scoped_lock lock(mutex_);
        reports_.push_back(std::move(report));
    }
    void set_lost(bool lost) {
        std::scoped_lock lock(mutex_);
        lost_ = lost;
    }
    bool lost() const {
        std::scoped_lock lock(mutex_);
        return lost_;
    }
    std::vector<Bytes> written() const {
        std::scoped_lock lock(mutex_);
        return written_;
    }
    // True once the last report has been taken, which may be before the handle has decoded it. A
    // test must still wait for the effect it expects.
    bool all_read() const {
        std::scoped_lock lock(mutex_);
        return reports_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::deque<Bytes> reports_;
    std::vector<Bytes> written_;
    bool lost_ = false;
};

}  // namespace kvn::test
