// The flow channel of the sensor unit on a pressure module of the modular
// chain; an air-flow sensor unit also serves differential and barometric
// pressure and its bypass valve.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "model/calibration_task.h"
#include "model/capabilities.h"
#include "model/class_mutex.h"
#include "model/sensor_channels/flow_sensor_channel.h"
#include "protocols/tessel/tessel_handle.h"

namespace kvn {

class FlowVX_Q final : public FlowSensorChannel,
                       public Capabilities::DifferentialPressure,
                       public Capabilities::BarometricPressure,
                       public Capabilities::BypassValve {
public:
    // Reads the module's configuration twice; any handle error escapes, and
    // then no channel exists.
    FlowVX_Q(std::shared_ptr<Tessel_handle> chain, uint16_t master_serial, uint8_t slot);
    ~FlowVX_Q() override;

    static std::mutex& instanceMutex() { return class_mutex<FlowVX_Q>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    uint16_t get_version() override { return version.load(); }
    uint16_t get_serial() override { return serial.load(); }
    uint8_t Get_Index() override { return index; }

    kvn_SENSOR_TYPE get_Type() override;
    // The module's 17-byte article code, padding included.
    std::string get_articleCode() override;
    void set_calibrationTable(kvn_SENSOR_CALIBRATION table) override;
    kvn_SENSOR_CALIBRATION get_calibrationTable() override;
    double get_sensorValue() override;
    std::pair<double, uint16_t> get_sensorValueEx() override;
    double get_sensorValueNoErr(uint8_t&) override;
    double get_temperature() override;
    uint8_t get_air_bubble() override;

    double get_differential_pressure_range_min() override;
    double get_differential_pressure_range_max() override;
    double get_differential_pressure() override;
    double get_differential_pressureNoErr() override;
    double get_barometric_pressure_range_min() override;
    double get_barometric_pressure_range_max() override;
    double get_barometric_pressure() override;
    double get_barometric_pressureNoErr() override;
    bool get_bypass_valve() override;
    void set_bypass_valve(bool open) override;
    bool get_bypass_valveNoErr() override;
    void set_bypass_valveNoErr(bool open) override;

private:
    void update_sensor_type_locked() override;
    static double full_scale_of(const FlowVxModuleConfig& config);
    // The range of an air-flow module, or of the model's full scale.
    void set_range_of(const FlowVxModuleConfig& config);
    void throw_if_no_sensor_unit() const;
    // Air-flow readings: no sensor unit, or a model without them, fails.
    void throw_unless_airflow() const;
    std::pair<double, uint16_t> read_value();
    double differential_pressure();
    double barometric_pressure();
    bool bypass_valve();
    void calibrate_sensor(StopSignal& stop);

    const std::shared_ptr<Tessel_handle> handle;
    const uint8_t index;
    std::atomic<uint16_t> version{0};
    std::atomic<uint16_t> serial{0};
    // Last member: its thread uses the members above until the destructor
    // has joined it.
    CalibrationTask calibration;
};

}  // namespace kvn
