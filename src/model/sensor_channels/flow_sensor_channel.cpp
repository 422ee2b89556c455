#include "model/sensor_channels/flow_sensor_channel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/units.h"
#include "model/sensor_channels/sensor_failures.h"
#include "model/sensor_channels/sensor_type.h"

namespace kvn {

FlowSensorChannel::FlowSensorChannel(kvn_SENSOR_TYPE type) : SensorChannel_Framework(type) {
    unit = kDefaultUnit;
}

double FlowSensorChannel::get_rangeMax() {
    return locked([this] {
        if (refreshes_range()) {
            try {
                update_sensor_type_locked();
            } catch (...) {
                // The range stays as it was.
            }
        }
        return scaled_range_locked();
    });
}

double FlowSensorChannel::get_rangeMin() { return -get_rangeMax(); }

void FlowSensorChannel::update_sensor_type() {
    locked([this] { update_sensor_type_locked(); });
}

void FlowSensorChannel::set_scaleFactor(double a, double b, double c) {
    recorded([&] { set_scale(a, b, c, false, 0.0); });
}

void FlowSensorChannel::set_scaleFactorEx(double a, double b, double c, double limit) {
    recorded([&] { set_scale(a, b, c, true, limit); });
}

void FlowSensorChannel::set_scale(double a, double b, double c, bool has_limit, double limit) {
    // NaN is not equal to 0, so finiteness is tested first.
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(limit)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    if (a == 0.0 && b == 0.0 && c == 0.0) {
        sensor_failures::invalid_unit();
    }
    scaleFactor.a = a;
    scaleFactor.b = b;
    scaleFactor.c = c;
    if (has_limit) {
        scaleFactor.limit = std::fabs(limit);
    }
    scaleFactor.has_limit = has_limit;
}

std::string FlowSensorChannel::Get_Unit() {
    return recorded([this] { return unit; });
}

void FlowSensorChannel::Set_Unit(std::string unit_text) {
    recorded([&] {
        if (!Tool_Convert_from_ulmin(0.0, unit_text)) {
            sensor_failures::invalid_unit();
        }
        unit = std::move(unit_text);
    });
}

double FlowSensorChannel::clamped_to_full_scale(double flow) const {
    const kvn_SENSOR_TYPE type = sensorType.load();
    if (type != kvn_SENSOR_TYPE::Flow_M_plus_IPA && type != kvn_SENSOR_TYPE::Flow_L_plus_IPA) {
        return flow;
    }
    const double bound = get_full_scale(type, 1);
    return std::clamp(flow, -bound, bound);  // NaN stays NaN
}

double FlowSensorChannel::scaled(double flow) const {
    return sensor_failures::available(scaleFactor.Apply(flow, true));
}

bool FlowSensorChannel::is_usable_range(double full_scale) {
    return std::isfinite(full_scale) && full_scale > 0.0;
}

void FlowSensorChannel::store_full_scale(double full) {
    rangeMax.store(full);
    rangeMin.store(-full);
}

// The limit is what every reading is bounded to, 0 included: the range says
// so, and the regulation refuses a range it cannot divide by. Only a scaled
// range that is no number (inf - inf in the search) gives way to the full
// scale; an infinite one is saturated.
double FlowSensorChannel::scaled_range_locked() const {
    if (scaleFactor.has_limit) {
        return scaleFactor.limit;
    }
    const double full = rangeMax.load();
    const double scaled_full = scaleFactor.GetScaledRange(full);
    if (std::isnan(scaled_full)) {
        return full;
    }
    return std::min(scaled_full, std::numeric_limits<double>::max());
}

}  // namespace kvn
