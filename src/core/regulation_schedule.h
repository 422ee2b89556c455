// How long the regulation thread pauses after a pass.
#pragma once

#include <chrono>

namespace kvn {

// The rest of the 100 ms period after a pass that took `elapsed` (less its
// whole milliseconds), or 10 ms after a pass longer than 90999 µs, so that
// the clients always get the lists' lock between two passes.
constexpr std::chrono::milliseconds regulation_sleep(std::chrono::microseconds elapsed) {
    using std::chrono::milliseconds;
    if (elapsed.count() > 90999) {
        return milliseconds(10);
    }
    return milliseconds(100 - elapsed.count() / 1000);
}

}  // namespace kvn
