/*
 * Turns typed requests into the bytes the chain reads, and converts the numeric arguments that
 * need care: set points and valve openings. Each builder starts from a zeroed 8-byte sub-command
 * made by sub(), module commands going through module_command() for their three leading bytes, and
 * make_frame() packs the results into one frame. Nothing here keeps state or checks slot, line or
 * valve numbers, so callers must bound them first.
 */
#include "protocols/tessel/tessel_frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kvn::tessel {
namespace {

// Bytes not given stay zero, and a list longer than eight is cut instead of running past the
// array.
SubCommand sub(std::initializer_list<uint8_t> bytes) {
    SubCommand s{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), s.size()), s.begin());
    return s;
}

// Slot 0 travels as 1 and slot 9 as 10, which leaves 0 free to mean the head unit in an info
// query.
uint8_t wire_slot(uint8_t slot) { return static_cast<uint8_t>(slot + 1u); }

// The kind byte separates modules that share codes: 0x80 is a set point for kind 1, a single
// electro-valve for kind 3 and a rotary valve for kind 4. Three leading bytes leave room for five
// arguments; further ones would be cut.
SubCommand module_command(uint8_t op, uint8_t kind, uint8_t slot,
                          std::initializer_list<uint8_t> args = {}) {
    SubCommand s = sub({op, kind, wire_slot(slot)});
    std::copy_n(args.begin(), std::min<std::size_t>(args.size(), s.size() - 3), s.begin() + 3);
    return s;
}

}  // namespace

Bytes make_frame(std::initializer_list<SubCommand> sub_commands) {
    Bytes frame;
    frame.reserve(kFrameSize);
    for (const SubCommand& s : sub_commands) {
        // A ninth sub-command and any after it are dropped without an error.
        if (frame.size() >= kFrameSize) {
            break;
        }
        frame.insert(frame.end(), s.begin(), s.end());
    }
    frame.resize(kFrameSize, 0);
    return frame;
}

// The braces pick the initializer_list overload; without them this would call itself forever.
Bytes make_frame(const SubCommand& sub_command) { return make_frame({sub_command}); }

SubCommand head_info_query() { return sub({code::kInfoQuery, 0x00}); }
// The slot sits in byte 1 here, because an info query carries no kind byte.
SubCommand module_info_query(uint8_t slot) { return sub({code::kInfoQuery, wire_slot(slot)}); }
SubCommand ttl_mode_command(uint8_t line, uint8_t mode) {
    return sub({code::kTtlMode, line, mode});
}
SubCommand ttl_trigger_command(uint8_t line) { return sub({code::kTtlTrigger, line}); }
SubCommand head_power_command(uint8_t power) { return sub({code::kHeadPower, power}); }
// The line is added to the code itself, so it must be 0 or 1; a larger one would form a different
// command.
SubCommand digital_output_command(uint8_t line, uint8_t value) {
    return sub({static_cast<uint8_t>(code::kDigitalOutput0 + line), value});
}
SubCommand alternate_status_query() { return sub({code::kAltStatusQuery}); }

SubCommand set_point_command(uint8_t slot, const SetPointText& text) {
    SubCommand s = module_command(code::kSetPoint, kFlowVxKind, slot);
    // The five characters fill bytes 3 to 7 exactly, with no terminator.
    std::transform(text.begin(), text.end(), s.begin() + 3,
                   [](char c) { return static_cast<uint8_t>(c); });
    return s;
}
SubCommand stop_regulation_command(uint8_t slot) {
    return module_command(code::kStopRegulation, kFlowVxKind, slot);
}
SubCommand calibrate_command(uint8_t slot) {
    return module_command(code::kCalibrate, kFlowVxKind, slot);
}
SubCommand pressure_mode_command(uint8_t slot, uint8_t mode) {
    return module_command(code::kPressureMode, kFlowVxKind, slot, {mode});
}
SubCommand calibration_table_command(uint8_t slot, uint8_t table) {
    return module_command(code::kCalibrationTable, kFlowVxKind, slot, {table});
}
// The valve must be 0 or 1: 2 would give 0x92, the code of proportional valve 0.
SubCommand on_off_valve_command(uint8_t slot, uint8_t valve, uint8_t state) {
    return module_command(static_cast<uint8_t>(code::kOnOffValve0 + valve), kFlowVxKind, slot,
                          {state});
}
SubCommand prop_valve_command(uint8_t slot, uint8_t valve, uint16_t opening) {
    const uint8_t op = valve == 0 ? code::kPropValve0 : code::kPropValve1;
    // High byte first: an opening of 32767 travels as 0x7F, 0xFF.
    return module_command(op, kFlowVxKind, slot,
                          {static_cast<uint8_t>(opening >> 8), static_cast<uint8_t>(opening)});
}
// The state is sent as the character '0' or '1', not as the number that the on/off valves take.
SubCommand bypass_command(uint8_t slot, bool open) {
    return module_command(code::kBypass, kFlowVxKind, slot,
                          {static_cast<uint8_t>(open ? '1' : '0')});
}

SubCommand rvo_valve_command(uint8_t slot, uint8_t valve, uint8_t state) {
    return module_command(code::kRvoSingle, kRvoKind, slot, {valve, state});
}
SubCommand rvo_all_command(uint8_t slot, bool on) {
    return module_command(code::kRvoMasked, kRvoKind, slot,
                          {0x00, 0xFF, static_cast<uint8_t>(on ? 0xFF : 0x00)});
}
SubCommand swvx_rotary_command(uint8_t slot, uint8_t valve, uint8_t position, uint8_t direction) {
    return module_command(code::kSwvxRotary, kSwitchVxKind, slot, {valve, position, direction});
}
SubCommand swvx_two_way_command(uint8_t slot, uint8_t valve, uint8_t position) {
    return module_command(code::kSwvxTwoWay, kSwitchVxKind, slot, {valve, position});
}

std::optional<SetPointText> format_set_point(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Wide enough for any finite double in fixed notation with six decimals.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) {
        return std::nullopt;
    }
    // Only digits and sign before the point count: 12.3456 becomes "12.34" and 12345.6 becomes
    // "12345", while 123456 has six and is refused.
    const char* point = std::find(buffer, result.ptr, '.');
    if (point - buffer > static_cast<std::ptrdiff_t>(kSetPointLength)) {
        return std::nullopt;
    }
    SetPointText text{};
    std::copy_n(buffer, kSetPointLength, text.begin());
    return text;
}

std::optional<double> parse_set_point(std::string_view text) {
    text = text.substr(0, std::min(text.size(), kSetPointLength));
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // from_chars does not accept a leading plus sign, so it is skipped by hand.
    if (text[start] == '+') {
        ++start;
    }
    double value = 0.0;
    const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", hence the second test. Characters after a valid
    // number are ignored.
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

uint16_t valve_opening(double fraction) {
    if (!(fraction > 0.0)) {
        return 0;  // NaN as well
    }
    // Capping before the multiplication keeps the cast in range; 0.5 gives 32767.5, truncated to
    // 32767.
    return static_cast<uint16_t>(std::min(fraction, 1.0) * 65535.0);
}

}  // namespace kvn::tessel
