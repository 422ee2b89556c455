// How a simulated pressure module behaves between two reads: the measured
// pressure follows the set point with a little noise, the flow follows the
// pressure, and an air-flow sensor's gauge, differential pressure and air
// flow follow the pressure and the bypass valve.
#pragma once

#include <cstdint>
#include <optional>

#include "protocols/tessel/flowvx_data.h"

namespace kvn::tessel {

// Relative noise of the simulated pressure: uniform in [-kNoise, kNoise).
constexpr double kNoise = 0.0002;
constexpr double kAtmospherePa = 101325.0;

// Noise from two 32-bit random numbers.
double noise_from(uint32_t lo, uint32_t hi);

// One step of module d. counter is the chain's frame counter before this
// read counts; set_point in mbar (none: 0).
void simulate_pressure_module(FlowVxData& d, std::optional<double> set_point, uint8_t counter,
                              double noise);

// A double turned into a 16-bit value: truncated, saturated, NaN as 0.
int16_t saturate_int16(double value);

}  // namespace kvn::tessel
