// Flow regulation of an air-flow sensor: adapts a normalised flow resistance
// from the pressures and flows it has seen, commands the pressure that the
// resistance says gives the set point, and manages the sensor's bypass valve.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "model/capabilities.h"
#include "model/pressure_channel.h"
#include "model/sensor_channel.h"

namespace kvn {

// Bounds of the normalised resistance.
inline constexpr double MinNormalizedResistance = 0.001;
inline constexpr double MaxNormalizedResistance = 1000.0;

struct QozDataPoint {
    double barometric;
    double differential;
    double pressure;  // mbar, of the regulating pressure channel
    double flow;
};

class QozRegulation {
public:
    using Clock = std::chrono::steady_clock;

    // created starts the 2 s interval after which an unchanged set point is resent.
    explicit QozRegulation(Clock::time_point created = Clock::now());

    // One regulation pass at time now. Nothing happens without finite
    // readings; a command lies within the channel's range and its client
    // limits; an adaptation that does not give a finite result keeps R.
    void tick(const std::shared_ptr<SensorChannel_Framework>& sensor,
              const std::shared_ptr<PressureChannel_Framework>& pressure,
              Clock::time_point now = Clock::now());
    // Adaptation speed: 300 / max(x, 1).
    void set_reponse_time(double x);
    // One pass of the bypass rule over the history (the applied pressure's
    // jump opens the valve); true while no pressure command may go out.
    bool manage_bypass_valve(const std::shared_ptr<SensorChannel_Framework>& sensor,
                             Clock::time_point now = Clock::now());

    double get_resistance() const { return resistance; }
    double get_response_factor() const { return response_factor; }
    double get_last_setpoint() const { return last_setpoint; }
    // Newest first.
    const std::vector<QozDataPoint>& get_history() const { return history; }

private:
    bool manage_valve(Capabilities::BypassValve* valve, Clock::time_point now);
    bool due(double setpoint, Clock::time_point now) const;
    // Only with a full history.
    void adapt(double pressure, double setpoint, Clock::time_point now);
    bool deviates(double mean) const;
    bool unsteady(double barometric_spread, Clock::time_point now);

    Clock::time_point last_command_time;
    Clock::time_point bypass_opened_time{};  // the clock's epoch: closing is never held back
    std::optional<Clock::time_point> stable_since;
    double last_setpoint = 0.0;
    double resistance = 1.0;
    double response_factor = 20.0;
    std::vector<QozDataPoint> history;
};

}  // namespace kvn
