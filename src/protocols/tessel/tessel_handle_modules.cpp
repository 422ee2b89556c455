// The module operations of Tessel_handle: pressure, electro-valve and valve
// modules. Each checks, under the mutex, that the chain is connected and has
// reported its modules, then guards the slot.
#include <cmath>
#include <limits>
#include <tuple>

#include "foundation/errors.h"
#include "protocols/tessel/tessel_firmware.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_handle.h"

namespace kvn {
namespace {

// Marked noreturn so that the compiler knows the code after a failed check is not reached, such as
// the use of an empty optional.
[[noreturn]] void wrong_parameter() { throw_code(kvn_ERROR_CODE::Wrong_parameter); }
[[noreturn]] void wrong_command() { throw_code(kvn_ERROR_CODE::Wrong_command); }

// Status, pressure and counter of a guarded module; the flow is left NaN.
FlowVxReading pressure_reading(const FlowVxData& d) {
    // A pressure error throws before any value is read, so a caller gets no number from a module
    // in that state. The status is dereferenced untested, so the record must come from
    // chain_.flowvx_module.
    d.status->ThrowIfPressureError();
    FlowVxReading reading;
    reading.status = *d.status;
    reading.pressure = d.GetPressure();
    // NaN marks the flow as not read, which a 0 could not do.
    reading.flow = std::numeric_limits<double>::quiet_NaN();
    reading.counter = d.counter;
    return reading;
}

// Returns valve indices, not a count, and keeps gaps: with valves 0 and 2 present the result is 0,
// 2.
std::vector<uint8_t> present_valves(const SwitchVxData& d) {
    std::vector<uint8_t> valves;
    for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
        if (d.valves[k]) {
            valves.push_back(static_cast<uint8_t>(k));
        }
    }
    return valves;
}

}  // namespace

FlowVxReading Tessel_handle::GetFlowvxModuleRead(uint8_t slot) const {
    // The function runs inside read_flowvx with mutex_ held, so pressure and flow come from the
    // same chain state. It must not call a public method that locks, which would deadlock.
    return read_flowvx(slot, [](const FlowVxData& d) {
        FlowVxReading reading = pressure_reading(d);
        // Computed last, after the pressure checks. If GetFlowrate throws, the whole reading is
        // lost; GetFlowvxPressureRead avoids that by leaving the flow out.
        reading.flow = d.GetFlowrate();
        return reading;
    });
}

FlowVxReading Tessel_handle::GetFlowvxPressureRead(uint8_t slot) const {
    return read_flowvx(slot, [](const FlowVxData& d) { return pressure_reading(d); });
}

bool Tessel_handle::GetHasRheocell(uint8_t slot) const {
    return read_flowvx(slot, [](const FlowVxData& d) { return d.status->HasSensor(); });
}

double Tessel_handle::GetFlowvxInletPressure(uint8_t slot) const {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    const std::optional<double> inlet = chain_.flowvx_module(slot).GetInletPressure();
    if (!inlet) {
        throw sdk_error_message(kvn_ERROR_CODE::Wrong_command,
                                "Module has no inlet pressure sensor");
    }
    return *inlet;
}

// Empty when the record has no temperature to give; the caller must test before use.
std::optional<double> Tessel_handle::GetFlowvxTemperature(uint8_t slot) const {
    return read_flowvx(slot, [](const FlowVxData& d) { return d.GetTemperature(); });
}

std::optional<bool> Tessel_handle::GetFlowvxAirBubbleDetected(uint8_t slot) const {
    return read_flowvx(slot, [](const FlowVxData& d) { return d.air_bubble; });
}

float Tessel_handle::GetQlyAbsolutePressure(uint8_t slot) const {
    return read_flowvx(slot, [](const FlowVxData& d) { return d.absolute_pressure; });
}

float Tessel_handle::GetQlyDifferentialPressure(uint8_t slot) const {
    return read_flowvx(slot, [](const FlowVxData& d) {
        return static_cast<float>(d.differential_pressure);
    });
}

uint8_t Tessel_handle::GetQlyBypass(uint8_t slot) const { return GetFlowvxBypassValve(slot); }

// Gives the value held in the record. SetFlowvxBypassValve only queues a command and does not
// change this field, so a read straight after a set can still show the old state.
uint8_t Tessel_handle::GetFlowvxBypassValve(uint8_t slot) const {
    return read_flowvx(slot, [](const FlowVxData& d) { return d.bypass; });
}

bool Tessel_handle::IsAirflowSensor(uint8_t slot) const {
    return read_flowvx(slot, [](const FlowVxData& d) { return d.IsAirflowSensor(); });
}

std::pair<double, double> Tessel_handle::GetAirflowRange(uint8_t slot) const {
    std::scoped_lock lock(mutex_);
    return chain_.flowvx_module(slot).GetAirflowRange();
}

FlowVxModuleConfig Tessel_handle::GetFlowvxModuleConfigEx(uint8_t slot) const {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    const FlowVxData& d = chain_.flowvx_module(slot);
    FlowVxModuleConfig config;
    std::tie(config.pressure_min, config.pressure_max) = d.GetPressureRange();
    config.qmax = d.Qmax();
    config.calibration = d.GetFlowrateCalibration();
    config.article_code = d.article_code;
    return config;
}

void Tessel_handle::SetFlowvxPressure(uint8_t slot, double mbar) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    const FlowVxData& d = chain_.flowvx_module(slot);
    d.status->ThrowIfPressureError();
    if (!std::isfinite(mbar)) {
        wrong_parameter();
    }
    const auto [min, max] = d.GetPressureRange();
    if (mbar < min || mbar > max) {
        wrong_parameter();
    }
    // A negative-only module takes the magnitude of its set point.
    const double value = (min < 0.0 && max == 0.0) ? -mbar : mbar;
    const std::optional<tessel::SetPointText> text = tessel::format_set_point(value);
    if (!text) {
        wrong_parameter();  // cutting it to five characters would send another number
    }
    queue(tessel::set_point_command(slot, *text));
}

void Tessel_handle::StopFlowvxRegulation(uint8_t slot) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    chain_.check_module(slot, tessel::kFlowVxKind);
    queue(tessel::stop_regulation_command(slot));
}

void Tessel_handle::SetFlowvxCalibration(uint8_t slot) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    chain_.check_module(slot, tessel::kFlowVxKind);
    queue(tessel::calibrate_command(slot));
}

void Tessel_handle::SetFlowvxPressureMode(uint8_t slot, uint8_t mode) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    chain_.check_module(slot, tessel::kFlowVxKind);
    queue(tessel::pressure_mode_command(slot, mode));
}

void Tessel_handle::SetFlowvxCalibtableQ(uint8_t slot, uint8_t table) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    chain_.check_module(slot, tessel::kFlowVxKind);
    constexpr uint8_t kLastTable = 4;
    constexpr uint8_t kLastOldFirmwareTable = 1;
    const bool old = tessel::firmware_class(chain_.modules[slot].version, chain_.oem()) ==
                     tessel::FirmwareClass::Old;
    if (table > kLastTable || (old && table > kLastOldFirmwareTable)) {
        wrong_command();
    }
    queue(tessel::calibration_table_command(slot, table));
}

void Tessel_handle::SetFlowvxOnOffValve(uint8_t slot, FlowVxValve valve, bool state) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    chain_.check_module(slot, tessel::kFlowVxKind);
    queue(tessel::stop_regulation_command(slot));
    if (valve == FlowVxValve::First || valve == FlowVxValve::Second) {
        queue(tessel::on_off_valve_command(slot, static_cast<uint8_t>(valve), state ? 1 : 0));
    }
}

void Tessel_handle::SetFlowvxPropValve(uint8_t slot, FlowVxValve valve, double value) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    chain_.check_module(slot, tessel::kFlowVxKind);
    if (!std::isfinite(value)) {
        wrong_parameter();
    }
    queue(tessel::stop_regulation_command(slot));
    if (valve == FlowVxValve::First) {
        queue(tessel::prop_valve_command(slot, 0, tessel::valve_opening(value / 100.0)));
    } else if (valve == FlowVxValve::Second) {
        queue(tessel::prop_valve_command(slot, 1, tessel::valve_opening(value)));
    }
}

void Tessel_handle::SetFlowvxBypassValve(uint8_t slot, uint8_t state) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    chain_.check_module(slot, tessel::kFlowVxKind);
    queue(tessel::bypass_command(slot, state != 0));
}

uint8_t Tessel_handle::GetRvoPos(uint8_t slot, uint8_t bit) const {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    const RvoData& d = chain_.rvo_module(slot);
    if (bit > 7) {
        wrong_command();
    }
    return static_cast<uint8_t>((d.valves >> bit) & 1u);
}

void Tessel_handle::SetRvoPos(uint8_t slot, uint8_t valve, uint8_t state) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    chain_.check_module(slot, tessel::kRvoKind);
    queue(tessel::rvo_valve_command(slot, valve, state));
}

void Tessel_handle::SetAllRvo(uint8_t slot, uint8_t state) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    chain_.check_module(slot, tessel::kRvoKind);
    queue(tessel::rvo_all_command(slot, state != 0));
}

std::vector<uint8_t> Tessel_handle::GetSwvxValves(uint8_t slot) const {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    return present_valves(chain_.switchvx_module(slot));
}

std::pair<uint8_t, SwitchVxValve> Tessel_handle::GetSwvxData(uint8_t slot, uint8_t valve) const {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    const SwitchVxData& d = chain_.switchvx_module(slot);
    if (valve >= kSwitchVxValveCount || !d.valves[valve]) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
    return {*d.status, *d.valves[valve]};
}

void Tessel_handle::SetSwvxPos(uint8_t slot, uint8_t valve, uint8_t two_way, uint8_t kind,
                               uint8_t position, uint8_t direction) {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    SwitchVxData& d = chain_.switchvx_module(slot);
    if (valve >= kSwitchVxValveCount) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
    const std::optional<SwitchVxValve>& record = d.valves[valve];
    if (!record || record->two_way != two_way || record->kind != kind) {
        wrong_command();
    }
    // Replaces a command for this valve that has not left yet.
    d.pending[valve] = SwitchVxCommand{two_way, position, direction};
}

bool Tessel_handle::HasRheocellForListing(uint8_t slot) const {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    return !chain_.module_refusal(slot, tessel::kFlowVxKind) &&
           chain_.flowvx[slot]->status->HasSensor();
}

bool Tessel_handle::IsAirflowSensorForListing(uint8_t slot) const {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    return !chain_.module_refusal(slot, tessel::kFlowVxKind) &&
           chain_.flowvx[slot]->IsAirflowSensor();
}

std::vector<uint8_t> Tessel_handle::GetSwvxValvesForListing(uint8_t slot) const {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    if (chain_.module_refusal(slot, tessel::kSwitchVxKind)) {
        return {};
    }
    return present_valves(*chain_.swvx[slot]);
}

}  // namespace kvn
