// Feeds arbitrary unit texts (pressure and flow) and custom scales to the
// unit functions. Nothing may crash; a text beyond the bound names no unit; a
// factor, when found, is a finite positive number and the conversions agree
// with it; a scale with a limit never goes beyond it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/scale_factor.h"
#include "foundation/units.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    double number() {
        uint8_t raw[sizeof(double)] = {};
        const size_t n = std::min(sizeof raw, size_ - pos_);
        std::memcpy(raw, data_ + pos_, n);
        pos_ += n;
        double value = 0;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string rest() {
        std::string text(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool usable(const std::optional<double>& factor) {
    return factor && std::isfinite(*factor) && *factor > 0.0;
}

// Same value, NaN included.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void pressure_text(double value, const std::string& text) {
    const auto factor = kvn::findFactor(text, kvn::UnitType::Pressure);
    const auto to = kvn::Tool_Convert_to_mbar(value, text);
    const auto from = kvn::Tool_Convert_from_mbar(value, text);
    check(!factor || usable(factor));
    check(factor.has_value() == to.has_value() && factor.has_value() == from.has_value());
    if (factor) {
        check(same(*to, *factor * value));
        check(same(*from, value / *factor));
    }
}

void flow_text(double value, const std::string& text) {
    const auto parts = kvn::splitUnit(text);
    const auto to = kvn::Tool_Convert_to_ulmin(value, text);
    const auto from = kvn::Tool_Convert_from_ulmin(value, text);
    check(to.has_value() == from.has_value());
    if (!parts) {
        check(!to);
        return;
    }
    check(parts->first.size() + parts->second.size() < text.size());
    const auto v = kvn::findFactor(parts->first, kvn::UnitType::Volume);
    const auto t = kvn::findFactor(parts->second, kvn::UnitType::Time);
    check(!v || usable(v));
    check(!t || usable(t));
    check(to.has_value() == (v && t));
}

void custom_scale(Input& in) {
    kvn::ScaleFactor_t scale;
    scale.a = in.number();
    scale.b = in.number();
    scale.c = in.number();
    scale.limit = in.number();
    scale.has_limit = (in.byte() & 1) != 0;
    const double x = in.number();
    const double range = in.number();
    const double y = scale.Apply(x, true);
    if (scale.has_limit && std::isfinite(scale.limit) && scale.limit >= 0.0 && !std::isnan(y)) {
        check(std::fabs(y) <= scale.limit);
    }
    const double scaled_range = scale.GetScaledRange(range);
    check(std::isnan(scaled_range) || scaled_range >= 0.0);
    (void)scale.Apply(x, false);
}

}  // namespace

// Byte 0 picks what the rest is: a pressure text, a flow text (both after an
// 8-byte value) or a custom scale.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t kind = in.byte() % 3;
    if (kind == 2) {
        custom_scale(in);
        return 0;
    }
    const double value = in.number();
    const std::string text = in.rest();
    if (kind == 0) {
        pressure_text(value, text);
    } else {
        flow_text(value, text);
    }
    if (text.size() > kvn::kMaxUnitTextLength) {
        check(!kvn::findFactor(text, kvn::UnitType::Volume));
        check(!kvn::splitUnit(text));
        check(!kvn::Tool_Convert_to_mbar(value, text));
        check(!kvn::Tool_Convert_to_ulmin(value, text));
    }
    return 0;
}
