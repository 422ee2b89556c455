/*
 * Argument checks that return silently or throw Wrong_parameter.
 */
#include "model/pressure_channels/pressure_rules.h"

#include <cmath>

#include "foundation/errors.h"
#include "foundation/units.h"

namespace kvn::pressure_rules {

void require_within(double value, double low, double high) {
    // Both bounds belong to the range: for 0 to 100, 100.0 passes and 100.1 throws. An infinite
    // value is refused whatever the bounds.
    if (!std::isfinite(value) || value < low || value > high) {
        throw sdk_error_message(kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range");
    }
}

void require_pressure_unit(const std::string& text) {
    if (!findFactor(text, UnitType::Pressure)) {
        throw sdk_error_message(kvn_ERROR_CODE::Wrong_parameter, "Invalid unit");
    }
}

}  // namespace kvn::pressure_rules
