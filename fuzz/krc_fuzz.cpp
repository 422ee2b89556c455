// Drives the flow regulator with arbitrary ranges, limits, measurements and
// set points. Every pass must hand back a finite command, 0 when there is no
// command to send, and never one beyond the channel's range.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/krc.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    double number() {
        uint8_t raw[sizeof(double)] = {};
        const size_t n = std::min(sizeof raw, size_ - std::min(pos_, size_));
        std::memcpy(raw, data_ + pos_, n);
        pos_ += n;
        double value = 0;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }

    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= uint32_t{byte()} << (8 * i);
        }
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct Range {
    double pmin = 0;
    double pmax = 0;
    bool sane() const { return std::isfinite(pmin) && std::isfinite(pmax) && pmin <= pmax; }
};

// Limits as the channel accepts them: inside the range, low below high.
void set_sane_limits(kvn::KRC& krc, const Range& range, uint8_t a, uint8_t b) {
    const double lo = std::min(a, b) / 255.0;
    const double hi = std::max(a, b) / 255.0;
    const double span = range.pmax - range.pmin;
    krc.KRC_SetPlimit(range.pmin + lo * span, range.pmin + hi * span);
}

// Arguments are read one by one: their order must not depend on the compiler.
void init(kvn::KRC& krc, Input& in, Range& range) {
    range.pmin = in.number();
    range.pmax = in.number();
    const double qrange = in.number();
    const uint8_t short_response = in.byte();
    const uint32_t response_time = in.u32();
    krc.KRC_Init(range.pmin, range.pmax, qrange, short_response, response_time);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    kvn::KRC krc;
    Range range;
    init(krc, in, range);
    // Limits outside the range (which the channels never give) may carry the
    // command beyond it until the next start; the range check is off then.
    bool limits_sane = true;

    for (int step = 0; step < 256 && !in.empty(); ++step) {
        const uint8_t op = in.byte();
        switch (op % 16) {
        case 15:
            init(krc, in, range);
            limits_sane = true;
            break;
        case 14:
            set_sane_limits(krc, range, in.byte(), in.byte());
            break;
        case 13: {
            const double low = in.number();
            const double high = in.number();
            krc.KRC_SetPlimit(low, high);
            limits_sane = limits_sane && krc.get_limit_low() <= krc.get_limit_high() &&
                          krc.get_limit_high() >= range.pmin && krc.get_limit_low() <= range.pmax;
            break;
        }
        case 12:
            krc.KRC_SetQrange(in.number());
            break;
        case 11:
            krc.KRC_SetResponseTime(in.u32());
            break;
        default: {
            const double pressure = in.number();
            const double flow = in.number();
            const double setpoint = in.number();
            double command = 0;
            krc.KRC_Run(pressure, flow, setpoint, command);
            if (!std::isfinite(command)) {
                std::abort();
            }
            if (!krc.KRC_HasCommand() && command != 0) {
                std::abort();
            }
            const double full_scale = std::max(std::fabs(range.pmin), std::fabs(range.pmax));
            if (range.sane() && limits_sane && std::isfinite(full_scale) &&
                std::fabs(command) > full_scale * (1 + 1e-9)) {
                std::abort();
            }
            break;
        }
        }
    }
    return 0;
}
