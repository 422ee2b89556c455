// The failures that the sensor channels share, with their texts.
#pragma once

#include <cmath>

#include "foundation/errors.h"

namespace kvn::sensor_failures {

[[noreturn]] inline void unavailable() {
    throw sdk_error_message(kvn_ERROR_CODE::Wrong_command, "Unavailable functionality");
}
[[noreturn]] inline void calibrating() {
    throw sdk_error_message(kvn_ERROR_CODE::Calibrating, "Sensor is calibrating");
}
[[noreturn]] inline void no_table() {
    throw sdk_error_message(kvn_ERROR_CODE::Wrong_command, "Wrong command was sent");
}
[[noreturn]] inline void table_not_supported() {
    throw sdk_error_message(kvn_ERROR_CODE::Wrong_command,
                            "Rheocell does not support calibration table");
}
[[noreturn]] inline void not_supported() {
    throw sdk_error_message(kvn_ERROR_CODE::No_instr_found, "Sensor is not supported");
}
[[noreturn]] inline void disconnected() {
    throw sdk_error_message(kvn_ERROR_CODE::No_module_at_index, "Sensor is disconnected");
}
[[noreturn]] inline void invalid_unit() {
    throw sdk_error_message(kvn_ERROR_CODE::Wrong_parameter, "Invalid unit");
}

// A reading that is not a finite number is no reading: it fails as a value
// the sensor cannot give, never reaching a caller as a success.
inline double available(double value) {
    if (!std::isfinite(value)) {
        unavailable();
    }
    return value;
}

}  // namespace kvn::sensor_failures
