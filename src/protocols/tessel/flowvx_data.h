// The record of one pressure module and the conversions that turn its raw
// words into pressures, ranges and flow rates.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocols/tessel/tessel_records.h"

namespace kvn {

constexpr std::size_t kArticleCodeLength = 17;
constexpr std::size_t kAirflowByteCount = 10;

struct FlowVxData {
    std::optional<FlowVxStatus> status;
    uint8_t unit = 0;  // 1: 2.4908 mbar per unit, 2: 68.946 mbar per unit
    uint16_t full_scale = 0;
    uint16_t range_word = 0;
    uint16_t full_scale_raw = 0;  // raw count of full_scale; 0 makes the pressure NaN
    uint16_t zero_word = 0;
    uint8_t alt_table = 0;
    uint8_t calibration = 0;
    uint8_t info_31 = 0;
    uint16_t divisor = 0;
    uint8_t volume_unit = 0;
    uint8_t time_unit = 0;
    std::string article_code;  // 17 bytes as reported
    int16_t raw_pressure = 0;
    int16_t raw_flow = 0;
    std::optional<int16_t> temperature;  // tenths of a degree
    uint8_t counter = 0;
    std::optional<bool> air_bubble;
    bool plus_code = false;
    uint16_t inlet_word = 0;  // 0: no inlet pressure sensor
    std::array<std::optional<uint8_t>, kAirflowByteCount> airflow_bytes{};
    float airflow_range = 0.0f;
    float airflow = 0.0f;
    int16_t differential_pressure = 0;
    float absolute_pressure = 0.0f;  // Pa
    uint8_t bypass = 0;
    // The multiplexed values of an air-flow sensor have all arrived once since
    // the record was created; until then they read 0.
    bool airflow_received = false;
    bool regulating = false;  // simulator only
    bool refresh_requested = false;
    std::chrono::steady_clock::time_point refreshed_at{};
    int32_t debounce = 0;

    // mbar; NaN for an unknown unit or a zero full-scale count.
    double GetPressure() const;
    // [min, max] in mbar, decoded from range_word.
    std::pair<double, double> GetPressureRange() const;
    std::optional<double> GetInletPressure() const;
    std::optional<double> GetTemperature() const;
    // ul/min; 0 without a sensor. Throws sdk_error 3 while the flow cannot be
    // computed (a zero divisor, a non-finite value).
    double GetFlowrate() const;
    uint8_t GetFlowrateCalibration() const;
    double Qmax() const;
    bool IsAirflowSensor() const;
    std::pair<double, double> GetAirflowRange() const;
};

// Full-scale flow rates (ul/min) of a sensor, one per calibration index.
std::vector<double> get_flow_rate_ranges(const std::string& article_code);

// Whether an article code names an air-flow sensor.
bool is_airflow_article(const std::string& article_code);

// The pressure range that a range word encodes.
std::pair<double, double> decode_pressure_range(uint16_t range_word);

// mbar per raw unit of a pressure unit code; NaN for an unknown code.
double pressure_unit_factor(uint8_t unit);

// Inlet pressure in mbar of a non-zero inlet-sensor word.
double inlet_pressure_from_word(uint16_t word);

}  // namespace kvn
