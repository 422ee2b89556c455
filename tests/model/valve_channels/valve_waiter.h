// A valve move that waits, run on a thread of its own so that a test can
// watch the channel's class mutex and the other channels meanwhile.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "support/outcome.h"

namespace kvn::test {

class ValveWaiter {
public:
    explicit ValveWaiter(std::function<void()> move)
        : thread_([this, move = std::move(move)] {
              outcome_ = outcome_of(move);
              done_ = true;
          }) {}
    ~ValveWaiter() { join(); }
    ValveWaiter(const ValveWaiter&) = delete;
    ValveWaiter& operator=(const ValveWaiter&) = delete;

    bool done() const { return done_.load(); }
    // How the move ended, once it has.
    Outcome result() {
        join();
        return outcome_;
    }

private:
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    Outcome outcome_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace kvn::test
