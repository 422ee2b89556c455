// The only channel of the inline pressure sensor: a sensor channel whose
// value is a pressure in mbar.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "model/class_mutex.h"
#include "model/sensor_channel.h"
#include "protocols/zdr/zdr_handle.h"

namespace kvn {

class ZDR_P final : public SensorChannel_Framework {
public:
    // Needs a connected sensor (connection_lost_error otherwise, and then no
    // channel exists).
    ZDR_P(std::shared_ptr<ZDR_handle> sensor, uint16_t master_serial, uint8_t channel);
    ~ZDR_P() override = default;

    static std::mutex& instanceMutex() { return class_mutex<ZDR_P>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    uint16_t get_version() override;
    // The serial the sensor was opened with.
    uint16_t get_serial() override { return handle->serial; }
    uint8_t Get_Index() override { return index; }

    // Puts the limits back to the sensor's range too.
    void update_sensor_type() override;
    kvn_SENSOR_TYPE get_Type() override { return sensorType.load(); }
    std::string get_articleCode() override;
    // Zeroes the sensor at its present reading, whatever the table.
    void set_calibrationTable(kvn_SENSOR_CALIBRATION table) override;
    kvn_SENSOR_CALIBRATION get_calibrationTable() override { return kvn_SENSOR_CALIBRATION::None; }
    double get_sensorValue() override;
    // The time stamp is always 0.
    std::pair<double, uint16_t> get_sensorValueEx() override;
    double get_sensorValueNoErr(uint8_t&) override;
    void set_scaleFactor(double a, double b, double c) override;
    void set_scaleFactorEx(double a, double b, double c, double limit) override;
    std::string Get_Unit() override;
    // Any pressure unit.
    void Set_Unit(std::string unit_text) override;
    double get_temperature() override;
    uint8_t get_air_bubble() override;

private:
    // The range code, read only while the sensor is connected.
    static uint8_t connected_range_code(const ZDR_handle& sensor);
    // Sensor type, range and limits of a range code (mutex held, or in the
    // constructor).
    void apply_range_code(uint8_t code);
    void update_sensor_type_locked();
    double pressure_mbar() const;

    const std::shared_ptr<ZDR_handle> handle;
    const uint8_t index;
};

}  // namespace kvn
