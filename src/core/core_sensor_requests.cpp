// Sensor requests: flows cross in the sensor's unit and are ul/min inside;
// the inline pressure sensors' values are pressures (mbar inside).
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "core/core_request.h"
#include "core/core_request_values.h"
#include "core/core_units.h"
#include "core/instruments_core.h"
#include "model/capabilities.h"

namespace kvn {
namespace {

// The sensor's type, refused with code 2 when no known sensor is there.
kvn_SENSOR_TYPE known_type(SensorChannel_Framework& sensor) {
    // Read once and returned, so that the caller converts with the same type that was checked.
    const kvn_SENSOR_TYPE type = sensor.get_Type();
    if (type == kvn_SENSOR_TYPE::None) {
        throw_code(kvn_ERROR_CODE::Wrong_command);
    }
    return type;
}

float to_sensor_unit(double value, kvn_SENSOR_TYPE type, SensorChannel_Framework& sensor) {
    // The unit is read at the moment of conversion. A scaled value that no float can hold becomes
    // an error here instead of an infinity.
    return to_client_float(sensor_from_internal(value, type, sensor.Get_Unit()));
}

// The channel as the capability, or its recorded failure (2, "Unavailable
// functionality"), so that the sensor's status shows why the call failed.
template <class Capability>
Capability& capability_of(SensorChannel_Framework& sensor) {
    // A sensor object has a capability when its class also derives from that interface, hence the
    // cast across from the channel type; a failed pointer cast gives null instead of throwing.
    if (auto* found = dynamic_cast<Capability*>(&sensor)) {
        return *found;
    }
    // The failure leaves through recorded(), so no value comes back; the dereference only gives
    // the expression the type Capability&.
    return *sensor.recorded(Instrument::throw_missing_capability<std::shared_ptr<Capability>>());
}

}  // namespace

float InstrumentsCore::Get_SensorValue(uint32_t index) {
    // The controller's status is asked first, and the core lock stays held during the reading, so
    // a regulation pass cannot run in between.
    return request(sensorChannels, index, ControllerCheck::Yes, LockKind::Held,
                   [](SensorChannel_Framework& sensor, uint32_t) {
                       // Checked ahead of the reading: with no known sensor there the call ends
                       // before a value is asked for.
                       const kvn_SENSOR_TYPE type = known_type(sensor);
                       const double value = sensor.get_sensorValue();
                       return to_sensor_unit(value, type, sensor);
                   });
}

std::pair<float, uint16_t> InstrumentsCore::Get_SensorValueEx(uint32_t index) {
    return request(sensorChannels, index, ControllerCheck::Yes, LockKind::Held,
                   [](SensorChannel_Framework& sensor, uint32_t) {
                       // The reading comes first, also for a sensor whose
                       // type is then refused.
                       const auto [value, stamp] = sensor.get_sensorValueEx();
                       const kvn_SENSOR_TYPE type = known_type(sensor);
                       // Only the value is converted; the stamp that came with it is passed on as
                       // it is.
                       return std::make_pair(to_sensor_unit(value, type, sensor), stamp);
                   });
}

std::pair<float, float> InstrumentsCore::Get_SensorRange(uint32_t index) {
    // The lock is released before the sensor is used. The shared pointer copied by request() keeps
    // the sensor alive even if the lists are rebuilt meanwhile.
    return request(sensorChannels, index, ControllerCheck::No, LockKind::Released,
                   [](SensorChannel_Framework& sensor, uint32_t) {
                       const kvn_SENSOR_TYPE type = known_type(sensor);
                       const double low = sensor.get_rangeMin();
                       const double high = sensor.get_rangeMax();
                       // One copy of the unit serves both ends. Without the lock another call may
                       // change the unit in between, and two separate reads could give a range
                       // with its ends in different units.
                       const std::string unit = sensor.Get_Unit();
                       return std::make_pair(
                           to_client_float(sensor_from_internal(low, type, unit)),
                           to_client_float(sensor_from_internal(high, type, unit)));
                   });
}

void InstrumentsCore::Set_SensorUnit(uint32_t index, std::string unit) {
    // The string can be moved because request() runs the call once. Only the sensor is touched: a
    // regulation's set point was already converted when Set_SensorRegulation() stored it.
    request(sensorChannels, index, ControllerCheck::No, LockKind::Released,
            [&](SensorChannel_Framework& sensor, uint32_t) { sensor.Set_Unit(std::move(unit)); });
}

std::string InstrumentsCore::Get_SensorUnit(uint32_t index) {
    return request(sensorChannels, index, ControllerCheck::No, LockKind::Released,
                   [](SensorChannel_Framework& sensor, uint32_t) { return sensor.Get_Unit(); });
}

// A board confirms a new table up to about a second later, so the range read
// here may still be that of the old table: the regulation pass hands the new
// one over once the sensor has it.
void InstrumentsCore::Set_SensorCalibration(uint32_t index, kvn_SENSOR_CALIBRATION calibration) {
    // The lock must stay held: update_flow_range() works on the regulation tables it guards, and s
    // is a valid position only while the lists cannot change.
    request(sensorChannels, index, ControllerCheck::Yes, LockKind::Held,
            [&](SensorChannel_Framework& sensor, uint32_t s) {
                sensor.set_calibrationTable(calibration);
                // Does nothing unless this sensor regulates a channel. A range of zero or one that
                // is not finite ends that regulation, yet this call still succeeds.
                update_flow_range(s, sensor.get_rangeMax());
            });
}

kvn_SENSOR_CALIBRATION InstrumentsCore::Get_SensorCalibration(uint32_t index) {
    return request(
        sensorChannels, index, ControllerCheck::Yes, LockKind::Held,
        [](SensorChannel_Framework& sensor, uint32_t) { return sensor.get_calibrationTable(); });
}

void InstrumentsCore::Set_SensorCustomScale(uint32_t index, float a, float b, float c) {
    request(sensorChannels, index, ControllerCheck::No, LockKind::Held,
            [&](SensorChannel_Framework& sensor, uint32_t s) {
                // All three are checked before any is applied, so a refused call leaves the
                // sensor's scale as it was.
                for (const float coefficient : {a, b, c}) {
                    refuse_non_finite(coefficient);
                }
                sensor.set_scaleFactor(a, b, c);
                // Read after the new scale is set, since the scale can change the range. Finite
                // coefficients may still give a range that is not finite, and that stops a running
                // regulation.
                update_flow_range(s, sensor.get_rangeMax());
            });
}

void InstrumentsCore::Set_SensorCustomScaleEx(uint32_t index, float a, float b, float c,
                                              float limit) {
    request(sensorChannels, index, ControllerCheck::No, LockKind::Held,
            [&](SensorChannel_Framework& sensor, uint32_t s) {
                // The limit is checked along with the coefficients because it goes on to the
                // regulator as its flow range.
                for (const float number : {a, b, c, limit}) {
                    refuse_non_finite(number);
                }
                sensor.set_scaleFactorEx(a, b, c, limit);
                // The client's limit is handed over directly, not the sensor's range; the next
                // regulation pass replaces it with get_rangeMax(). Its sign does not matter, so
                // -50 acts as 50, but a limit of 0 ends the regulation.
                update_flow_range(s, limit);
            });
}

float InstrumentsCore::Get_SensorTemperature(uint32_t index) {
    return request(sensorChannels, index, ControllerCheck::Yes, LockKind::Held,
                   [](SensorChannel_Framework& sensor, uint32_t) {
                       // No unit conversion and no check of the sensor type apply here; only a
                       // reading without a float is refused.
                       return to_client_float(sensor.get_temperature());
                   });
}

uint8_t InstrumentsCore::Get_SensorAirBubbleFlag(uint32_t index) {
    return request(
        sensorChannels, index, ControllerCheck::Yes, LockKind::Held,
        [](SensorChannel_Framework& sensor, uint32_t) { return sensor.get_air_bubble(); });
}

// The capability operations: the channel is cast after the lock is released,
// and the values pass unconverted.

std::pair<float, float> InstrumentsCore::Get_DifferentialPressureRange(uint32_t index) {
    return request(sensorChannels, index, ControllerCheck::No, LockKind::Released,
                   [](SensorChannel_Framework& sensor, uint32_t) {
                       // A sensor without the capability is refused before either end is read.
                       auto& capability = capability_of<Capabilities::DifferentialPressure>(sensor);
                       const double low = capability.get_differential_pressure_range_min();
                       const double high = capability.get_differential_pressure_range_max();
                       // If either end has no float the whole call fails, so the client gets both
                       // ends or none.
                       return std::make_pair(to_client_float(low), to_client_float(high));
                   });
}

float InstrumentsCore::Get_DifferentialPressure(uint32_t index) {
    // The controller's state is not asked first, unlike for Get_SensorValue(), so a paused
    // controller does not stop the call at that point.
    return request(sensorChannels, index, ControllerCheck::No, LockKind::Released,
                   [](SensorChannel_Framework& sensor, uint32_t) {
                       auto& capability = capability_of<Capabilities::DifferentialPressure>(sensor);
                       return to_client_float(capability.get_differential_pressure());
                   });
}

std::pair<float, float> InstrumentsCore::Get_AbsolutePressureRange(uint32_t index) {
    return request(sensorChannels, index, ControllerCheck::No, LockKind::Released,
                   [](SensorChannel_Framework& sensor, uint32_t) {
                       // What the client calls absolute pressure is served by the barometric
                       // capability; a sensor with only the differential one is refused.
                       auto& capability = capability_of<Capabilities::BarometricPressure>(sensor);
                       const double low = capability.get_barometric_pressure_range_min();
                       const double high = capability.get_barometric_pressure_range_max();
                       return std::make_pair(to_client_float(low), to_client_float(high));
                   });
}

float InstrumentsCore::Get_AbsolutePressure(uint32_t index) {
    return request(sensorChannels, index, ControllerCheck::No, LockKind::Released,
                   [](SensorChannel_Framework& sensor, uint32_t) {
                       auto& capability = capability_of<Capabilities::BarometricPressure>(sensor);
                       return to_client_float(capability.get_barometric_pressure());
                   });
}

bool InstrumentsCore::Get_BypassValve(uint32_t index) {
    return request(sensorChannels, index, ControllerCheck::No, LockKind::Released,
                   [](SensorChannel_Framework& sensor, uint32_t) {
                       // The reference from the cast stays valid for the call because request()
                       // still holds its shared pointer to the sensor.
                       return capability_of<Capabilities::BypassValve>(sensor).get_bypass_valve();
                   });
}

void InstrumentsCore::Set_BypassValve(uint32_t index, uint8_t state) {
    request(sensorChannels, index, ControllerCheck::No, LockKind::Released,
            [&](SensorChannel_Framework& sensor, uint32_t) {
                // Any non-zero state counts as true, so 1 and 255 do the same.
                capability_of<Capabilities::BypassValve>(sensor).set_bypass_valve(state != 0);
            });
}

}  // namespace kvn
