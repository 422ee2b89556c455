// Opening a handle on a simulated sensor in tests.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/errors.h"
#include "protocols/zdr/zdr_handle.h"

namespace kvn::test {

// The sensor's wait for its first report is only 25 ms. On a loaded machine
// (or under the sanitizers) the device thread may not get scheduled in time,
// so a timed-out open is tried again a few times; any other failure is real.
inline std::unique_ptr<ZDR_handle> open_zdr(uint16_t serial) {
    constexpr int kAttempts = 10;
    for (int attempt = 1;; ++attempt) {
        try {
            return std::make_unique<ZDR_handle>(serial);
        } catch (const initialization_timeout_error&) {
            if (attempt == kAttempts) {
                throw;
            }
        }
    }
}

}  // namespace kvn::test
