/*
 * Drives the pressure outlet of one module slot through the chain's shared handle. Client set
 * points are checked against the limits, then sent by command_outlet, which remembers them so that
 * a later limit change can tell whether the outlet must move. A calibration is run by the module
 * itself; a background task merely times it, and pressure traffic is refused until the task ends.
 * Methods built on locked() instead of recorded() leave the channel's last error alone.
 */
#include "model/pressure_channels/flowvx_p.h"

#include <chrono>

#include "foundation/errors.h"
#include "model/instrument_type_of.h"
#include "model/pressure_channels/pressure_rules.h"
#include "protocols/tessel/tessel_handle.h"

namespace kvn {
namespace {

// 50 waits of 100 ms make the refusal last about 5 s; the short step lets a cancellation be
// noticed early.
constexpr auto kCalibrationStep = std::chrono::milliseconds(100);
constexpr int kCalibrationSteps = 50;
// The frame counter counts 20 ms periods of the module.
constexpr uint16_t kCounterPeriodMs = 20;

}  // namespace

// The body uses handle because chain is empty after the move. The limits start equal to the
// module's range, and an exception from a query makes the construction fail.
FlowVX_P::FlowVX_P(std::shared_ptr<Tessel_handle> chain, uint16_t controller_serial, uint8_t slot)
    : handle(std::move(chain)), index(slot) {
    set_identity(Tools::GetInstrumentType(handle), controller_serial, ChannelKind::Pressure, index);
    const TesselModuleData module = handle->GetModuleInfo(index);
    version = module.version;
    serial = module.serial;
    const FlowVxModuleConfig config = handle->GetFlowvxModuleConfigEx(index);
    rangeMin = config.pressure_min;
    limitMin = config.pressure_min;
    rangeMax = config.pressure_max;
    limitMax = config.pressure_max;
}

FlowVX_P::~FlowVX_P() { calibration.cancel_and_join(); }

void FlowVX_P::throw_if_calibrating() const {
    if (calibration.calibrating()) {
        throw_code(kvn_ERROR_CODE::Calibrating);
    }
}

// The value is remembered only once the handle has accepted it, so a send that throws leaves
// commandedPressure at the previous value.
void FlowVX_P::command_outlet(double mbar) {
    handle->SetFlowvxPressure(index, mbar);
    commandedPressure = mbar;
}

void FlowVX_P::set_LimitMin(double mbar) {
    recorded([&] {
        throw_if_calibrating();
        // The other limit is the bound here, so the two may meet but never cross.
        pressure_rules::require_within(mbar, rangeMin, limitMax);
        limitMin = mbar;
        // With 20 mbar commanded, a new lower limit of 50 sends 50 to the outlet. lastPressure
        // still holds the client's own set point.
        if (mbar > commandedPressure) {
            command_outlet(mbar);
        }
    });
}

void FlowVX_P::set_LimitMax(double mbar) {
    recorded([&] {
        throw_if_calibrating();
        pressure_rules::require_within(mbar, limitMin, rangeMax);
        limitMax = mbar;
        // Mirror of the lower limit: with 300 mbar commanded, a new upper limit of 200 sends 200.
        if (mbar < commandedPressure) {
            command_outlet(mbar);
        }
    });
}

void FlowVX_P::calibrateSensor() {
    recorded([&] {
        throw_if_calibrating();
        // The module is told first: if this throws, no task starts and the channel goes on
        // accepting commands.
        handle->SetFlowvxCalibration(index);
        // The task uses neither the handle nor the mutex, so other calls can take the mutex while
        // it counts.
        calibration.start([](StopSignal& stop) {
            for (int step = 0; step < kCalibrationSteps; ++step) {
                if (stop.wait_for(kCalibrationStep)) {
                    return;
                }
            }
        });
    });
}

// Every reading goes without the flow, which a module may not be able to
// give yet while its pressure is known.
double FlowVX_P::get_pressure() {
    return recorded([&] {
        throw_if_calibrating();
        return handle->GetFlowvxPressureRead(index).pressure;
    });
}

void FlowVX_P::set_pressure(double mbar) {
    recorded([&] {
        throw_if_calibrating();
        pressure_rules::require_within(mbar, limitMin, limitMax);
        command_outlet(mbar);
        lastPressure = static_cast<float>(mbar);
    });
}

// The limits are not applied here, and lastPressure is left unchanged so that regulation commands
// do not replace the client's set point.
void FlowVX_P::set_pressureEx(double mbar, uint8_t&) {
    locked([&] {
        throw_if_calibrating();
        command_outlet(mbar);
    });
}

std::pair<double, uint16_t> FlowVX_P::get_pressureEx() {
    return recorded([&] {
        throw_if_calibrating();
        const FlowVxReading reading = handle->GetFlowvxPressureRead(index);
        // The product is cut to 16 bits, so the time stamp wraps: counter 3 gives 60 ms, and
        // counter 3277 gives 65540 - 65536 = 4.
        return std::make_pair(reading.pressure,
                              static_cast<uint16_t>(kCounterPeriodMs * reading.counter));
    });
}

double FlowVX_P::get_pressureNoErr(uint8_t&) {
    return locked([&] {
        throw_if_calibrating();
        return handle->GetFlowvxPressureRead(index).pressure;
    });
}

// Asks the module instead of using the inherited mode field, and also answers during a
// calibration.
uint8_t FlowVX_P::get_pressureMode() {
    return recorded([&]() -> uint8_t {
        return handle->GetFlowvxPressureRead(index).status.IsInSmoothMode() ? 1 : 0;
    });
}

void FlowVX_P::set_pressureMode(uint8_t smooth) {
    recorded([&] {
        if (smooth >= 2) {
            throw_code(kvn_ERROR_CODE::Wrong_parameter);
        }
        handle->SetFlowvxPressureMode(index, smooth);
    });
}

double FlowVX_P::get_inletPressure() {
    return recorded([&] { return handle->GetFlowvxInletPressure(index); });
}

void FlowVX_P::set_manual(unsigned valve, double percent) {
    recorded([&] {
        throw_if_calibrating();
        // The valve is checked before the percentage, so a wrong valve gives Wrong_command even
        // when both are bad.
        if (valve != 0) {
            throw sdk_error_message(kvn_ERROR_CODE::Wrong_command, "Unavailable functionality");
        }
        pressure_rules::require_within(percent, 0.0, 100.0);
        handle->SetFlowvxPropValve(index, FlowVxValve::First, percent);
    });
}

uint8_t FlowVX_P::get_information() {
    return locked([&]() -> uint8_t {
        return handle->GetFlowvxPressureRead(index).status.IsInLocalControl() ? 1 : 0;
    });
}

// Both queries come before the first assignment, so one that throws leaves the old values whole.
// The client's limits are not touched; the new range counts from the next limit change.
void FlowVX_P::update_range() {
    locked([&] {
        const TesselModuleData module = handle->GetModuleInfo(index);
        const FlowVxModuleConfig config = handle->GetFlowvxModuleConfigEx(index);
        version = module.version;
        serial = module.serial;
        rangeMin = config.pressure_min;
        rangeMax = config.pressure_max;
    });
}

std::string FlowVX_P::Get_PressureUnit() {
    return recorded([&] { return unit; });
}

void FlowVX_P::Set_PressureUnit(std::string unit_text) {
    recorded([&] {
        // Checked before the store, so a refused text leaves the former unit in place. The unit is
        // only kept as text: pressures here stay in mbar.
        pressure_rules::require_pressure_unit(unit_text);
        unit = std::move(unit_text);
    });
}

void FlowVX_P::stop_regulating_pressure() {
    locked([&] { handle->StopFlowvxRegulation(index); });
}

}  // namespace kvn
