// Small numeric helpers of the flow regulator, also usable on their own.
// Array arguments belong to the caller; each function says how many entries
// it touches.
#pragma once

#include <cstdint>

namespace kvn {

// x limited to [min, max]: above max gives max, below min gives min, and a
// NaN gives 0, tested in that order (std::clamp would let a NaN through).
// Note that max comes before min.
double KRC_T_InRange(double x, double max, double min);

// x if x >= 0, else -x.
double KRC_T_Absolute(double x);

// a if b <= a, else b.
double KRC_T_Max(double a, double b);

// new_value, but moved at most max_step away from previous, then limited
// to [-20, 20]: keeps an estimate from jumping between passes.
double KRC_T_LimitDynamicGain(double new_value, double previous, double max_step);

// Mean and population variance of values[0..n-1]; both are NaN for n = 0.
void KRC_T_VarianceDeviation(const double* values, uint8_t n, double& variance, double& mean);

// One step of a direct-form recursive filter with numerator b[0..nb-1] and
// denominator a[0..na-1]. x_history holds max(nb, 1) entries and y_history
// max(na - 1, 1) entries (written only when na >= 1), newest first. With
// na = 0 there is no feedback and no normalisation; a zero a[0] gives 0.
double KRC_T_GenericDigitalFilter(double x, const double* b, uint8_t nb, double* x_history,
                                  const double* a, uint8_t na, double* y_history);

// First-order average over n samples: *state = (x + (n - 1) * *state) / n.
// A NaN result, and n = 0, give 0.
double KRC_T_ExponentialAverageFilter(double x, double n, double* last_input, double* state);

// Mean of the n newest samples after x is pushed in front of history
// (max(n, 1) entries). A NaN result, and n = 0, give 0.
double KRC_T_MovingAverageFilter(double x, uint8_t n, double* history, double* result);

}  // namespace kvn
