// Closed-loop flow regulator: once per regulation pass, turns a measured
// pressure and flow and a flow set point into the next pressure command.
//
// It works in normalised units (pressure as a fraction of the channel's
// range, flow as a fraction of the sensor's range), estimates the plant gain
// online from the last eight filtered samples, and takes a damped, limited
// step towards the set point that is then averaged over the response time.
// Pure computation: no allocation, no locks; the caller serialises calls.
#pragma once

#include <array>
#include <cstdint>

namespace kvn {

// Which pressures the regulated channel can give.
enum class KrcSignMode : uint32_t {
    PositiveOnly = 0,
    NegativeOnly = 1,
    Bipolar = 2,
};

// Status bits returned by KRC_Run and KRC_StatusCompute.
struct KrcStatus {
    static constexpr uint8_t HighGainError = 1;   // gain at its ceiling and still off target
    static constexpr uint8_t LowGain = 2;         // gain at its floor for long
    static constexpr uint8_t HighGain = 4;        // gain high for long
    static constexpr uint8_t Saturated = 8;       // command at the end of the range, off target
    static constexpr uint8_t FlowAtRangeEnd = 16; // measured flow at the end of its range
    static constexpr uint8_t SaturatedError = 32; // saturated and off target for long
    static constexpr uint8_t Error = 64;          // off target for long, unsaturated
};

class KRC {
public:
    KRC() = default;

    // Starts a regulation on a channel of range [pmin, pmax] mbar with a
    // sensor of full scale qrange; the next KRC_Run seeds from its measurements.
    // A qrange that is not a finite positive number keeps the previous one.
    void KRC_Init(double pmin, double pmax, double qrange, uint8_t short_response,
                  unsigned response_time);
    // Client pressure limits, kept inside the channel's range.
    void KRC_SetPlimit(double low, double high);
    // A flow range that is not a finite positive number is ignored.
    void KRC_SetQrange(double qrange);
    // Stores and returns the response time in passes: 65535 at most, at least
    // 2 with the short-response flag and 6 otherwise.
    uint16_t KRC_SetResponseTime(unsigned t);

    // One pass: pressure and command in mbar, flow and set point in the unit
    // of the flow range. Returns the status bits. Check KRC_HasCommand before
    // sending the command.
    uint8_t KRC_Run(double pressure, double flow, double setpoint, double& command);

    // Pushes a sample into the filters and histories and returns the gain to
    // use for this pass (the caller stores it).
    double KRC_LinearRegression(double pn, double qn, uint8_t small_error, uint8_t was_saturated);
    // Updates the pass counters from a normalised command and returns the status bits.
    uint8_t KRC_StatusCompute(double command, double sn, double qn, unsigned response_time);
    // Pushes a sample into the filters and histories only.
    void KRC_UpdateImputBuffer(double pn, double qn);

    // Whether the command of the last KRC_Run belongs to this regulation and
    // may be sent. False after KRC_Init until a pass with a measurement, so
    // that a pass without one does not resend an earlier regulation's command.
    bool KRC_HasCommand() const { return has_command; }

    double get_pressure_max() const { return pressure_max; }
    double get_pressure_min() const { return pressure_min; }
    double get_limit_high() const { return limit_high; }
    double get_limit_low() const { return limit_low; }
    double get_qrange() const { return qrange; }
    double get_last_output() const { return last_output; }
    double get_last_command() const { return last_command; }
    bool is_initialised() const { return initialised; }
    double get_gain() const { return gain; }
    double get_raw_gain() const { return raw_gain; }
    uint16_t get_response_time() const { return response_time; }
    KrcSignMode get_sign_mode() const { return sign_mode; }
    uint16_t get_window() const { return window; }
    bool is_saturated() const { return saturated; }

private:
    double normalise_pressure(double pressure) const;
    void seed(double pressure, double pn, double qn);
    void push_sample(double pn, double qn);
    double limit_step(double step);
    double bound(double target);

    double pressure_max = 1.0;
    double pressure_min = 1.0;
    double limit_high = 1.0;
    double limit_low = 1.0;
    double qrange = 1.0;
    double last_output = 0.0;
    double last_command = 0.0;
    bool initialised = false;
    std::array<double, 8> pressure_history{};
    std::array<double, 8> flow_history{};
    double gain = 0.3;
    double raw_gain = 0.3;
    uint16_t response_time = 6;
    KrcSignMode sign_mode = KrcSignMode::PositiveOnly;
    uint16_t window = 0;
    bool saturated = false;
    uint8_t short_response = 0;
    std::array<double, 2> pressure_input{};
    double pressure_filtered = 0.0;
    std::array<double, 2> flow_input{};
    double flow_filtered = 0.0;
    double blend = 0.3;
    double smoothed = 0.3;
    uint16_t saturation_count = 0;
    uint16_t high_gain_error_count = 0;
    uint16_t high_gain_count = 0;
    uint16_t low_gain_count = 0;
    uint16_t saturated_error_count = 0;
    uint16_t error_count = 0;
    bool has_command = false;
};

}  // namespace kvn
