// The interface of a pressure channel (an outlet that is set and read, in
// mbar inside the library), and the framework class the core lists.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "model/noncopyable.h"
#include "model/slave.h"

namespace kvn {

class PressureSpecific : private noncopyable {
public:
    virtual ~PressureSpecific() = default;

    virtual void calibrateSensor() = 0;
    virtual double get_pressure() = 0;
    virtual void set_pressure(double mbar) = 0;
    // Unrecorded forms for the regulation thread; the byte is neither read
    // nor written (failures are thrown).
    virtual void set_pressureEx(double mbar, uint8_t& error) = 0;
    // (pressure, time stamp in ms).
    virtual std::pair<double, uint16_t> get_pressureEx() = 0;
    virtual double get_pressureNoErr(uint8_t& error) = 0;
    virtual uint8_t get_pressureMode() = 0;
    virtual void set_pressureMode(uint8_t mode) = 0;
    virtual double get_inletPressure() = 0;
    virtual void set_manual(unsigned valve, double percent) = 0;
    virtual uint8_t get_information() = 0;
    virtual void update_range() = 0;
    virtual std::string Get_PressureUnit() = 0;
    virtual void Set_PressureUnit(std::string unit_text) = 0;

protected:
    PressureSpecific() = default;

    // Guarded by the channel's object mutex.
    std::string unit = "mbar";  // as the client gave it
    uint8_t mode = 0;
    float lastPressure = 0.0f;  // mbar, the client's last set point (set_pressure)
    // mbar, the last pressure sent to the outlet: a set point, a regulation
    // command or a limit pushed to it. A new limit is compared with it, so
    // that the outlet always ends inside the limits.
    double commandedPressure = 0.0;
};

class PressureChannel_Framework : public Slave, public PressureSpecific {
public:
    ~PressureChannel_Framework() override = default;

protected:
    PressureChannel_Framework() = default;
};

}  // namespace kvn
