// The bypass-valve rule shared by the air-flow regulation and the bypass
// controller: the valve opens when a pressure jumps over the newest samples
// and closes once the barometric pressure has settled, which starts the
// sample history afresh.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <vector>

#include "model/capabilities.h"
#include "model/sensor_channel.h"

namespace kvn::bypass_rule {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHistoryLength = 150;
constexpr std::size_t kWindow = 10;          // newest samples a spread looks at
constexpr double kOpeningSpread = 10.0;      // above it the valve opens
constexpr double kSettledSpread = 1.0;       // barometric spread below which it may close
constexpr auto kShortestOpening = std::chrono::seconds(1);

// The sensor's barometric and differential pressures, NaN for a capability
// it lacks (a null sensor has none).
struct AmbientPressures {
    double barometric;
    double differential;
};

inline AmbientPressures read_ambient(SensorChannel_Framework* sensor) {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    auto* barometric = dynamic_cast<Capabilities::BarometricPressure*>(sensor);
    auto* differential = dynamic_cast<Capabilities::DifferentialPressure*>(sensor);
    return {barometric != nullptr ? barometric->get_barometric_pressureNoErr() : kNone,
            differential != nullptr ? differential->get_differential_pressureNoErr() : kNone};
}

inline Capabilities::BypassValve* bypass_valve_of(SensorChannel_Framework* sensor) {
    return dynamic_cast<Capabilities::BypassValve*>(sensor);
}

// Newest first, at most kHistoryLength points.
template <class Point>
void push_newest(std::vector<Point>& history, const Point& point) {
    history.insert(history.begin(), point);
    if (history.size() > kHistoryLength) {
        history.resize(kHistoryLength);
    }
}

// max - min of value(point) over the newest kWindow points (-2e20 for none).
template <class Point, class Value>
double recent_spread(const std::vector<Point>& history, Value value) {
    double low = 1e20;
    double high = -1e20;
    const std::size_t m = history.size() < kWindow ? history.size() : kWindow;
    for (std::size_t i = 0; i < m; ++i) {
        const double x = value(history[i]);
        low = x < low ? x : low;
        high = x > high ? x : high;
    }
    return high - low;
}

// One pass of the rule; true while the valve is managed (opened now, or
// still open, including the pass that closes it), when no command may go out.
template <class Point, class OpeningValue>
bool manage(Capabilities::BypassValve* valve, std::vector<Point>& history,
            OpeningValue opening_value, Clock::time_point& opened_time, Clock::time_point now) {
    if (valve == nullptr) {
        return false;
    }
    const bool open = valve->get_bypass_valveNoErr();
    if (recent_spread(history, opening_value) > kOpeningSpread) {
        valve->set_bypass_valveNoErr(true);
        opened_time = now;
        return true;
    }
    if (!open) {
        return false;
    }
    const double barometric_spread =
        recent_spread(history, [](const Point& p) { return p.barometric; });
    if (barometric_spread < kSettledSpread && now - opened_time > kShortestOpening) {
        valve->set_bypass_valveNoErr(false);
        history.clear();
    }
    return true;
}

}  // namespace kvn::bypass_rule
