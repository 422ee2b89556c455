// The regulation pass and the regulation commands.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/bypass_controller.h"
#include "core/channel_lookup.h"
#include "core/core_units.h"
#include "core/instruments_core.h"
#include "core/regulated_command.h"
#include "core/regulation.h"
#include "foundation/logging.h"

namespace kvn {
namespace {

// The pass tests for local mode only once the regulation's tick count exceeds this, so the first
// test comes at a count of 6.
constexpr uint64_t kLocalModeTestAfterTicks = 5;
// Passes that one Set_CustomSensorRegulation() call keeps its regulation alive; each further call
// starts the count again.
constexpr int32_t kCustomLifetime = 11;

void log_regulation(const char* text) { Logging::info(std::string("REG\t") + text); }

// Sensors of these types get a BypassController in sensor_step() while they regulate no pressure
// channel.
bool is_airflow(kvn_SENSOR_TYPE type) {
    return type == kvn_SENSOR_TYPE::Airflow_QLY || type == kvn_SENSOR_TYPE::Airflow_QKT;
}

void require_finite(double value) {
    if (!std::isfinite(value)) {
        throw sdk_error(kvn_ERROR_CODE::Wrong_parameter);
    }
}

// The regulator would keep its previous range for anything else and settle
// at the wrong flow while the call reported success.
double require_flow_range(double range) {
    // The sign is dropped because a range end may be negative: -50 gives 50. Zero, NaN and the
    // infinities are refused.
    const double magnitude = std::fabs(range);
    if (!std::isfinite(magnitude) || magnitude <= 0.0) {
        throw sdk_error(kvn_ERROR_CODE::Wrong_parameter);
    }
    return magnitude;
}

}  // namespace

// The core lock is held for the whole pass, so requests that need it wait until the pass ends.
// Each step has its own catch: a sensor or channel that fails loses its turn, while the others are
// still served and the failing one is tried again at the next pass.
void InstrumentsCore::regulation_pass() {
    std::scoped_lock lock(vectorMutex());
    for (std::size_t i = 0; i < sensorRegulation.size(); ++i) {
        try {
            sensor_step(i);
        } catch (...) {
        }
    }
    for (std::size_t k = 0; k < customRegulations.size(); ++k) {
        try {
            custom_step(k);
        } catch (...) {
        }
    }
}

void InstrumentsCore::sensor_step(std::size_t i) {
    // The pressure channel this sensor drives, or -1 for none. This is a copy, so a stop made
    // further down shows only in sensorRegulation[i].
    const int32_t c = sensorRegulation[i];
    const std::shared_ptr<SensorChannel_Framework>& sensor = sensorChannels.at(i);
    if (c >= 0 && static_cast<std::size_t>(c) < pressureChannels.size()) {
        // Samples from before the regulation would open the valve once it
        // ends, though the pressure then may not move at all.
        forget_bypass_history(*sensor);
        // A board takes a new table up to a second after the call, and a
        // refresh may find another sensor unit: the regulator follows the
        // sensor's usable range as it stands (its custom-scale limit included).
        update_flow_range(static_cast<uint32_t>(i), sensor->get_rangeMax());
        // update_flow_range() writes -1 here when the range is zero or not finite. The table is
        // read again because c still holds the old index.
        if (sensorRegulation[i] < 0) {
            return;  // no usable range left
        }
        Regulation& regulation = *regulations.at(static_cast<std::size_t>(c));
        const std::shared_ptr<PressureChannel_Framework>& pressure = pressureChannels[c];
        regulation.tick(sensor, pressure);
        // The tick count restarts with each new regulation, so a channel that reports non-zero
        // information just after the start is given time before this ends it.
        if (regulation.get_tick_count() > kLocalModeTestAfterTicks &&
            pressure->get_information() != 0) {
            log_regulation("Stopping sensor regulation because pressure controller was changed to "
                           "local mode");
            sensorRegulation[i] = -1;
        } else {
            sensor->regulationStatus.store(0);
        }
        return;
    }
    if (is_airflow(sensor->sensorType.load())) {
        // Keyed by the sensor's id, not its list position. The lookup inserts an empty pointer for
        // a new id, which is filled just below, so the controller and its history last from one
        // pass to the next.
        auto& controller = bypassControllers[sensor->id];
        if (!controller) {
            controller = std::make_shared<BypassController>();
        }
        controller->tick(sensor);
    }
}

void InstrumentsCore::custom_step(std::size_t k) {
    CustomRegulation& entry = customRegulations[k];
    const int32_t g = entry.pressureIndex;
    if (g != -1) {
        // The regulator belongs to the pressure channel and is the same one a sensor regulation
        // would use, which is why starting either kind first removes the other.
        const std::shared_ptr<KRC> regulator = regulations.at(static_cast<std::size_t>(g))->Get_KRC();
        PressureChannel_Framework& pressure = *pressureChannels.at(static_cast<std::size_t>(g));
        uint8_t error = 0;
        const double p = pressure.get_pressureNoErr(error);
        double command = 0.0;
        regulator->KRC_Run(p, entry.measure, entry.setpoint, command);
        if (entry.pressureIndex != -1) {
            send_regulator_command(pressure, *regulator, command);
        }
    }
    const int32_t old = entry.countdown;
    // Inactive entries count down too; stopping at 0 keeps the count from
    // ever overflowing and changes nothing below.
    entry.countdown = old > 0 ? old - 1 : 0;
    // The test uses the count from before the decrement and comes after the regulator has run.
    // With a count of 11 set by the client's call, passes see 11, 10, down to 1; the eleventh
    // still sends its command and then ends the regulation.
    if (old <= 1) {
        if (entry.pressureIndex != -1) {
            log_regulation("Stopping custom regulation due to timeout");
        }
        entry.pressureIndex = -1;
    }
}

void InstrumentsCore::Set_SensorRegulation(uint32_t sensorIndex, uint32_t pressureIndex,
                                           float setpoint) {
    std::scoped_lock lock(vectorMutex());
    // Both channels are resolved before anything changes, so an unknown one leaves the running
    // regulations as they are.
    const uint32_t p = find_channel_index(pressureChannels, pressureIndex);
    const uint32_t s = find_channel_index(sensorChannels, sensorIndex);
    require_finite(setpoint);
    PressureChannel_Framework& pressure = *pressureChannels[p];
    SensorChannel_Framework& sensor = *sensorChannels[s];
    const kvn_SENSOR_TYPE type = sensor.get_Type();
    if (type == kvn_SENSOR_TYPE::None) {
        // Nothing could be regulated: say so instead of reporting success.
        throw sdk_error(kvn_ERROR_CODE::Wrong_command);
    }
    // Checked ahead of the store below, so a sensor without a usable range keeps its former set
    // point.
    const double flow_range = require_flow_range(sensor.get_rangeMax());
    // Kept in the internal unit: the client's number is converted with the unit the sensor has at
    // this call.
    sensor.setpoint.store(sensor_to_internal(setpoint, type, sensor.Get_Unit()));
    // The same sensor on the same channel skips KRC_Init() and the tick reset, so a client may
    // change the set point often without restarting the regulator.
    if (sensorRegulation.at(s) == static_cast<int32_t>(p)) {
        // The running regulation goes on with the new set point and the
        // sensor's range as it is now.
        regulations.at(p)->Get_KRC()->KRC_SetQrange(flow_range);
        return;
    }
    // Ends any regulation, sensor or custom, that already drives this channel: two of them would
    // run one regulator with different measures.
    RemoveRegulation(static_cast<int32_t>(p));
    Regulation& regulation = *regulations.at(p);
    const bool short_response = pressure.type == kvn_INSTRUMENT_TYPE::Tessel;
    regulation.Get_KRC()->KRC_Init(pressure.get_rangeMin(), pressure.get_rangeMax(), flow_range,
                                   short_response ? 1 : 0,
                                   static_cast<unsigned>(sensor.responseTime.load()));
    log_regulation("Starting sensor regulation");
    // KRC_Init() was given the channel's full range; the limits, which may be narrower, follow it.
    regulation.Get_KRC()->KRC_SetPlimit(pressure.get_limitMin(), pressure.get_limitMax());
    regulation.reset_tick_count();
    // Entered last, so a failure in the set-up above leaves no regulation on a half-prepared
    // regulator. A sensor has one entry, so this also takes it off any other channel it was
    // driving.
    sensorRegulation.at(s) = static_cast<int32_t>(p);
}

void InstrumentsCore::Set_CustomSensorRegulation(float measure, float setpoint, float sensorRange,
                                                 uint32_t pressureIndex) {
    std::scoped_lock lock(vectorMutex());
    const uint32_t p = find_channel_index(pressureChannels, pressureIndex);
    require_finite(measure);
    require_finite(setpoint);
    const double flow_range = require_flow_range(sensorRange);
    PressureChannel_Framework& pressure = *pressureChannels[p];
    CustomRegulation& entry = customRegulations.at(p);
    Regulation& regulation = *regulations.at(p);
    // Stored on every call, as the client supplies the measure itself; the passes reuse these
    // values until the next call or the timeout.
    entry.measure = measure;
    entry.setpoint = setpoint;
    entry.sensorRange = sensorRange;
    entry.countdown = kCustomLifetime;
    // Only a new regulation initialises the regulator; a repeated call for an active one just
    // refreshes its values and lifetime.
    if (entry.pressureIndex != static_cast<int32_t>(p)) {
        RemoveRegulation(static_cast<int32_t>(p));
        const bool short_response = pressure.type == kvn_INSTRUMENT_TYPE::Tessel;
        regulation.Get_KRC()->KRC_Init(pressure.get_rangeMin(), pressure.get_rangeMax(),
                                       sensorRange, short_response ? 1 : 0, 2);
        log_regulation("Starting custom regulation");
        entry.pressureIndex = static_cast<int32_t>(p);
    }
    const std::shared_ptr<KRC> regulator = regulation.Get_KRC();
    // Repeated on every call because refresh_regulation_limits() looks only at sensor regulations:
    // a custom one takes up changed limits here.
    regulator->KRC_SetPlimit(pressure.get_limitMin(), pressure.get_limitMax());
    regulator->KRC_SetQrange(flow_range);
}

void InstrumentsCore::Set_SensorRegulationResponse(uint32_t sensorIndex, uint32_t responseTime) {
    std::scoped_lock lock(vectorMutex());
    const uint32_t s = find_channel_index(sensorChannels, sensorIndex);
    const int32_t p = sensorRegulation.at(s);
    // Without a running regulation the call succeeds and changes nothing; the value is not kept
    // for a later start.
    if (p != -1) {
        regulations.at(static_cast<std::size_t>(p))->set_response_time(responseTime);
    }
}

// Callers such as Set_SensorRegulation() already hold this mutex, so it must be one that the same
// thread can lock again. Only the table entries are cleared: no command goes to the pressure
// channel and the regulator object stays for the next start.
void InstrumentsCore::RemoveRegulation(int32_t pressureIndex) {
    std::scoped_lock lock(vectorMutex());
    for (int32_t& entry : sensorRegulation) {
        if (entry == pressureIndex) {
            log_regulation("Stopping sensor regulation due to function call");
            entry = -1;
        }
    }
    for (CustomRegulation& entry : customRegulations) {
        if (entry.pressureIndex == pressureIndex) {
            log_regulation("Stopping custom regulation due to function call");
            entry.pressureIndex = -1;
        }
    }
}

}  // namespace kvn
