/*
 * Evaluates a cubic without constant term on |x| and finds its peak magnitude over a range.
 */
#include "foundation/scale_factor.h"

#include <algorithm>
#include <cmath>

namespace kvn {

double ScaleFactor_t::Apply(double x, bool use_limit) const {
    const double u = std::fabs(x);
    double y = c * u * u * u + (b * u * u + a * u);
    if (use_limit && has_limit) {
        y = std::min(y, limit);
        y = std::max(y, -limit);
    }
    // The sign returns after the limit: with a = 2 and limit 5, x = -3 gives 6, then 5, then -5.
    return x < 0 ? -y : y;
}

double ScaleFactor_t::GetScaledRange(double range) const {
    const auto p = [this](double t) { return c * t * t * t + b * t * t + a * t; };
    double candidates[2];
    int count = 0;
    if (c == 0.0 && b != 0.0) {
        candidates[count++] = -a / (2.0 * b);
    } else if (c != 0.0) {
        // Discriminant of the derivative; below zero there is no turning point.
        const double d = (2.0 * b) * (2.0 * b) - 12.0 * a * c;
        if (d >= 0.0) {
            const double root = std::sqrt(d);
            candidates[count++] = (-2.0 * b - root) / (6.0 * c);  // t1 first
            candidates[count++] = (-2.0 * b + root) / (6.0 * c);  // then t0
        }
    }
    // The end of the range may not be the peak: with a = 4, b = -1, c = 0 and range 3, p(3) is 3
    // but the turning point gives p(2) = 4.
    double result = std::fabs(p(std::fabs(range)));
    for (int i = 0; i < count; ++i) {
        const double t = candidates[i];
        if (t > 0.0 && t < range) {
            result = std::max(std::fabs(p(t)), result);
        }
    }
    return result;
}

}  // namespace kvn
