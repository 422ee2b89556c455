// Wire layouts of the flow-sensor board: its 64-byte status report and
// channel-information reply, and its output reports of two-byte commands.
// Written once here for the handle and the simulator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "foundation/device.h"

namespace kvn::snb {

constexpr std::size_t kReportSize = 64;
constexpr std::size_t kChannelCount = 8;
constexpr std::size_t kCommandCount = kReportSize / 2;
constexpr std::size_t kNameOffset = 24;
constexpr std::size_t kNameLength = 32;

// A whole report, as read_USB and write_USB exchange it.
using Report = std::array<uint8_t, kReportSize>;

constexpr uint8_t kStatusReport = 0x5A;
// Command 0x80 asks for a channel's information; a report whose first byte
// has bit 7 set is the answer.
constexpr uint8_t kInfoRequest = 0x80;
constexpr uint8_t kInfoReplyFlag = 0x80;
constexpr uint8_t kSetCalibration = 0xA0;
constexpr uint8_t kStoreSetting = 0xB0;

// The calibration field of the 0xA0 command is four bits wide.
constexpr int kMaxCalibrationCommand = 15;

// One channel's seven bytes in the status report.
struct ChannelBlock {
    bool present = false;
    uint8_t time_unit = 0;    // 3 bits
    uint8_t volume_unit = 0;  // 3 bits
    uint16_t divisor = 0;
    bool air_bubble = false;
    uint16_t temperature = 0;  // 15 bits, tenths of a degree Celsius
    int16_t raw = 0;
};

struct StatusReport {
    uint8_t status_byte = 0;
    uint16_t serial = 0;
    uint16_t version = 0;
    std::array<ChannelBlock, kChannelCount> channels{};
};

struct ChannelInfo {
    uint8_t channel = 0;  // 3 bits
    // Bytes 1-5 of the reply are not decoded; the simulator fills them as in
    // its status report.
    uint8_t status_byte = 0;
    uint16_t serial = 0;
    uint16_t version = 0;
    uint8_t calibration = 0;  // 3 bits
    uint8_t setting = 0;      // 3 bits
    std::string name;         // kNameLength bytes, padding kept
};

struct Command {
    uint8_t code = 0;
    uint8_t argument = 0;
};
using CommandList = std::array<Command, kCommandCount>;

// Empty unless the report is at least kReportSize long and of that kind.
std::optional<StatusReport> decode_status(const Bytes& report);
std::optional<ChannelInfo> decode_channel_info(const Bytes& report);
Bytes encode_status(const StatusReport& status);
// The name is cut to kNameLength bytes and zero-padded.
Bytes encode_channel_info(const ChannelInfo& info);

// An output report (without report id): the commands, zero-padded.
Bytes command_frame(std::initializer_list<Command> commands);
Bytes info_request(uint8_t channel);
// Selects a calibration table and asks for the channel's information, so
// that the new table is reported back. calibration must fit four bits.
Bytes calibration_request(uint8_t channel, uint8_t calibration);
// The command pairs of a written frame (report id first); empty when the
// frame holds no whole report.
std::optional<CommandList> decode_commands(const Bytes& frame);

// Unit factors of the channel block; indexes 6 and 7 use 1.0.
double volume_factor(uint8_t index);
double time_factor(uint8_t index);
// The block's flow in ul/min; empty when its divisor is 0.
std::optional<double> flow_of(const ChannelBlock& block);

}  // namespace kvn::snb
