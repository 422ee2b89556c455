// The sensor, regulation, valve and TTL exports: each one call line, the
// auto-initialisation, one core operation, and its outputs stored once the
// core has returned, each at its own width.
#include <cstdint>
#include <string>
#include <utility>

#include "api/api_frame.h"
#include "api/core_call.h"
#include "core/instruments_core.h"
#include "kvn_devkit.h"

namespace {

using kvn::InstrumentsCore;

// A request that answers one value: Out is the caller's storage type.
template <class Out, class Result>
kvn_ERROR_CODE get_one(const char* name, uint32_t index, Out* out,
                       Result (InstrumentsCore::*operation)(uint32_t)) {
    // Out is deduced from the caller's pointer and Result from the core getter, so the two may
    // differ. That lets one template serve floats, bytes, integers and enums.
    return kvn::api::exported_call(
        name,
        [&] {
            // Checked before the core is asked, so a rejected pointer causes no request to the
            // instrument.
            kvn::api::require_outputs(out);
            return kvn::api::on_core([&](InstrumentsCore& core) {
                // The cast to the caller's type happens in a local. If the getter throws, *out is
                // not assigned; otherwise exactly sizeof(Out) bytes are written.
                const Out value = static_cast<Out>((core.*operation)(index));
                *out = value;
            });
        },
        index);
}

// A request that answers a pair: the first to `first`, the second to `second`.
template <class First, class Second>
kvn_ERROR_CODE get_pair(const char* name, uint32_t index, First* first, Second* second,
                        std::pair<First, Second> (InstrumentsCore::*operation)(uint32_t)) {
    // Unlike get_one this converts nothing. First and Second are deduced from the pointers and
    // from the core's pair alike, so an export whose storage types differ from the core's does not
    // compile.
    return kvn::api::exported_call(
        name,
        [&] {
            kvn::api::require_outputs(first, second);
            return kvn::api::on_core([&](InstrumentsCore& core) {
                // One core call supplies both halves, and neither output is assigned until it has
                // returned.
                const std::pair<First, Second> values = (core.*operation)(index);
                *first = values.first;
                *second = values.second;
            });
        },
        index);
}

}  // namespace

extern "C" {

// ------------------------------------------------------------------ sensors

KVN_API kvn_ERROR_CODE kvn_get_sensorValue(uint32_t index, float* value) {
    // The float pointer makes Out a float, whatever arithmetic type the core getter returns.
    return get_one("kvn_get_sensorValue", index, value, &InstrumentsCore::Get_SensorValue);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorValueEx(uint32_t index, float* value, uint16_t* timeStamp) {
    // First becomes float and Second uint16_t, so the value and its time stamp belong to the same
    // answer.
    return get_pair("kvn_get_sensorValueEx", index, value, timeStamp,
                    &InstrumentsCore::Get_SensorValueEx);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorTemperature(uint32_t index, float* temperature) {
    return get_one("kvn_get_sensorTemperature", index, temperature,
                   &InstrumentsCore::Get_SensorTemperature);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorAirBubbleFlag(uint32_t index, uint8_t* airBubble) {
    // One byte is stored, the width of the caller's uint8_t; a wider store would overwrite what
    // lies next to it.
    return get_one("kvn_get_sensorAirBubbleFlag", index, airBubble,
                   &InstrumentsCore::Get_SensorAirBubbleFlag);
}

KVN_API kvn_ERROR_CODE kvn_set_sensorUnit(uint32_t index, const char* unit) {
    return kvn::api::exported_call(
        "kvn_set_sensorUnit",
        [&] {
            // The check wraps the pointer because a std::string must not be built from null. The
            // copy is made before on_core, so the core works on this text and not on the caller's
            // memory.
            const std::string text(kvn::api::require_pointer(unit));
            return kvn::api::on_core(
                [&](InstrumentsCore& core) { core.Set_SensorUnit(index, text); });
        },
        index, unit);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorUnit(uint32_t index, char* unit) {
    return kvn::api::exported_call(
        "kvn_get_sensorUnit",
        [&] {
            kvn::api::require_outputs(unit);
            return kvn::api::on_core([&](InstrumentsCore& core) {
                const std::string text = core.Get_SensorUnit(index);
                // Runs after the getter has returned, so a failed query puts no text in the
                // buffer. No length is passed, so the caller must provide enough room.
                kvn::api::store_text(unit, text);
            });
        },
        index);
}

KVN_API kvn_ERROR_CODE kvn_set_sensorCalibration(uint32_t index,
                                                 kvn_SENSOR_CALIBRATION calibration) {
    return kvn::api::exported_call(
        "kvn_set_sensorCalibration",
        [&] {
            return kvn::api::on_core([&](InstrumentsCore& core) {
                // The export's enum and the core's are distinct types; the cast keeps the number,
                // so their values have to stay in step.
                core.Set_SensorCalibration(index,
                                           static_cast<kvn::kvn_SENSOR_CALIBRATION>(calibration));
            });
        },
        index, calibration);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorCalibration(uint32_t index,
                                                 kvn_SENSOR_CALIBRATION* calibration) {
    // The static_cast in get_one turns the core's answer into the exported calibration type, the
    // opposite direction of the setter above.
    return get_one("kvn_get_sensorCalibration", index, calibration,
                   &InstrumentsCore::Get_SensorCalibration);
}

KVN_API kvn_ERROR_CODE kvn_set_sensorCustomScale(uint32_t index, float a, float b, float c) {
    return kvn::api::exported_call(
        "kvn_set_sensorCustomScale",
        [&] {
            // All three coefficients are checked before the core sees any of them. With a = 1, b =
            // 2 and c = NaN the call ends at the third check, and no part of the scale is applied.
            kvn::api::require_finite(a);
            kvn::api::require_finite(b);
            kvn::api::require_finite(c);
            return kvn::api::on_core(
                [&](InstrumentsCore& core) { core.Set_SensorCustomScale(index, a, b, c); });
        },
        index, a, b, c);
}

KVN_API kvn_ERROR_CODE kvn_set_sensorCustomScaleEx(uint32_t index, float a, float b, float c,
                                                   float limit) {
    return kvn::api::exported_call(
        "kvn_set_sensorCustomScaleEx",
        [&] {
            kvn::api::require_finite(a);
            kvn::api::require_finite(b);
            kvn::api::require_finite(c);
            // The limit gets the same check as the coefficients, so this variant too passes on its
            // whole set or nothing.
            kvn::api::require_finite(limit);
            return kvn::api::on_core([&](InstrumentsCore& core) {
                core.Set_SensorCustomScaleEx(index, a, b, c, limit);
            });
        },
        index, a, b, c, limit);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorRange(uint32_t index, float* minimum, float* maximum) {
    // The pair's first half goes to minimum and its second to maximum. Both are floats, so the
    // compiler would not notice swapped arguments; the other two range exports below depend on the
    // same order.
    return get_pair("kvn_get_sensorRange", index, minimum, maximum,
                    &InstrumentsCore::Get_SensorRange);
}

KVN_API kvn_ERROR_CODE kvn_get_differentialPressureRange(uint32_t index, float* minimum,
                                                         float* maximum) {
    return get_pair("kvn_get_differentialPressureRange", index, minimum, maximum,
                    &InstrumentsCore::Get_DifferentialPressureRange);
}

KVN_API kvn_ERROR_CODE kvn_get_differentialPressure(uint32_t index, float* pressure) {
    return get_one("kvn_get_differentialPressure", index, pressure,
                   &InstrumentsCore::Get_DifferentialPressure);
}

KVN_API kvn_ERROR_CODE kvn_get_absolutePressureRange(uint32_t index, float* minimum,
                                                     float* maximum) {
    return get_pair("kvn_get_absolutePressureRange", index, minimum, maximum,
                    &InstrumentsCore::Get_AbsolutePressureRange);
}

KVN_API kvn_ERROR_CODE kvn_get_absolutePressure(uint32_t index, float* pressure) {
    return get_one("kvn_get_absolutePressure", index, pressure,
                   &InstrumentsCore::Get_AbsolutePressure);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorBypassValve(uint32_t index, uint8_t* state) {
    // The exported name says sensor bypass valve while the core getter is Get_BypassValve; both
    // take the same index.
    return get_one("kvn_get_sensorBypassValve", index, state, &InstrumentsCore::Get_BypassValve);
}

KVN_API kvn_ERROR_CODE kvn_set_sensorBypassValve(uint32_t index, uint8_t state) {
    return kvn::api::exported_call(
        "kvn_set_sensorBypassValve",
        [&] {
            // The state is passed on as the byte the caller gave, and that same byte goes to the
            // call line.
            return kvn::api::on_core(
                [&](InstrumentsCore& core) { core.Set_BypassValve(index, state); });
        },
        index, state);
}

// --------------------------------------------------------------- regulation

KVN_API kvn_ERROR_CODE kvn_set_sensorRegulation(uint32_t sensorIndex, uint32_t pressureIndex,
                                                float setpoint) {
    // Both indices are uint32_t, so swapping them would compile. The sensor comes first and the
    // pressure channel second, here, in the core call and in the call line.
    return kvn::api::exported_call(
        "kvn_set_sensorRegulation",
        [&] {
            kvn::api::require_finite(setpoint);
            return kvn::api::on_core([&](InstrumentsCore& core) {
                core.Set_SensorRegulation(sensorIndex, pressureIndex, setpoint);
            });
        },
        sensorIndex, pressureIndex, setpoint);
}

// The measure changes on every call, so it stays out of the call line.
KVN_API kvn_ERROR_CODE kvn_set_customSensorRegulation(float measure, float setpoint,
                                                      float sensorRange, uint32_t pressureIndex) {
    // With measure 1.5, setpoint 5, sensorRange 10 and pressureIndex 0, the call line is given 5,
    // 10 and 0, while the core receives all four values.
    return kvn::api::exported_call(
        "kvn_set_customSensorRegulation",
        [&] {
            // The measure is checked like the other two floats, although it does not appear in the
            // call line.
            kvn::api::require_finite(measure);
            kvn::api::require_finite(setpoint);
            kvn::api::require_finite(sensorRange);
            return kvn::api::on_core([&](InstrumentsCore& core) {
                // The pressure index comes last here, whereas kvn_set_sensorRegulation takes it
                // second.
                core.Set_CustomSensorRegulation(measure, setpoint, sensorRange, pressureIndex);
            });
        },
        setpoint, sensorRange, pressureIndex);
}

KVN_API kvn_ERROR_CODE kvn_set_sensorRegulationResponse(uint32_t sensorIndex,
                                                        uint32_t responseTime) {
    return kvn::api::exported_call(
        "kvn_set_sensorRegulationResponse",
        [&] {
            // Both arguments are unsigned integers, so there is no finiteness to check before the
            // core call.
            return kvn::api::on_core([&](InstrumentsCore& core) {
                core.Set_SensorRegulationResponse(sensorIndex, responseTime);
            });
        },
        sensorIndex, responseTime);
}

// ------------------------------------------------------------------- valves

KVN_API kvn_ERROR_CODE kvn_get_valvePosition(uint32_t index, int32_t* position) {
    // Here Out is int32_t, so the position is stored as a signed 32-bit number.
    return get_one("kvn_get_valvePosition", index, position, &InstrumentsCore::Get_ValvePosition);
}

KVN_API kvn_ERROR_CODE kvn_set_valvePosition(uint32_t index, int32_t position, int32_t direction,
                                             int32_t wait) {
    return kvn::api::exported_call(
        "kvn_set_valvePosition",
        [&] {
            return kvn::api::on_core([&](InstrumentsCore& core) {
                // Any wait other than 0 becomes true: 1, 2 and -1 act alike. The call line still
                // gets the caller's own number. Position and direction go on unchanged.
                core.Set_ValvePosition(index, position, direction, wait != 0);
            });
        },
        index, position, direction, wait);
}

KVN_API kvn_ERROR_CODE kvn_set_allValves(uint32_t controllerIndex, uint32_t moduleIndex,
                                         int32_t position) {
    return kvn::api::exported_call(
        "kvn_set_allValves",
        [&] {
            return kvn::api::on_core([&](InstrumentsCore& core) {
                // The first index selects the controller in the core's list. The module index is
                // not resolved by the core but handed to that controller's set_valvePositions
                // together with the one position.
                core.Set_AllValves(controllerIndex, moduleIndex, position);
            });
        },
        controllerIndex, moduleIndex, position);
}

// The lowest position is 0 for every valve: only the highest is reported.
KVN_API kvn_ERROR_CODE kvn_get_valveRange(uint32_t index, int32_t* maximum) {
    return kvn::api::exported_call(
        "kvn_get_valveRange",
        [&] {
            kvn::api::require_outputs(maximum);
            return kvn::api::on_core([&](InstrumentsCore& core) {
                // The upper end is the second half of the pair: a range of {0, 9} stores 9. With a
                // single output, get_pair does not fit, so the call is written out here.
                const int32_t highest = core.Get_ValveRange(index).second;
                *maximum = highest;
            });
        },
        index);
}

// ---------------------------------------------------------------------- TTL

KVN_API kvn_ERROR_CODE kvn_set_TtlMode(uint32_t index, kvn_TTL_MODE mode) {
    return kvn::api::exported_call(
        "kvn_set_TtlMode",
        [&] {
            return kvn::api::on_core([&](InstrumentsCore& core) {
                // The cast carries the exported mode's number into the core's enum, so the two
                // enums must number their modes alike.
                core.Set_TTLMode(index, static_cast<kvn::kvn_TTL_MODE>(mode));
            });
        },
        index, mode);
}

KVN_API kvn_ERROR_CODE kvn_read_Ttl(uint32_t index, uint32_t* state) {
    // Named a read, yet it has the shape of the getters, one index in and one value out, so
    // get_one serves it with a 32-bit output.
    return get_one("kvn_read_Ttl", index, state, &InstrumentsCore::Read_TTL);
}

KVN_API kvn_ERROR_CODE kvn_trigger_Ttl(uint32_t index) {
    // Nothing is returned besides the result code: success says that the core call came back
    // without a failure, not how the line reacted.
    return kvn::api::exported_call(
        "kvn_trigger_Ttl",
        [&] { return kvn::api::on_core([&](InstrumentsCore& core) { core.Trigger_TTL(index); }); },
        index);
}

}  // extern "C"
