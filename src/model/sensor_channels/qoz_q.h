// The flow channel of the air-flow module, which also serves differential
// and barometric pressure and the module's bypass valve.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "model/capabilities.h"
#include "model/class_mutex.h"
#include "model/sensor_channels/flow_sensor_channel.h"
#include "protocols/qoz/qoz_handle.h"

namespace kvn {

class QOZ_Q final : public FlowSensorChannel,
                    public Capabilities::DifferentialPressure,
                    public Capabilities::BarometricPressure,
                    public Capabilities::BypassValve {
public:
    QOZ_Q(std::shared_ptr<QOZ_handle> module, uint16_t master_serial, uint8_t channel);
    ~QOZ_Q() override = default;

    static std::mutex& instanceMutex() { return class_mutex<QOZ_Q>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    uint16_t get_version() override { return handle->GetVersion(); }
    // The serial the module was opened with.
    uint16_t get_serial() override { return handle->GetSerial(); }
    uint8_t Get_Index() override { return index; }

    // From the channel's instrument type.
    kvn_SENSOR_TYPE get_Type() override;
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
    // Fixed range; puts the limits back to it. Reads nothing from the module.
    void update_sensor_type_locked() override;
    bool refreshes_range() const override { return false; }
    double flow() const;
    double differential_pressure() const;
    double barometric_pressure() const;

    const std::shared_ptr<QOZ_handle> handle;
    const uint8_t index;
    double differentialRange = 0.0;  // mbar; guarded by the object mutex
};

}  // namespace kvn
