// A sensor channel's custom scale: y = c|x|^3 + b|x|^2 + a|x|, with x's sign.
#pragma once

namespace kvn {

struct ScaleFactor_t {
    double a = 1.0;
    double b = 0.0;
    double c = 0.0;
    double limit = 0.0;
    bool has_limit = false;

    double Apply(double x, bool use_limit) const;
    // The largest magnitude the polynomial reaches on [0, range].
    double GetScaledRange(double range) const;
};

}  // namespace kvn
