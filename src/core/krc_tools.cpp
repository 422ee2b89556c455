/*
 * Stateless arithmetic for limiting, slew-limiting, averaging and filtering, working on histories
 * that the caller owns. The filters put the newest sample at index 0 and sum afterwards, so the
 * same arrays must come back unchanged on the next call. A filter result that is NaN becomes 0
 * before it is stored, which keeps it out of later feedback.
 */
#include "core/krc_tools.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvn {

namespace {

double nan_to_zero(double x) { return std::isnan(x) ? 0.0 : x; }

// Moves entries [0, n-1) one place back, dropping the last of n.
void shift_back(double* values, unsigned n) {
    // Copies from the end because the ranges overlap; n = 0 must stay out, since n - 1 would wrap.
    if (n > 1) {
        std::copy_backward(values, values + n - 1, values + n);
    }
}

}  // namespace

double KRC_T_InRange(double x, double max, double min) {
    if (x > max) {
        return max;
    }
    if (x < min) {
        return min;
    }
    return nan_to_zero(x);
}

double KRC_T_Absolute(double x) { return x >= 0 ? x : -x; }

double KRC_T_Max(double a, double b) { return b <= a ? a : b; }

// With previous 0.3, new_value 5 and max_step 0.1 the result is 0.4. A NaN passes both comparisons
// and ends as 0.
double KRC_T_LimitDynamicGain(double new_value, double previous, double max_step) {
    double limited = new_value;
    if (previous - new_value > max_step) {
        limited = previous - max_step;
    } else if (new_value - previous > max_step) {
        limited = previous + max_step;
    }
    return KRC_T_InRange(limited, 20.0, -20.0);
}

void KRC_T_VarianceDeviation(const double* values, uint8_t n, double& variance, double& mean) {
    if (n == 0) {
        variance = mean = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    double sum = 0;
    for (unsigned i = 0; i < n; ++i) {
        sum += values[i];
    }
    mean = sum / n;
    double squares = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = values[i] - mean;
        squares += d * d;
    }
    variance = squares / n;
}

double KRC_T_GenericDigitalFilter(double x, const double* b, uint8_t nb, double* x_history,
                                  const double* a, uint8_t na, double* y_history) {
    shift_back(x_history, nb);
    x_history[0] = x;

    double acc = 0;
    for (unsigned i = 0; i < nb; ++i) {
        acc += b[i] * x_history[i];
    }
    // y_history is shifted only after this sum, so entry j - 1 still holds the output of j calls
    // ago.
    for (unsigned j = 1; j < na; ++j) {
        acc -= a[j] * y_history[j - 1];
    }
    double y = acc;
    if (na >= 1) {
        y = a[0] != 0 ? acc / a[0] : 0.0;
    }
    y = nan_to_zero(y);

    if (na >= 1) {
        shift_back(y_history, na - 1u);
        y_history[0] = y;
    }
    return y;
}

// With n = 4, a state of 2 and x = 6 give (6 + 3 * 2) / 4 = 3.
double KRC_T_ExponentialAverageFilter(double x, double n, double* last_input, double* state) {
    *last_input = x;
    *state = n != 0 ? nan_to_zero((x + (n - 1) * *state) / n) : 0.0;
    return *state;
}

// Divides by n from the first call: on a zeroed history with n = 4, a first sample of 8 gives 2. A
// NaN sample holds the result at 0 until n further calls push it out.
double KRC_T_MovingAverageFilter(double x, uint8_t n, double* history, double* result) {
    shift_back(history, n);
    history[0] = x;
    double average = 0;
    if (n > 0) {
        double sum = 0;
        for (unsigned i = 0; i < n; ++i) {
            sum += history[i];
        }
        average = nan_to_zero(sum / n);
    }
    *result = average;
    return average;
}

}  // namespace kvn
