/*
 * Applies the shared bypass rule to the valve of the sensor passed in. tick adds a fresh sample
 * and then makes a pass, while manage_bypass_valve makes a pass over the stored samples alone.
 * Both work on the same history and opening time, which the rule itself updates.
 */
#include "core/bypass_controller.h"

#include <cmath>

#include "core/bypass_rule.h"

namespace kvn {

BypassController::BypassController(Clock::time_point created) : opened_time(created) {}

bool BypassController::manage_bypass_valve(const std::shared_ptr<SensorChannel_Framework>& sensor,
                                           Clock::time_point now) {
    return manage_valve(bypass_rule::bypass_valve_of(sensor.get()), now);
}

bool BypassController::manage_valve(Capabilities::BypassValve* valve, Clock::time_point now) {
    return bypass_rule::manage(
        valve, history,
        [](const BypassDataPoint& point) { return point.barometric + point.differential; },
        opened_time, now);
}

void BypassController::tick(const std::shared_ptr<SensorChannel_Framework>& sensor,
                            Clock::time_point now) {
    const bypass_rule::AmbientPressures ambient = bypass_rule::read_ambient(sensor.get());
    Capabilities::BypassValve* valve = bypass_rule::bypass_valve_of(sensor.get());
    if (valve == nullptr) {
        return;
    }
    // A pressure the sensor lacks reads as NaN, so such a sensor gets neither a sample nor a pass.
    if (!std::isfinite(ambient.barometric) || !std::isfinite(ambient.differential)) {
        return;
    }
    // Stored before the pass so that the newest sample counts: sums of 1000 and then 1012 spread
    // by 12, above the limit of 10, and open the valve.
    bypass_rule::push_newest(history, BypassDataPoint{ambient.barometric, ambient.differential});
    manage_valve(valve, now);
}

}  // namespace kvn
