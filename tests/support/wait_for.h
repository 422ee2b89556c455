// Waiting on behaviour instead of wall-clock asserts: poll a condition until
// it holds or a generous deadline passes (machines are shared and noisy).
#pragma once

#include <chrono>
#include <thread>

namespace kvn::test {

constexpr std::chrono::milliseconds kGenerousTimeout{10000};

template <class Predicate>
bool wait_for(Predicate&& condition, std::chrono::milliseconds timeout = kGenerousTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kvn::test
