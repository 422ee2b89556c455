// Output frames of the modular chain: 64 bytes made of up to eight 8-byte
// sub-commands. Module commands carry the module kind in byte 1 and the slot
// plus 1 in byte 2.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "foundation/device.h"

namespace kvn::tessel {

constexpr std::size_t kFrameSize = 64;
constexpr std::size_t kSubCommandSize = 8;
constexpr std::size_t kSubCommandsPerFrame = kFrameSize / kSubCommandSize;
constexpr std::size_t kSlotCount = 10;
constexpr std::size_t kSetPointLength = 5;

using SubCommand = std::array<uint8_t, kSubCommandSize>;

// Sub-command codes (byte 0).
namespace code {
constexpr uint8_t kInfoQuery = 0xA0;  // A0 00 head unit, A0 m+1 module
constexpr uint8_t kTtlMode = 0xA1;
constexpr uint8_t kTtlTrigger = 0xA2;
constexpr uint8_t kHeadPower = 0xA3;
constexpr uint8_t kDigitalOutput0 = 0xA5;  // A6 for output 1
constexpr uint8_t kAltStatusQuery = 0xC0;
// Module commands (byte 1 names the module kind).
constexpr uint8_t kSetPoint = 0x80;  // pressure module
constexpr uint8_t kStopRegulation = 0x81;
constexpr uint8_t kCalibrate = 0x82;
constexpr uint8_t kPressureMode = 0x83;
constexpr uint8_t kCalibrationTable = 0x84;
constexpr uint8_t kOnOffValve0 = 0x90;  // 91 for valve 1
constexpr uint8_t kPropValve0 = 0x92;
constexpr uint8_t kPropValve1 = 0x94;
constexpr uint8_t kBypass = 0xF0;
constexpr uint8_t kRvoSingle = 0x80;  // electro-valve module
constexpr uint8_t kRvoMasked = 0x81;
constexpr uint8_t kRvoToggle = 0x82;
constexpr uint8_t kSwvxRotary = 0x80;  // valve module
constexpr uint8_t kSwvxTwoWay = 0x81;
}  // namespace code

// Module kinds (byte 1 of module commands).
constexpr uint8_t kFlowVxKind = 1;
constexpr uint8_t kRvoKind = 3;
constexpr uint8_t kSwitchVxKind = 4;

// Concatenates sub-commands, zero-padded or cut to 64 bytes.
Bytes make_frame(std::initializer_list<SubCommand> sub_commands);
Bytes make_frame(const SubCommand& sub_command);

// Head-unit sub-commands.
SubCommand head_info_query();
SubCommand module_info_query(uint8_t slot);
SubCommand ttl_mode_command(uint8_t line, uint8_t mode);
SubCommand ttl_trigger_command(uint8_t line);
SubCommand head_power_command(uint8_t power);
SubCommand digital_output_command(uint8_t line, uint8_t value);
SubCommand alternate_status_query();

// Pressure-module sub-commands.
using SetPointText = std::array<char, kSetPointLength>;
SubCommand set_point_command(uint8_t slot, const SetPointText& text);
SubCommand stop_regulation_command(uint8_t slot);
SubCommand calibrate_command(uint8_t slot);
SubCommand pressure_mode_command(uint8_t slot, uint8_t mode);
SubCommand calibration_table_command(uint8_t slot, uint8_t table);
SubCommand on_off_valve_command(uint8_t slot, uint8_t valve, uint8_t state);
SubCommand prop_valve_command(uint8_t slot, uint8_t valve, uint16_t opening);
SubCommand bypass_command(uint8_t slot, bool open);

// Electro-valve and valve module sub-commands.
SubCommand rvo_valve_command(uint8_t slot, uint8_t valve, uint8_t state);
SubCommand rvo_all_command(uint8_t slot, bool on);
SubCommand swvx_rotary_command(uint8_t slot, uint8_t valve, uint8_t position, uint8_t direction);
SubCommand swvx_two_way_command(uint8_t slot, uint8_t valve, uint8_t position);

// The five characters a set point travels as: fixed notation with six
// decimals, cut after five characters, whatever the process locale. Empty
// when the value is not finite or its integer part does not fit five
// characters (cutting it would send another number).
std::optional<SetPointText> format_set_point(double value);
// Reads a set point text as the module does (up to five characters, a NUL
// ends it early); empty when it holds no finite number.
std::optional<double> parse_set_point(std::string_view text);

// The proportional-valve opening of a fraction: clamped to [0, 1] (NaN as 0),
// times 65535, truncated.
uint16_t valve_opening(double fraction);

}  // namespace kvn::tessel
