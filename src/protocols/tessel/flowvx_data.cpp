/*
 * Converts the raw words of a pressure module's record into mbar, ul/min and degrees, and looks up
 * full-scale flows by article code. The record's methods are const and cache nothing, so a result
 * reflects the fields at the moment of the call. GetFlowrateCalibration links two of them: its
 * index selects both the correction polynomial in GetFlowrate and the range in Qmax. Missing data
 * comes back as NaN, an empty optional or 0, whereas a flow that cannot be computed throws.
 */
#include "protocols/tessel/flowvx_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/errors.h"
#include "foundation/no_destructor.h"
#include "protocols/tessel/tessel_firmware.h"

namespace kvn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Indexed by volume_unit and time_unit; other indices use 1.0.
constexpr std::array<double, 6> kVolumeFactor = {1000.0, 1.0, 0.001, 0.0001, 0.00001, 0.000001};
// Time units per minute, as the volume table holds units per microlitre; index 2 (seconds) gives
// 60.
constexpr std::array<double, 6> kTimeFactor = {60000000.0, 60000.0,    60.0,
                                               1.0,        1.0 / 60.0, 1.0 / 1440.0};

template <std::size_t N>
double factor(const std::array<double, N>& table, uint8_t index) {
    return index < N ? table[index] : 1.0;
}

// Sensors whose flow word needs a quadratic correction on calibrations 2-4.
struct FlowCorrection {
    const char* code;
    // Entry 0 belongs to calibration 2, entry 2 to calibration 4.
    std::array<double, 3> square;
    std::array<double, 3> linear;
    double scale;  // the polynomial is divided by this
    // Cap on the corrected magnitude, in ul/min.
    double limit;
};

constexpr std::array<FlowCorrection, 3> kCorrections = {{
    {"KVN_SNB_M+_IPA_1",
     {0.620347839, 0.5343415, 0.114837231},
     {0.0, 0.0, 2.874234119},
     1.0,
     2000.0},
    {"KVN_SNB_L+_IPA_1",
     {0.056788551, 0.044265684, 0.008375106},
     {0.335379009, 1.660485594, 4.720836665},
     1.0,
     40000.0},
    {"KVN_SNB_M_IPA_01", {5920.0, 4902.0, 1007.0}, {0.0, 423.0, 19885.0}, 10000.0, 200.0},
}};

struct FlowRanges {
    const char* code;
    // Indexed by calibration; a 0.0 entry keeps the later ones at their index.
    std::vector<double> ranges;
};

// Never destroyed: device and client threads of a library that was never
// closed may still read it while the process exits.
const std::vector<FlowRanges>& flow_range_rules() {
    // Order matters: the first rule whose text the code contains decides.
    static NoDestructor<std::vector<FlowRanges>> rules(std::vector<FlowRanges>{
        {"KVN_SNB_XS_01", {1.65}},
        {"KVN_SNB_S_01", {7.7}},
        {"KVN_SNB_S_IPA_01", {7.7, 100.0}},
        {"KVN_SNB_M_IPA_01", {120.0, 600.0, 200.0, 200.0, 200.0}},
        {"KVN_SNB_M_01", {120.0, 0.0, 200.0, 200.0, 200.0}},
        {"KVN_SNB_L_IPA_01", {1100.0, 11000.0}},
        {"KVN_SNB_L_01", {1100.0}},
        {"KVN_SNB_XL_01", {5500.0}},
        {"KVN_SNB_M+_IPA_1", {2000.0, 2000.0, 2000.0, 2000.0, 2000.0}},
        {"KVN_SNB_L+_IPA_1", {40000.0, 40000.0, 40000.0, 40000.0, 40000.0}},
    });
    return *rules;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The polynomial works on the magnitude and the sign is restored last, so the cap holds in both
// directions. With KVN_SNB_M_IPA_01, calibration 3 and a flow of -1, (4902 + 423) / 10000 gives
// -0.5325.
double corrected_flow(const std::string& article_code, uint8_t calibration, double flow) {
    if (calibration < 2 || calibration > 4) {
        return flow;
    }
    const std::size_t k = calibration - 2u;
    for (const FlowCorrection& c : kCorrections) {
        if (contains(article_code, c.code)) {
            const double a = std::fabs(flow);
            const double value =
                std::min((c.square[k] * a * a + c.linear[k] * a) / c.scale, c.limit);
            return std::copysign(value, flow);
        }
    }
    return flow;
}

}  // namespace

double pressure_unit_factor(uint8_t unit) {
    switch (unit) {
        case 1:
            return 2.4908;
        case 2:
            return 68.946;
        default:
            return kNaN;
    }
}

// The top two bits choose the form: 0x03E8 is [0, 1000], 0x81F4 is [-1000, 500], 0x87D0 is [-2000,
// 2000] and 0xFC18 is [-1000, 0].
std::pair<double, double> decode_pressure_range(uint16_t w) {
    if (w <= 0x7FFF) {
        return {0.0, static_cast<double>(w)};
    }
    if (w <= 0xBFFF) {
        const double c = static_cast<double>(w & 0x3FFF);
        return {c < 1000.0 ? -1000.0 : -c, c};
    }
    return {static_cast<double>(static_cast<int32_t>(w) - 0x10000), 0.0};
}

// Linear: word 1638 reads 0 mbar and word 14746 reads 9997.17; smaller words give negative
// pressures.
double inlet_pressure_from_word(uint16_t word) {
    return (static_cast<double>(word) - 1638.0) * 9997.17 / 13108.0;
}

bool is_airflow_article(const std::string& article_code) {
    return contains(article_code, "QLY") || contains(article_code, "QKT");
}

std::vector<double> get_flow_rate_ranges(const std::string& article_code) {
    for (const FlowRanges& rule : flow_range_rules()) {
        if (contains(article_code, rule.code)) {
            return rule.ranges;
        }
    }
    return {};
}

double FlowVxData::GetPressure() const {
    if (full_scale_raw == 0) {
        return kNaN;
    }
    double f = pressure_unit_factor(unit);
    // These words encode a range that lies wholly below zero, so a positive raw count must read as
    // a negative pressure.
    if (range_word >= 0xC000) {
        f = -f;
    }
    return static_cast<double>(full_scale) * (static_cast<double>(raw_pressure) * f) /
           static_cast<double>(full_scale_raw);
}

std::pair<double, double> FlowVxData::GetPressureRange() const {
    return decode_pressure_range(range_word);
}

std::optional<double> FlowVxData::GetInletPressure() const {
    if (inlet_word == 0) {
        return std::nullopt;
    }
    return inlet_pressure_from_word(inlet_word);
}

std::optional<double> FlowVxData::GetTemperature() const {
    if (!temperature) {
        return std::nullopt;
    }
    return *temperature / 10.0;
}

double FlowVxData::GetFlowrate() const {
    if (!status || !status->HasSensor()) {
        return 0.0;
    }
    double flow = 0.0;
    // The air-flow value is used as stored, so a zero divisor does not matter here.
    if (IsAirflowSensor()) {
        flow = static_cast<double>(airflow);
    } else {
        // A module that reports a sensor before its configuration names the
        // divisor has no usable flow yet: treat it as a sensor not there.
        if (divisor == 0) {
            // This must come before the division: the correction's cap could turn an infinite
            // quotient into a finite flow that passes the check below.
            throw_code(kvn_ERROR_CODE::No_module_at_index);
        }
        // Raw counts per ul/min. Volume unit 0, time unit 2 and divisor 10 give 1000 * 10 / 60 =
        // 166.67, so a raw 500 is 3 ul/min.
        const double scale = factor(kVolumeFactor, volume_unit) * static_cast<double>(divisor) /
                             factor(kTimeFactor, time_unit);
        flow = corrected_flow(article_code, GetFlowrateCalibration(),
                              static_cast<double>(raw_flow) / scale);
    }
    if (!std::isfinite(flow)) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
    return flow;
}

uint8_t FlowVxData::GetFlowrateCalibration() const {
    if (!status || !status->HasSensor()) {
        return 0;
    }
    // Old firmware yields only index 0 or 1, so its flows never get the quadratic correction.
    if (tessel::firmware_class(status->GetVersion(), status->IsOem()) ==
        tessel::FirmwareClass::Old) {
        return status->IsAltCalibTable() ? 1 : 0;
    }
    return calibration < 5 ? calibration : 0;
}

double FlowVxData::Qmax() const {
    const std::vector<double> ranges = get_flow_rate_ranges(article_code);
    const uint8_t index = GetFlowrateCalibration();
    // An unknown article or an index past its list gives 0: KVN_SNB_S_IPA_01 has 100 at index 1
    // and nothing at index 2.
    return index < ranges.size() ? ranges[index] : 0.0;
}

bool FlowVxData::IsAirflowSensor() const { return is_airflow_article(article_code); }

std::pair<double, double> FlowVxData::GetAirflowRange() const {
    const double range = static_cast<double>(airflow_range);
    return {-range, range};
}

}  // namespace kvn
