// The exported pressure-channel and controller functions: a channel's set
// point, measured and inlet pressure in its own unit, its unit, range,
// limits, response mode, calibration and open-loop valve command, and a
// controller's power, purge and digital outputs.
#include <string>
#include <utility>

#include "api/api_frame.h"
#include "api/core_call.h"
#include "kvn_devkit.h"

using kvn::InstrumentsCore;
using kvn::api::exported_call;
using kvn::api::on_core;
using kvn::api::require_finite;
using kvn::api::require_outputs;
using kvn::api::require_pointer;
using kvn::api::store_text;

namespace {

// The open-loop command addresses the channel's own (first) valve.
constexpr uint32_t kChannelValve = 0;

}  // namespace

extern "C" {

// The lambda holds the work, and the arguments after it go to the call line. A check that fails
// inside the lambda ends the call before the core is asked, so no set point is sent.
KVN_API kvn_ERROR_CODE kvn_set_pressure(uint32_t index, float pressure) {
    return exported_call(
        "kvn_set_pressure",
        [&] {
            // Has to run ahead of on_core: its result is not looked at, so a rejected value must
            // leave the lambda here.
            require_finite(pressure);
            return on_core([&](InstrumentsCore& core) { core.Set_Pressure(index, pressure); });
        },
        index, pressure);
}

KVN_API kvn_ERROR_CODE kvn_get_pressure(uint32_t index, float* pressure) {
    return exported_call(
        "kvn_get_pressure",
        [&] {
            // Comes first so that a rejected pointer costs no request to the core.
            require_outputs(pressure);
            return on_core([&](InstrumentsCore& core) {
                // The reading goes to a local first; if Get_Pressure throws, the caller's variable
                // is not assigned.
                const float value = core.Get_Pressure(index);
                *pressure = value;
            });
        },
        index);
}

// Its call line shows no argument.
KVN_API kvn_ERROR_CODE kvn_get_pressureEx(uint32_t index, float* pressure, uint16_t* time_stamp) {
    return exported_call("kvn_get_pressureEx", [&] {
        require_outputs(pressure, time_stamp);
        return on_core([&](InstrumentsCore& core) {
            // Value and time stamp come from one core call. Two separate calls could pair a value
            // with the stamp of a later reading.
            const std::pair<float, uint16_t> reading = core.Get_PressureEx(index);
            *pressure = reading.first;
            *time_stamp = reading.second;
        });
    });
}

// Takes no channel index, unlike kvn_set_pressureUnit, which addresses a single channel.
KVN_API kvn_ERROR_CODE kvn_set_sessionPressureUnit(const char* unit) {
    return exported_call(
        "kvn_set_sessionPressureUnit",
        [&] {
            // A std::string must not be built from a null pointer, so this check stays ahead of
            // the conversion in the core lambda.
            require_pointer(unit);
            return on_core([&](InstrumentsCore& core) {
                core.Set_SessionPressureUnit(std::string(unit));
            });
        },
        unit);
}

KVN_API kvn_ERROR_CODE kvn_set_pressureUnit(uint32_t index, const char* unit) {
    return exported_call(
        "kvn_set_pressureUnit",
        [&] {
            // The conversion below reads up to the terminating zero, so unit has to be a
            // terminated string that stays valid for the whole call.
            require_pointer(unit);
            return on_core([&](InstrumentsCore& core) {
                core.Set_PressureUnit(index, std::string(unit));
            });
        },
        index, unit);
}

KVN_API kvn_ERROR_CODE kvn_get_pressureUnit(uint32_t index, char* unit) {
    return exported_call(
        "kvn_get_pressureUnit",
        [&] {
            require_outputs(unit);
            return on_core([&](InstrumentsCore& core) {
                const std::string text = core.Get_PressureUnit(index);
                // The text is complete in a local before the caller's buffer is touched. The
                // buffer comes without a length, so providing enough room is the caller's part.
                store_text(unit, text);
            });
        },
        index);
}

// There is no input to check and no output to store, so the result code is all the caller learns.
KVN_API kvn_ERROR_CODE kvn_calibratePressure(uint32_t index) {
    return exported_call(
        "kvn_calibratePressure",
        [&] { return on_core([&](InstrumentsCore& core) { core.CalibratePressure(index); }); },
        index);
}

KVN_API kvn_ERROR_CODE kvn_get_pressureRange(uint32_t index, float* minimum, float* maximum) {
    return exported_call(
        "kvn_get_pressureRange",
        [&] {
            require_outputs(minimum, maximum);
            return on_core([&](InstrumentsCore& core) {
                // The pair is ordered minimum, then maximum: a core answer of {-800, 1000} stores
                // -800 in *minimum and 1000 in *maximum. Both are floats, so a swap would compile
                // unnoticed.
                const std::pair<float, float> range = core.Get_PressureRange(index);
                *minimum = range.first;
                *maximum = range.second;
            });
        },
        index);
}

KVN_API kvn_ERROR_CODE kvn_set_pressureLimit(uint32_t index, float low, float high) {
    return exported_call(
        "kvn_set_pressureLimit",
        [&] {
            // Each bound is checked by itself before either is passed on, so a bad high cannot
            // leave a new low applied. The two are not compared with each other here.
            require_finite(low);
            require_finite(high);
            return on_core(
                [&](InstrumentsCore& core) { core.Set_PressureLimit(index, low, high); });
        },
        index, low, high);
}

KVN_API kvn_ERROR_CODE kvn_set_pressureResponse(uint32_t index, uint8_t mode) {
    return exported_call(
        "kvn_set_pressureResponse",
        [&] {
            // The mode goes on as the caller's number, with no check at this level.
            return on_core(
                [&](InstrumentsCore& core) { core.Set_PressureResponse(index, mode); });
        },
        index, mode);
}

KVN_API kvn_ERROR_CODE kvn_set_manual(uint32_t index, float value) {
    return exported_call(
        "kvn_set_manual",
        [&] {
            require_finite(value);
            // The valve number is fixed at 0, so the caller's index selects the channel alone. The
            // value is passed on unscaled.
            return on_core(
                [&](InstrumentsCore& core) { core.Set_Manual(index, kChannelValve, value); });
        },
        index, value);
}

KVN_API kvn_ERROR_CODE kvn_get_inletPressure(uint32_t index, float* pressure) {
    return exported_call(
        "kvn_get_inletPressure",
        [&] {
            require_outputs(pressure);
            return on_core([&](InstrumentsCore& core) {
                const float value = core.Get_InletPressure(index);
                *pressure = value;
            });
        },
        index);
}

// Here index selects an entry of the core's controller list, not a pressure channel. The same
// holds for the power query, the purge and the digital outputs below.
KVN_API kvn_ERROR_CODE kvn_set_power(uint32_t index, kvn_POWER power) {
    return exported_call(
        "kvn_set_power",
        [&] {
            return on_core([&](InstrumentsCore& core) {
                // The exported enum and the core's are separate types. The cast carries the number
                // across, so both must keep the same numbering.
                core.Set_Power(index, static_cast<kvn::kvn_POWER>(power));
            });
        },
        index, power);
}

KVN_API kvn_ERROR_CODE kvn_get_power(uint32_t index, kvn_POWER* power) {
    return exported_call(
        "kvn_get_power",
        [&] {
            require_outputs(power);
            return on_core([&](InstrumentsCore& core) {
                // Kept in the core's type until the call has returned, then cast back, the reverse
                // of the step in kvn_set_power.
                const kvn::kvn_POWER value = core.Get_Power(index);
                *power = static_cast<kvn_POWER>(value);
            });
        },
        index);
}

KVN_API kvn_ERROR_CODE kvn_set_purge(uint32_t index, uint8_t purge) {
    return exported_call(
        "kvn_set_purge",
        [&] { return on_core([&](InstrumentsCore& core) { core.Set_Purge(index, purge); }); },
        index, purge);
}

KVN_API kvn_ERROR_CODE kvn_set_digitalOutput(uint32_t index, uint8_t port, uint8_t state) {
    return exported_call(
        "kvn_set_digitalOutput",
        [&] {
            // Port and state stay plain bytes through the core down to the controller's
            // set_digital_output, in this order.
            return on_core(
                [&](InstrumentsCore& core) { core.Set_DigitalOutput(index, port, state); });
        },
        index, port, state);
}

}  // extern "C"
