/*
 * Guards the numbers that pass between the client and the core: unusable input and results that no
 * float can hold raise errors, while conversion to an integer saturates instead.
 */
#include "core/core_request_values.h"

#include <cmath>
#include <limits>

#include "foundation/errors.h"

namespace kvn {

void refuse_non_finite(double value) {
    if (!std::isfinite(value)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
}

std::optional<float> client_float(double value) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    // Written as a negation so that NaN, which fails every comparison, also ends up here.
    if (!(std::fabs(value) <= kLargest)) {
        return std::nullopt;
    }
    return static_cast<float>(value);
}

float to_client_float(double value) {
    const std::optional<float> result = client_float(value);
    if (!result) {
        throw sdk_error_message(kvn_ERROR_CODE::Wrong_command, "Unavailable functionality");
    }
    return *result;
}

int32_t truncated_to_int32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kLowest = std::numeric_limits<int32_t>::min();
    constexpr double kHighest = std::numeric_limits<int32_t>::max();
    // A double holds both int32 ends exactly, so only values strictly between them reach the cast:
    // 3e9 returns 2147483647.
    if (value <= kLowest) {
        return std::numeric_limits<int32_t>::min();
    }
    if (value >= kHighest) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);  // truncates towards zero
}

}  // namespace kvn
