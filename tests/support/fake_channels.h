// Pressure and sensor channels without a device, for the regulation: each
// reads what the test sets and records what it is commanded.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/capabilities.h"
#include "model/class_mutex.h"
#include "model/pressure_channel.h"
#include "model/sensor_channel.h"

namespace kvn::test {

// Answers getters from plain public fields that a test sets directly, while pressure commands and
// valve commands are appended to vectors for later checks. Range, limits and sensor type are kept
// in the inherited members instead, so code working through the framework base classes sees them
// too. The air-flow fake builds on the sensor fake and adds the three capability interfaces. The
// methods take no lock and the vectors are unsynchronized, so a test touches the fields only while
// no other thread is using the channel.
class FakePressureChannel : public PressureChannel_Framework {
public:
    // Limits start equal to the range: (0, 1000) gives both pairs 0 and 1000. A later
    // set_limits(100, 500) narrows the limits and leaves the range alone.
    FakePressureChannel(double range_min, double range_max) {
        set_range(range_min, range_max);
        set_limits(range_min, range_max);
    }
    void set_range(double low, double high) {
        rangeMin.store(low);
        rangeMax.store(high);
    }
    void set_limits(double low, double high) {
        limitMin.store(low);
        limitMax.store(high);
    }

    double reading = 0.0;           // what get_pressureNoErr returns
    bool follows_command = false;   // the reading becomes each command
    std::vector<double> commands;   // every set_pressureEx
    uint8_t information = 0;

    // With follows_command set, a command of 250 makes the next reading 250; otherwise the reading
    // stays where the test put it, like a channel that never reaches its target. The error byte is
    // left untouched, so the caller's initial value stands.
    void set_pressureEx(double mbar, uint8_t&) override {
        commands.push_back(mbar);
        if (follows_command) {
            reading = mbar;
        }
    }
    double get_pressureNoErr(uint8_t&) override { return reading; }
    uint8_t get_information() override { return information; }

    std::mutex& object_mutex() const override { return class_mutex<FakePressureChannel>(); }
    void calibrateSensor() override {}
    double get_pressure() override { return reading; }
    // Unlike set_pressureEx, this neither records the command nor moves the reading.
    void set_pressure(double) override {}
    std::pair<double, uint16_t> get_pressureEx() override { return {reading, 0}; }
    uint8_t get_pressureMode() override { return 0; }
    void set_pressureMode(uint8_t) override {}
    double get_inletPressure() override { return 0.0; }
    void set_manual(unsigned, double) override {}
    void update_range() override {}
    std::string Get_PressureUnit() override { return "mbar"; }
    void Set_PressureUnit(std::string) override {}
};

class FakeSensorChannel : public SensorChannel_Framework {
public:
    explicit FakeSensorChannel(kvn_SENSOR_TYPE t = kvn_SENSOR_TYPE::Flow_M)
        : SensorChannel_Framework(t) {}

    double value = 0.0;  // what get_sensorValueNoErr returns

    double get_sensorValueNoErr(uint8_t&) override { return value; }

    std::mutex& object_mutex() const override { return class_mutex<FakeSensorChannel>(); }
    void update_sensor_type() override {}
    // Returns the type that the constructor handed to the framework base.
    kvn_SENSOR_TYPE get_Type() override { return sensorType.load(); }
    std::string get_articleCode() override { return {}; }
    void set_calibrationTable(kvn_SENSOR_CALIBRATION) override {}
    kvn_SENSOR_CALIBRATION get_calibrationTable() override { return kvn_SENSOR_CALIBRATION::None; }
    double get_sensorValue() override { return value; }
    std::pair<double, uint16_t> get_sensorValueEx() override { return {value, 0}; }
    void set_scaleFactor(double, double, double) override {}
    void set_scaleFactorEx(double, double, double, double) override {}
    std::string Get_Unit() override { return {}; }
    void Set_Unit(std::string) override {}
    double get_temperature() override { return 0.0; }
    uint8_t get_air_bubble() override { return 0; }
};

// An air-flow sensor with its barometric and differential pressures and its
// bypass valve.
class FakeAirflowSensor : public FakeSensorChannel,
                          public Capabilities::BarometricPressure,
                          public Capabilities::DifferentialPressure,
                          public Capabilities::BypassValve {
public:
    explicit FakeAirflowSensor(kvn_SENSOR_TYPE t = kvn_SENSOR_TYPE::Airflow_QLY)
        : FakeSensorChannel(t) {}

    double barometric = 1013.0;
    double differential = 0.0;
    bool valve_open = false;
    std::vector<bool> valve_commands;  // every set_bypass_valveNoErr

    double get_barometric_pressureNoErr() override { return barometric; }
    double get_differential_pressureNoErr() override { return differential; }
    bool get_bypass_valveNoErr() override { return valve_open; }
    // Repeats are recorded as well: open, open, close leaves {true, true, false} in valve_commands
    // and the valve closed. Assigning valve_open directly sets a starting state without adding an
    // entry.
    void set_bypass_valveNoErr(bool open) override {
        valve_commands.push_back(open);
        valve_open = open;
    }

    // The range bounds here and below are constants; no getter clamps to them, so a test can
    // report a pressure outside the range.
    double get_barometric_pressure_range_min() override { return 0.0; }
    double get_barometric_pressure_range_max() override { return 2000.0; }
    double get_barometric_pressure() override { return barometric; }
    double get_differential_pressure_range_min() override { return -50.0; }
    double get_differential_pressure_range_max() override { return 50.0; }
    double get_differential_pressure() override { return differential; }
    bool get_bypass_valve() override { return valve_open; }
    // Forwards so that commands given by either setter end up in valve_commands.
    void set_bypass_valve(bool open) override { set_bypass_valveNoErr(open); }
};

}  // namespace kvn::test
