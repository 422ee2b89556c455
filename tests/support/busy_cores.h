// Keeps every core of the machine busy with spinning threads while it lives,
// so that a test sees the scheduling delays of a loaded machine.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kvn::test {

class BusyCores {
public:
    // per_core spinning threads for each core.
    explicit BusyCores(unsigned per_core = 2) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores * per_core; ++i) {
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : spinners_) t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

}  // namespace kvn::test
