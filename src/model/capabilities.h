// Optional features of a channel. A channel that has one derives from it
// publicly after its framework class; the core and the regulation find it
// by a cross-cast of the channel (a null result means the feature is absent).
#pragma once

#include "model/noncopyable.h"

namespace kvn::Capabilities {

// mbar.
class DifferentialPressure : private noncopyable {
public:
    virtual ~DifferentialPressure() = default;
    virtual double get_differential_pressure_range_min() = 0;
    virtual double get_differential_pressure_range_max() = 0;
    virtual double get_differential_pressure() = 0;
    virtual double get_differential_pressureNoErr() = 0;

protected:
    DifferentialPressure() = default;
};

// mbar.
class BarometricPressure : private noncopyable {
public:
    virtual ~BarometricPressure() = default;
    virtual double get_barometric_pressure_range_min() = 0;
    virtual double get_barometric_pressure_range_max() = 0;
    virtual double get_barometric_pressure() = 0;
    virtual double get_barometric_pressureNoErr() = 0;

protected:
    BarometricPressure() = default;
};

class BypassValve : private noncopyable {
public:
    virtual ~BypassValve() = default;
    virtual bool get_bypass_valve() = 0;
    virtual void set_bypass_valve(bool open) = 0;
    virtual bool get_bypass_valveNoErr() = 0;
    virtual void set_bypass_valveNoErr(bool open) = 0;

protected:
    BypassValve() = default;
};

class StopRegulation : private noncopyable {
public:
    virtual ~StopRegulation() = default;
    virtual void stop_regulating_pressure() = 0;

protected:
    StopRegulation() = default;
};

}  // namespace kvn::Capabilities
