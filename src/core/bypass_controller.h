// Bypass valve management of an air-flow sensor that no regulation drives:
// the valve opens when the sum of barometric and differential pressure jumps
// and closes once the barometric pressure has settled.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "model/capabilities.h"
#include "model/sensor_channel.h"

namespace kvn {

struct BypassDataPoint {
    double barometric;
    double differential;
};

class BypassController {
public:
    using Clock = std::chrono::steady_clock;

    // An open valve is held for at least a second from created.
    explicit BypassController(Clock::time_point created = Clock::now());

    // One pass at time now.
    void tick(const std::shared_ptr<SensorChannel_Framework>& sensor,
              Clock::time_point now = Clock::now());
    // One pass of the bypass rule over the history; true while the valve is
    // managed (opened now, or open).
    bool manage_bypass_valve(const std::shared_ptr<SensorChannel_Framework>& sensor,
                             Clock::time_point now = Clock::now());

    // Newest first.
    const std::vector<BypassDataPoint>& get_history() const { return history; }
    // The next pass starts gathering afresh.
    void clear_history() { history.clear(); }

private:
    bool manage_valve(Capabilities::BypassValve* valve, Clock::time_point now);

    Clock::time_point opened_time;
    std::vector<BypassDataPoint> history;
};

}  // namespace kvn
