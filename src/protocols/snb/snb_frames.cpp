/*
 * Translates between raw 64-byte reports and plain structs, in both directions. The report
 * decoders check length and kind first and return nothing on a mismatch, which is what makes the
 * fixed offsets after the check valid. The encoders start from a zeroed report and mask narrow
 * fields so that they cannot spill into their neighbours. Commands travel as pairs of code and
 * argument, and flow_of turns a channel's raw count into a flow.
 */
#include "protocols/snb/snb_frames.h"

#include <algorithm>

#include "foundation/byte_order.h"

namespace kvn::snb {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kBlockSize = 7;

constexpr uint8_t kPresentBit = 0x80;
constexpr uint16_t kAirBubbleBit = 0x8000;
constexpr uint16_t kTemperatureMask = 0x7FFF;

// Units per microlitre here, units per minute in the next table: volume entry 0 is 1000
// nanolitres, time entry 3 the minute itself.
constexpr double kVolumeFactors[] = {1000.0, 1.0, 0.001, 0.0001, 0.00001, 0.000001};
constexpr double kTimeFactors[] = {60000000.0, 60000.0, 60.0, 1.0, 1.0 / 60.0, 1.0 / 1440.0};

// Channel 7 starts at 8 + 7 * 7 = 57 and ends at byte 63, so eight blocks fill the report exactly.
std::size_t block_offset(std::size_t channel) { return kHeaderSize + kBlockSize * channel; }

// A units byte of 0x99 gives present, time unit 3 and volume unit 1; a temperature word of 0x80D2
// gives an air bubble and 210, that is 21.0 degrees.
ChannelBlock decode_block(const Bytes& report, std::size_t offset) {
    ChannelBlock block;
    const uint8_t units = bytes::at(report, offset);
    block.present = (units & kPresentBit) != 0;
    block.time_unit = static_cast<uint8_t>((units >> 3) & 7);
    block.volume_unit = static_cast<uint8_t>(units & 7);
    block.divisor = bytes::be16_at(report, offset + 1);
    const uint16_t word = bytes::be16_at(report, offset + 3);
    block.air_bubble = (word & kAirBubbleBit) != 0;
    block.temperature = static_cast<uint16_t>(word & kTemperatureMask);
    // The cast restores the sign: 0xFC18 becomes -1000.
    block.raw = static_cast<int16_t>(bytes::be16_at(report, offset + 5));
    return block;
}

void encode_block(const ChannelBlock& block, uint8_t* out) {
    out[0] = static_cast<uint8_t>((block.present ? kPresentBit : 0) | ((block.time_unit & 7) << 3) |
                                  (block.volume_unit & 7));
    bytes::put_be16(out + 1, block.divisor);
    // Without the mask a temperature above 0x7FFF would set the air-bubble bit.
    bytes::put_be16(out + 3, static_cast<uint16_t>((block.air_bubble ? kAirBubbleBit : 0) |
                                                   (block.temperature & kTemperatureMask)));
    bytes::put_be16(out + 5, static_cast<uint16_t>(block.raw));
}

}  // namespace

std::optional<StatusReport> decode_status(const Bytes& report) {
    if (report.size() < kReportSize || report[0] != kStatusReport) {
        return std::nullopt;
    }
    StatusReport status;
    status.status_byte = report[1];
    // Serial before version on this board.
    status.serial = bytes::be16_at(report, 2);
    status.version = bytes::be16_at(report, 4);
    for (std::size_t j = 0; j < kChannelCount; ++j) {
        status.channels[j] = decode_block(report, block_offset(j));
    }
    return status;
}

Bytes encode_status(const StatusReport& status) {
    Bytes report(kReportSize, 0);
    report[0] = kStatusReport;
    report[1] = status.status_byte;
    bytes::put_be16(&report[2], status.serial);
    bytes::put_be16(&report[4], status.version);
    for (std::size_t j = 0; j < kChannelCount; ++j) {
        encode_block(status.channels[j], &report[block_offset(j)]);
    }
    return report;
}

std::optional<ChannelInfo> decode_channel_info(const Bytes& report) {
    if (report.size() < kReportSize || (report[0] & kInfoReplyFlag) == 0) {
        return std::nullopt;
    }
    ChannelInfo info;
    // Three bits can name only channels 0-7, so the result is a valid index into eight channels.
    info.channel = static_cast<uint8_t>(report[0] & 7);
    info.status_byte = report[1];
    info.serial = bytes::be16_at(report, 2);
    info.version = bytes::be16_at(report, 4);
    info.calibration = static_cast<uint8_t>((report[9] >> 4) & 7);
    info.setting = static_cast<uint8_t>((report[10] >> 1) & 7);
    const auto name = report.begin() + static_cast<std::ptrdiff_t>(kNameOffset);
    info.name.assign(name, name + static_cast<std::ptrdiff_t>(kNameLength));
    return info;
}

Bytes encode_channel_info(const ChannelInfo& info) {
    Bytes report(kReportSize, 0);
    report[0] = static_cast<uint8_t>(kInfoReplyFlag | (info.channel & 7));
    report[1] = info.status_byte;
    bytes::put_be16(&report[2], info.serial);
    bytes::put_be16(&report[4], info.version);
    report[9] = static_cast<uint8_t>((info.calibration & 7) << 4);
    report[10] = static_cast<uint8_t>((info.setting & 7) << 1);
    const std::size_t length = std::min(info.name.size(), kNameLength);
    std::copy_n(info.name.begin(), length, report.begin() + static_cast<std::ptrdiff_t>(kNameOffset));
    return report;
}

Bytes command_frame(std::initializer_list<Command> commands) {
    Bytes frame(kReportSize, 0);
    std::size_t position = 0;
    for (const Command& command : commands) {
        // A 33rd command finds no room and is dropped, along with those after it.
        if (position + 1 >= frame.size()) {
            break;
        }
        frame[position] = command.code;
        frame[position + 1] = command.argument;
        position += 2;
    }
    return frame;
}

Bytes info_request(uint8_t channel) { return command_frame({{kInfoRequest, channel}}); }

Bytes calibration_request(uint8_t channel, uint8_t calibration) {
    // Channel 2 with table 5 gives 0x52. The selection goes ahead of the request because the
    // simulator runs commands in order; the other way round the reply would show the old table.
    const auto argument = static_cast<uint8_t>((channel & 7) | ((calibration & 0x0F) << 4));
    return command_frame({{kSetCalibration, argument}, {kInfoRequest, channel}});
}

std::optional<CommandList> decode_commands(const Bytes& frame) {
    // A report id followed by a whole report.
    if (frame.size() <= kReportSize) {
        return std::nullopt;
    }
    CommandList commands;
    // Byte 0 is the report id, so the last pair sits in bytes 63 and 64; a frame of 64 bytes would
    // be one short.
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        commands[i] = Command{frame[1 + 2 * i], frame[2 + 2 * i]};
    }
    return commands;
}

double volume_factor(uint8_t index) { return index < 6 ? kVolumeFactors[index] : 1.0; }
double time_factor(uint8_t index) { return index < 6 ? kTimeFactors[index] : 1.0; }

std::optional<double> flow_of(const ChannelBlock& block) {
    if (block.divisor == 0) {
        return std::nullopt;
    }
    // Raw -1000 with divisor 1000, in microlitres and minutes, gives -1000 / 1000 = -1 ul/min; in
    // nanolitres the scale is 1000 times larger and the flow -0.001.
    const double scale =
        block.divisor * (volume_factor(block.volume_unit) / time_factor(block.time_unit));
    return block.raw / scale;
}

}  // namespace kvn::snb
