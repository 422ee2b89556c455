#include "core/qoz_regulation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/bypass_rule.h"
#include "core/regulated_command.h"

namespace kvn {

namespace {

constexpr auto kResendInterval = std::chrono::seconds(2);
constexpr auto kSettlingTime = std::chrono::seconds(3);
constexpr double kSteadySpread = 1.0;        // barometric spread of a steady history
constexpr std::size_t kDeviationWindow = 20;
constexpr double kDeviationLimit = 25.0;     // flow units between a window and the mean
constexpr int kAdaptationSteps = 1000;
// At R = 1, a flow of kFlowScale needs kPressureScale mbar.
constexpr double kPressureScale = 2000.0;
constexpr double kFlowScale = 5000.0;

double mean_flow(const std::vector<QozDataPoint>& history, std::size_t first, std::size_t count) {
    double sum = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        sum += history[i].flow;
    }
    return sum / static_cast<double>(count);
}

double clamp_normalized(double x) {
    if (x > MaxNormalizedResistance) {
        return MaxNormalizedResistance;
    }
    if (x < MinNormalizedResistance) {
        return MinNormalizedResistance;
    }
    return x;
}

}  // namespace

QozRegulation::QozRegulation(Clock::time_point created) : last_command_time(created) {}

void QozRegulation::set_reponse_time(double x) { response_factor = 300.0 / std::max(x, 1.0); }

bool QozRegulation::manage_bypass_valve(const std::shared_ptr<SensorChannel_Framework>& sensor,
                                        Clock::time_point now) {
    return manage_valve(bypass_rule::bypass_valve_of(sensor.get()), now);
}

bool QozRegulation::manage_valve(Capabilities::BypassValve* valve, Clock::time_point now) {
    return bypass_rule::manage(
        valve, history, [](const QozDataPoint& point) { return point.pressure; },
        bypass_opened_time, now);
}

void QozRegulation::tick(const std::shared_ptr<SensorChannel_Framework>& sensor,
                         const std::shared_ptr<PressureChannel_Framework>& pressure,
                         Clock::time_point now) {
    const bypass_rule::AmbientPressures ambient = bypass_rule::read_ambient(sensor.get());
    Capabilities::BypassValve* valve = bypass_rule::bypass_valve_of(sensor.get());
    if (valve == nullptr) {
        return;
    }
    uint8_t error = 0;
    const double flow = sensor->get_sensorValueNoErr(error);
    const double p = pressure->get_pressureNoErr(error);
    // An infinite reading is no more a measurement than a NaN one, and would
    // poison the statistics of the next 150 passes.
    if (!std::isfinite(ambient.barometric) || !std::isfinite(ambient.differential) ||
        !std::isfinite(p) || !std::isfinite(flow)) {
        return;
    }
    const double setpoint = sensor->setpoint.load();
    bypass_rule::push_newest(history,
                             QozDataPoint{ambient.barometric, ambient.differential, p, flow});

    if (manage_valve(valve, now) || !due(setpoint, now)) {
        return;
    }
    if (history.size() >= bypass_rule::kHistoryLength) {
        adapt(p, setpoint, now);
    }

    double command = resistance * kPressureScale * (setpoint / kFlowScale);
    const double range_max = pressure->get_rangeMax();
    const double range_min = pressure->get_rangeMin();
    if (command > range_max) {
        command = range_max;
    }
    if (command < range_min) {
        command = range_min;
    }
    command = clamp_to_client_limits(command, *pressure);
    if (!std::isfinite(command)) {
        return;
    }
    last_command_time = now;
    last_setpoint = setpoint;
    pressure->set_pressureEx(command, error);
}

bool QozRegulation::due(double setpoint, Clock::time_point now) const {
    // An unchanged set point is resent now and then, a new one at once.
    return setpoint != last_setpoint || now - last_command_time >= kResendInterval;
}

bool QozRegulation::unsteady(double barometric_spread, Clock::time_point now) {
    if (barometric_spread < kSteadySpread) {
        if (!stable_since) {
            stable_since = now;
        }
        return now - *stable_since <= kSettlingTime;
    }
    stable_since.reset();
    return true;
}

bool QozRegulation::deviates(double mean) const {
    // The windows that start in the oldest 20 entries are not examined.
    const std::size_t n = history.size();
    const std::size_t windows = n > kDeviationWindow ? n - kDeviationWindow : 0;
    std::array<double, bypass_rule::kHistoryLength> sums{};
    // Added in the same order as window by window, but across windows, so
    // that the independent sums can be computed side by side.
    for (std::size_t j = 0; j < kDeviationWindow; ++j) {
        for (std::size_t k = 0; k < windows; ++k) {
            sums[k] += history[k + j].flow;
        }
    }
    for (std::size_t k = 0; k < windows; ++k) {
        if (std::fabs(sums[k] / static_cast<double>(kDeviationWindow) - mean) > kDeviationLimit) {
            return true;
        }
    }
    return false;
}

void QozRegulation::adapt(double pressure, double setpoint, Clock::time_point now) {
    const std::size_t n = history.size();
    double min_barometric = 1e20;
    double max_barometric = -1e20;
    double min_flow = 1e20;
    double max_flow = -1e20;
    for (const QozDataPoint& point : history) {
        min_barometric = std::min(min_barometric, point.barometric);
        max_barometric = std::max(max_barometric, point.barometric);
        min_flow = std::min(min_flow, point.flow);
        max_flow = std::max(max_flow, point.flow);
    }
    const double mean = mean_flow(history, 0, n);
    const bool settling = unsteady(max_barometric - min_barometric, now);

    const double recent = mean_flow(history, 0, std::max<std::size_t>(n / 3, 1));
    const bool sign_change = !(pressure > 0 && recent > 0) && !(pressure < 0 && recent < 0);
    const double low = 0.1 * min_flow + 0.9 * mean;
    const double high = 0.1 * max_flow + 0.9 * mean;
    const bool outside_band = setpoint < low || setpoint > high;
    if (!outside_band || settling || sign_change || deviates(mean)) {
        return;
    }

    // Steps on x = 1 / R towards b / a, where R is the pressure per flow seen
    // lately, each taken to its scale.
    double x = 1.0 / clamp_normalized(resistance);
    const double a = std::fabs(pressure) / kPressureScale;
    const double b = std::fabs(recent) / kFlowScale;
    const double h = response_factor * 0.001;
    for (int step = 0; step < kAdaptationSteps; ++step) {
        x = x - h * (a * x - b);
    }
    // Steps that diverged (a large pressure, or a NaN factor) keep the old R.
    if (std::isfinite(x)) {
        resistance = 1.0 / clamp_normalized(x);
    }
}

}  // namespace kvn
