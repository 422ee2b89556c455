// The interface of a sensor channel (flow rate, or pressure for the inline
// pressure sensor) with the data every sensor channel carries, and the
// framework class the core lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "foundation/scale_factor.h"
#include "model/model_types.h"
#include "model/noncopyable.h"
#include "model/slave.h"

namespace kvn {

class SensorSpecific : private noncopyable {
public:
    virtual ~SensorSpecific() = default;

    virtual void update_sensor_type() = 0;
    virtual kvn_SENSOR_TYPE get_Type() = 0;
    virtual std::string get_articleCode() = 0;
    virtual void set_calibrationTable(kvn_SENSOR_CALIBRATION table) = 0;
    virtual kvn_SENSOR_CALIBRATION get_calibrationTable() = 0;
    virtual double get_sensorValue() = 0;
    // (value, time stamp).
    virtual std::pair<double, uint16_t> get_sensorValueEx() = 0;
    // Unrecorded form for the regulation thread; the byte is neither read
    // nor written (failures are thrown).
    virtual double get_sensorValueNoErr(uint8_t& error) = 0;
    virtual void set_scaleFactor(double a, double b, double c) = 0;
    virtual void set_scaleFactorEx(double a, double b, double c, double limit) = 0;
    virtual std::string Get_Unit() = 0;
    virtual void Set_Unit(std::string unit_text) = 0;
    virtual double get_temperature() = 0;
    virtual uint8_t get_air_bubble() = 0;

    // Regulation data: written by the core and the regulation pass, read by
    // status queries; atomic so that each is always read whole.
    std::atomic<double> setpoint{0.0};  // ul/min (mbar for pressure sensors)
    std::atomic<int32_t> responseTime{2};
    std::atomic<uint8_t> regulationStatus{0};
    // As last derived.
    std::atomic<kvn_SENSOR_TYPE> sensorType;

protected:
    explicit SensorSpecific(kvn_SENSOR_TYPE type) : sensorType(type) {}

    // Guarded by the channel's object mutex.
    std::string unit;
    ScaleFactor_t scaleFactor;
};

class SensorChannel_Framework : public Slave, public SensorSpecific {
public:
    ~SensorChannel_Framework() override = default;

protected:
    explicit SensorChannel_Framework(kvn_SENSOR_TYPE type) : SensorSpecific(type) {}
};

}  // namespace kvn
