// A client's argument checked at full width before it becomes the byte that a
// handle takes: 256 must never command what 0 means.
#pragma once

#include <cstdint>

namespace kvn {

// value as a byte; sdk_error 8 when it lies outside 0-255.
uint8_t byte_argument(int64_t value);

}  // namespace kvn
