// The flow channel of one sensor unit on a flow-sensor board.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "model/calibration_task.h"
#include "model/class_mutex.h"
#include "model/sensor_channels/flow_sensor_channel.h"
#include "protocols/snb/snb_handle.h"

namespace kvn {

class SNB_Q final : public FlowSensorChannel {
public:
    // Reads the unit's identity twice; any handle error escapes, and then no
    // channel exists.
    SNB_Q(std::shared_ptr<SNB_handle> board, uint16_t master_serial, uint8_t channel);
    ~SNB_Q() override;

    static std::mutex& instanceMutex() { return class_mutex<SNB_Q>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    uint8_t Get_Index() override { return index; }

    kvn_SENSOR_TYPE get_Type() override;
    // The board's 32-byte name, padding (zero bytes) included.
    std::string get_articleCode() override;
    void set_calibrationTable(kvn_SENSOR_CALIBRATION table) override;
    kvn_SENSOR_CALIBRATION get_calibrationTable() override;
    double get_sensorValue() override;
    std::pair<double, uint16_t> get_sensorValueEx() override;
    double get_sensorValueNoErr(uint8_t&) override;
    double get_temperature() override;
    uint8_t get_air_bubble() override;

private:
    void update_sensor_type_locked() override;
    // Flow and time stamp, calibration test and clamp included.
    std::pair<double, uint16_t> read_value();
    void calibrate_sensor(StopSignal& stop);
    void set_range_of(const SensorData& data);

    const std::shared_ptr<SNB_handle> handle;
    const uint8_t index;
    // The name get_Type last saw and the type it gave, under the class
    // mutex: the type is derived again only when the board's name changes.
    // The empty name gives no type, so the pair starts consistent.
    std::string typedName;
    kvn_SENSOR_TYPE typeOfName = kvn_SENSOR_TYPE::None;
    // Last member: its thread uses the members above until the destructor
    // has joined it.
    CalibrationTask calibration;
};

}  // namespace kvn
