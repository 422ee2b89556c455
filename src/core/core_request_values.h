// Checks and narrowings of the values that cross the core's request
// operations (private to the core's source files).
#pragma once

#include <cstdint>
#include <optional>

namespace kvn {

// sdk_error 8 for a client number that is not finite: a NaN passes every
// later comparison, an infinity converts to nothing meaningful.
void refuse_non_finite(double value);

// The float that stands for the value; empty when none does (NaN, or beyond
// float's range, where the conversion is undefined).
std::optional<float> client_float(double value);

// A result for the client: its float, or (2, "Unavailable functionality")
// when it has none, so that no infinity or NaN is ever reported as a
// success (a custom scale can take a reading or a range beyond float).
float to_client_float(double value);

// Truncated towards zero, saturated at the ends of the int32 range; NaN
// gives 0.
int32_t truncated_to_int32(double value);

}  // namespace kvn
