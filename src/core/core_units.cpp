/*
 * Converts client values to and from mbar for pressures and ul/min for other sensor readings.
 * Pressure conversions share one factor lookup, in which 0 marks an unrecognised text, and the
 * sensor functions pick that path or the ul/min one by sensor type. Values to be checked against
 * bounds are also matched to the bounds as the client sees them.
 */
#include "core/core_units.h"

#include "core/core_request_values.h"
#include "foundation/units.h"

namespace kvn {
namespace {

// The first of `reported` that the client sees as `value`, else `converted`.
template <class FromInternal>
double taken_as_reported(float value, double converted, std::initializer_list<double> reported,
                         FromInternal from_internal) {
    // Exact equality is intended: each bound is converted and rounded as for the client before the
    // comparison. The first match wins.
    for (const double bound : reported) {
        if (client_float(from_internal(bound)) == value) {
            return bound;
        }
    }
    return converted;
}

}  // namespace

double pressure_factor(const std::string& unit) {
    return findFactor(unit, UnitType::Pressure).value_or(0.0);
}

double pressure_to_mbar(double value, const std::string& unit) {
    return value * pressure_factor(unit);
}

double pressure_from_mbar(double mbar, const std::string& unit) {
    const double factor = pressure_factor(unit);
    return factor != 0.0 ? mbar / factor : 0.0;
}

bool is_pressure_sensor(kvn_SENSOR_TYPE type) {
    return type == kvn_SENSOR_TYPE::Pressure_5psi || type == kvn_SENSOR_TYPE::Pressure_15psi ||
           type == kvn_SENSOR_TYPE::Pressure_100psi;
}

double sensor_to_internal(double value, kvn_SENSOR_TYPE type, const std::string& unit) {
    if (is_pressure_sensor(type)) {
        return pressure_to_mbar(value, unit);
    }
    return Tool_Convert_to_ulmin(value, unit).value_or(0.0);
}

double sensor_from_internal(double value, kvn_SENSOR_TYPE type, const std::string& unit) {
    if (is_pressure_sensor(type)) {
        return pressure_from_mbar(value, unit);
    }
    return Tool_Convert_from_ulmin(value, unit).value_or(0.0);
}

double client_pressure_to_mbar(float value, const std::string& unit,
                               std::initializer_list<double> reported) {
    // Must precede the matching: with factor 0, a value of 0 would equal the first bound's
    // reading, so a bound of 1000 mbar would be returned as 1000.
    if (pressure_factor(unit) == 0.0) {
        return 0.0;  // every bound would read as 0 too
    }
    return taken_as_reported(value, pressure_to_mbar(value, unit), reported,
                             [&](double mbar) { return pressure_from_mbar(mbar, unit); });
}

}  // namespace kvn
