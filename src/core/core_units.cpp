/*
 * Translates pressures and flows between client units and internal units. The two sensor functions
 * first ask is_pressure_sensor, then use either the pressure factor or the flow conversion.
 */
#include "core/core_units.h"

#include "foundation/units.h"

namespace kvn {

double pressure_factor(const std::string& unit) {
    return findFactor(unit, UnitType::Pressure).value_or(0.0);
}

double pressure_to_mbar(double value, const std::string& unit) {
    return value * pressure_factor(unit);
}

double pressure_from_mbar(double mbar, const std::string& unit) {
    const double factor = pressure_factor(unit);
    // Multiplying by a factor of 0 is harmless, but dividing is not, hence the test. At 1000 mbar
    // per unit, 250 mbar gives 0.25.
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
    // An unrecognised unit yields 0, which the caller cannot tell from a true zero flow.
    return Tool_Convert_from_ulmin(value, unit).value_or(0.0);
}

}  // namespace kvn
