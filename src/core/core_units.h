// Conversions between the client's unit texts and the library's internal
// units (mbar, ul/min). A text that no pattern recognises converts to 0,
// never to a division by zero.
#pragma once

#include <initializer_list>
#include <string>

#include "model/model_types.h"

namespace kvn {

// mbar per unit of the text; 0 when the text is not a pressure unit.
double pressure_factor(const std::string& unit);
double pressure_to_mbar(double value, const std::string& unit);
double pressure_from_mbar(double mbar, const std::string& unit);

// Inline pressure sensors (types 9-11) measure in mbar; other sensors in ul/min.
bool is_pressure_sensor(kvn_SENSOR_TYPE type);
double sensor_to_internal(double value, kvn_SENSOR_TYPE type, const std::string& unit);
double sensor_from_internal(double value, kvn_SENSOR_TYPE type, const std::string& unit);

// A client's value that is to be checked against bounds the library reports
// (a range end, a limit), converted to the internal unit. A bound reported
// in the client's unit is a float rounded from the bound, and converted back
// it lands just past it in most units: a value that is, as a float in the
// client's unit, one of `reported` (internal values) is therefore taken as
// that bound exactly. Any other value converts as above, so a value beyond
// a bound by more than its rounding is still beyond it.
double client_pressure_to_mbar(float value, const std::string& unit,
                               std::initializer_list<double> reported);

}  // namespace kvn
