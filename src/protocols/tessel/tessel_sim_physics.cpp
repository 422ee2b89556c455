#include "protocols/tessel/tessel_sim_physics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvn::tessel {
namespace {

constexpr double kMaxAbsolutePa = 303975.0;
constexpr double kBypassOpenRate = 0.2;
constexpr double kBypassClosedRate = 0.002;
constexpr double kDifferentialFullScalePa = 5000.0;
constexpr double kDifferentialWordMin = std::numeric_limits<int16_t>::min();
constexpr double kDifferentialWordMax = std::numeric_limits<int16_t>::max();
constexpr int16_t kSimTemperature = 840;      // tenths of a degree
constexpr uint8_t kAirflowSampleCounter = 3;  // air flow is resampled when counter % 5 is this
// Regulation keeps the noise at full width; idle it is much smaller.
constexpr double kIdleNoiseScale = 0.05;

uint16_t saturate_uint16(double value) {
    if (!(value > 0.0)) {
        return 0;
    }
    return value >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(value);
}

// The raw word keeps only the bits the module reports.
int16_t masked(double value, uint16_t mask) {
    const auto word = static_cast<uint16_t>(static_cast<uint16_t>(saturate_int16(value)) & mask);
    return word >= 0x8000 ? static_cast<int16_t>(static_cast<int32_t>(word) - 0x10000)
                          : static_cast<int16_t>(word);
}

uint16_t inlet_word_for(const FlowVxData& d, double range) {
    const auto signed_range =
        static_cast<int32_t>(d.range_word) - (d.range_word >= 0x8000 ? 0x10000 : 0);
    if (d.range_word >= 0xC000 || signed_range > 6000) {
        return 0;
    }
    return saturate_uint16(std::max(160.0, 1.1 * range) * 13108.0 / 9997.17 + 1638.0);
}

}  // namespace

int16_t saturate_int16(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kMin = std::numeric_limits<int16_t>::min();
    constexpr double kMax = std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(std::clamp(std::trunc(value), kMin, kMax));
}

double noise_from(uint32_t lo, uint32_t hi) {
    double u = (static_cast<double>(hi) * 4294967296.0 + static_cast<double>(lo)) * 0x1p-64;
    // The sum can round up to 2^64; the draw must stay below 1.
    u = std::min(u, std::nextafter(1.0, 0.0));
    return u * 2.0 * kNoise - kNoise;
}

void simulate_pressure_module(FlowVxData& d, std::optional<double> set_point, uint8_t counter,
                              double noise) {
    if (!d.temperature) {
        d.absolute_pressure = static_cast<float>(kAtmospherePa);
    }
    const double range = pressure_unit_factor(d.unit) * d.full_scale;
    const double sp = set_point.value_or(0.0);
    const double p = sp + noise * range * (d.regulating ? 1.0 : kIdleNoiseScale);
    const double ratio = p / range;

    const double absolute =
        std::clamp(static_cast<double>(d.absolute_pressure), 0.0, kMaxAbsolutePa);
    const double gauge = std::isnan(absolute) ? 0.0 : absolute - kAtmospherePa;
    const double k = d.bypass != 0 ? kBypassOpenRate : kBypassClosedRate;
    const double target = p * 100.0 - (d.bypass != 0 ? 0.0 : ratio * kDifferentialFullScalePa);
    double next_gauge = target * k + gauge * (1.0 - k);
    if (!std::isfinite(next_gauge)) {
        next_gauge = gauge;
    }
    // The handle derives the absolute pressure from the gauge pressure and
    // the differential word: the air side stays within one word of the
    // pressure, so that a saturated word still gives the right absolute.
    next_gauge = std::clamp(next_gauge, p * 100.0 - kDifferentialWordMax,
                            p * 100.0 - kDifferentialWordMin);

    d.raw_pressure = masked(d.full_scale_raw * ratio, 0xFFFC);
    d.raw_flow = masked(d.divisor * ratio * 100.0, 0xFFF8);
    d.temperature = kSimTemperature;
    // Computed wide and saturated: a far set point must not wrap the sign.
    d.differential_pressure = saturate_int16(p * 100.0 - next_gauge);
    d.absolute_pressure = static_cast<float>(next_gauge + kAtmospherePa);

    if (counter % (kAirflowByteCount / 2) == kAirflowSampleCounter) {
        const double share =
            std::clamp(d.differential_pressure / kDifferentialFullScalePa, -1.0, 1.0);
        d.airflow = static_cast<float>(d.airflow_range * share);
    }
    d.inlet_word = inlet_word_for(d, range);
}

}  // namespace kvn::tessel
