// Checks and narrowings of the values that cross the core's request
// operations (private to the core's source files).
#pragma once

#include <cstdint>

namespace kvn {

// sdk_error 8 for a client number that is not finite: a NaN passes every
// later comparison, an infinity converts to nothing meaningful.
void refuse_non_finite(double value);

// A result for the client: a double beyond float's range becomes the
// infinity of its sign instead of an undefined conversion; NaN stays NaN.
float to_client_float(double value);

// Truncated towards zero, saturated at the ends of the int32 range; NaN
// gives 0.
int32_t truncated_to_int32(double value);

}  // namespace kvn
