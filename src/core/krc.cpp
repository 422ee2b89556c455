#include "core/krc.h"

#include <algorithm>
#include <cmath>

#include "core/krc_tools.h"

namespace kvn {

namespace {

constexpr double kInitialGain = 0.3;
constexpr double kMinGain = 0.05;
constexpr double kMaxGain = 20.0;
constexpr double kMaxGainStep = 0.1;
constexpr double kZeroVariance = 0.000002;
constexpr double kPositiveFloor = 0.000001;
constexpr double kStepLimit = 0.35;
constexpr double kReducedStepLimit = 0.15;
constexpr uint16_t kWindowLength = 15;
constexpr double kBaseTolerance = 0.005;

double nan_to_zero(double x) { return std::isnan(x) ? 0.0 : x; }

bool valid_range(double qrange) { return std::isfinite(qrange) && qrange > 0; }

uint16_t bump(uint16_t count, bool condition) {
    return condition ? static_cast<uint16_t>(count + 1) : uint16_t{0};
}

template <std::size_t N>
void push_front(std::array<double, N>& values, double x) {
    std::copy_backward(values.begin(), values.end() - 1, values.end());
    values[0] = x;
}

double mean(const std::array<double, 8>& values) {
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return sum / 8;
}

}  // namespace

void KRC::KRC_Init(double pmin, double pmax, double qrange_in, uint8_t short_response_in,
                   unsigned response_time_in) {
    pressure_max = pmax;
    pressure_min = pmin;
    limit_high = pmax;
    limit_low = pmin;
    KRC_SetQrange(qrange_in);
    if (pmin < 0 && pmax > 0) {
        sign_mode = KrcSignMode::Bipolar;
    } else if (pmin < 0 && pmax <= 0) {
        sign_mode = KrcSignMode::NegativeOnly;
    } else {
        sign_mode = KrcSignMode::PositiveOnly;
    }
    gain = raw_gain = kInitialGain;
    short_response = short_response_in;
    KRC_SetResponseTime(response_time_in);
    initialised = false;
    has_command = false;
    saturation_count = high_gain_error_count = high_gain_count = 0;
    low_gain_count = saturated_error_count = error_count = 0;
}

void KRC::KRC_SetPlimit(double low, double high) {
    // The range comes first so that a NaN limit leaves the range's end.
    limit_high = std::min(pressure_max, high);
    limit_low = std::max(pressure_min, low);
}

void KRC::KRC_SetQrange(double qrange_in) {
    // A zero or non-finite range would make the set point meaningless.
    if (valid_range(qrange_in)) {
        qrange = qrange_in;
    }
}

uint16_t KRC::KRC_SetResponseTime(unsigned t) {
    if (t > 65535) {
        response_time = 65535;
    } else {
        const unsigned shortest = short_response == 1 ? 2 : 6;
        response_time = static_cast<uint16_t>(std::max(t, shortest));
    }
    return response_time;
}

double KRC::normalise_pressure(double pressure) const {
    // Each sign by its own end of the range, as commands are scaled back, so
    // that an asymmetric range settles on its set point.
    if (pressure >= 0 && pressure_max > 0) {
        return pressure / pressure_max;
    }
    if (pressure < 0 && pressure_min < 0) {
        return pressure / -pressure_min;
    }
    const double full_scale = KRC_T_Max(std::fabs(pressure_max), std::fabs(pressure_min));
    return full_scale != 0 ? pressure / full_scale : 0.0;
}

void KRC::seed(double pressure, double pn, double qn) {
    pressure_history.fill(pn);
    pressure_input.fill(pn);
    pressure_filtered = pn;
    flow_history.fill(qn);
    flow_input.fill(qn);
    flow_filtered = qn;
    blend = smoothed = kInitialGain;
    last_command = pn;
    last_output = pressure;
    saturated = false;
    initialised = true;
}

uint8_t KRC::KRC_Run(double pressure, double flow, double setpoint, double& command) {
    const double pn = KRC_T_InRange(normalise_pressure(pressure), 1.0, -1.0);
    const double qn = KRC_T_InRange(flow / qrange, 1.0, -1.0);
    const double sn = KRC_T_InRange(setpoint / qrange, 1.0, -1.0);

    if (!std::isfinite(pressure) || !std::isfinite(flow)) {
        // No measurement: repeat this regulation's last command, if it has one.
        command = initialised ? last_output : 0.0;
        has_command = initialised;
        return KRC_StatusCompute(0.0, sn, qn, response_time);
    }
    if (!initialised) {
        seed(pressure, pn, qn);
    }

    const double threshold = KRC_T_InRange(0.003 / gain, 0.003, 0.001);
    const double error = sn - qn;
    const bool small_error = threshold > std::fabs(error);
    gain = KRC_LinearRegression(pn, qn, small_error, saturated);

    const double limited = limit_step(error * gain * 0.5);
    // Near the measured pressure, build on the last command so that small
    // steps accumulate instead of being lost in the measurement noise.
    const double base = std::fabs(last_command - pn) < kBaseTolerance ? last_command : pn;
    const double c = bound(base + limited);

    const double r = response_time;
    const double average = nan_to_zero((c + (r - 1) * last_command) / r);
    last_command = average;

    command = average >= 0 ? average * pressure_max : average * std::fabs(pressure_min);
    if (std::isfinite(command)) {
        last_output = command;
        has_command = true;
    } else {
        // Only a degenerate range or limits get here; send nothing.
        command = 0.0;
        has_command = false;
    }
    return KRC_StatusCompute(average, sn, qn, response_time);
}

double KRC::limit_step(double step) {
    double limit = kStepLimit;
    if (window > 0) {
        // After a large step, a run of smaller ones lets the plant catch up.
        --window;
        limit = (window == 0 && !saturated) ? kStepLimit : kReducedStepLimit;
    } else if (saturated) {
        limit = kReducedStepLimit;
    } else if (std::fabs(step) > kReducedStepLimit) {
        window = kWindowLength;
    }
    return KRC_T_InRange(step, limit, -limit);
}

double KRC::bound(double target) {
    double upper = 0;
    double lower = 0;
    switch (sign_mode) {
    case KrcSignMode::Bipolar:
        // A limit is scaled like a pressure of its sign, so that a limit on
        // the far side of 0 still holds on an asymmetric range.
        upper = normalise_pressure(limit_high);
        lower = normalise_pressure(limit_low);
        break;
    case KrcSignMode::NegativeOnly: {
        // Negative commands are scaled by |pressure_min| (pressure_max may be 0).
        const double scale = std::fabs(pressure_min);
        upper = -std::fabs(limit_high / scale);
        lower = -std::fabs(limit_low / scale);
        break;
    }
    case KrcSignMode::PositiveOnly:
        upper = pressure_max != 0 ? limit_high / pressure_max : 0.0;
        // The floor keeps the command off 0; a client low limit above it
        // holds as well (a NaN limit leaves the floor).
        lower = std::max(kPositiveFloor, normalise_pressure(limit_low));
        break;
    }
    const double c = KRC_T_InRange(target, upper, lower);
    saturated = c >= upper || c <= lower;
    return c;
}

void KRC::push_sample(double pn, double qn) {
    const double previous_p = pressure_input[0];
    push_front(pressure_input, pn);
    pressure_filtered = nan_to_zero((pn + previous_p) * 0.5);

    const double previous_q = flow_input[0];
    push_front(flow_input, qn);
    flow_filtered = nan_to_zero((qn + previous_q) * 0.5);

    push_front(pressure_history, pressure_filtered);
    push_front(flow_history, flow_filtered);
}

void KRC::KRC_UpdateImputBuffer(double pn, double qn) { push_sample(pn, qn); }

double KRC::KRC_LinearRegression(double pn, double qn, uint8_t small_error,
                                 uint8_t was_saturated) {
    push_sample(pn, qn);

    const double mp = mean(pressure_history);
    const double mq = mean(flow_history);
    double variance = 0;
    double covariance = 0;
    for (std::size_t i = 0; i < flow_history.size(); ++i) {
        const double dq = flow_history[i] - mq;
        variance += dq * dq;
        covariance += (pressure_history[i] - mp) * dq;
    }
    variance /= 8;
    covariance /= 8;
    if (variance == 0) {
        variance = kZeroVariance;
    }
    const double estimate = KRC_T_InRange(covariance / variance, kMaxGain, kMinGain);
    raw_gain = KRC_T_LimitDynamicGain(estimate, raw_gain, kMaxGainStep);

    // Without an error small enough to trust the gain, let it grow slowly,
    // which shortens the approach of a plant that responds weakly.
    double grown = gain;
    if (!small_error) {
        const double g = nan_to_zero(gain);
        if (g > kMaxGain) {
            grown = 20.4;
        } else if (g < 0.2) {
            grown = 0.204;
        } else {
            grown = g * 1.02;
        }
    }
    blend = (2 * raw_gain + grown) / 3;
    smoothed = nan_to_zero((blend + 15 * smoothed) / 16);

    double result = gain;
    if (!small_error && !was_saturated) {
        // A flow that has not moved tells nothing about the slope.
        result = variance > kZeroVariance ? smoothed : grown;
    }
    return KRC_T_InRange(result, kMaxGain, kMinGain);
}

uint8_t KRC::KRC_StatusCompute(double command, double sn, double qn, unsigned r) {
    const double err = std::fabs(sn - qn);
    bool command_saturated = false;
    switch (sign_mode) {
    case KrcSignMode::PositiveOnly:
        command_saturated = command >= 0.99 || command <= 0.005;
        break;
    case KrcSignMode::NegativeOnly:
        command_saturated = command <= -0.99 || command >= -0.005;
        break;
    case KrcSignMode::Bipolar:
        command_saturated = std::fabs(command) >= 0.99;
        break;
    }
    saturation_count = bump(saturation_count, command_saturated);
    high_gain_error_count = bump(high_gain_error_count, err > 0.005 && gain >= kMaxGain);
    high_gain_count = bump(high_gain_count, gain >= 12);
    low_gain_count = bump(low_gain_count, gain <= 0.07);
    saturated_error_count = bump(saturated_error_count, err > 0.005 && saturation_count > 20);
    error_count = saturation_count > 20 ? uint16_t{0} : bump(error_count, err > 0.05);

    // The response-time term is 16-bit; the offsets are added after it wraps.
    const unsigned five_r = (5u * r) & 0xFFFFu;
    uint8_t status = 0;
    if (high_gain_error_count > five_r + 200) {
        status |= KrcStatus::HighGainError;
    }
    if (low_gain_count > five_r / 2 + 100) {
        status |= KrcStatus::LowGain;
    }
    if (high_gain_count > 150) {
        status |= KrcStatus::HighGain;
    }
    if (saturation_count > 20 && err > 0.05) {
        status |= KrcStatus::Saturated;
    }
    if (std::fabs(qn) >= 0.98) {
        status |= KrcStatus::FlowAtRangeEnd;
    }
    if (saturated_error_count > 100) {
        status |= KrcStatus::SaturatedError;
    }
    if (error_count > five_r + 200) {
        status |= KrcStatus::Error;
    }
    return status;
}

}  // namespace kvn
