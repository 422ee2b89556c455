/*
 * Translates between raw byte reports and the records of the valve/switch box, in both directions.
 * Status reports are decoded for the handle and encoded for the simulated box; command reports go
 * the opposite way. The encode and decode functions of a record mirror each other bit for bit and
 * must be changed together. PendingCommands sits on top: it collects single-switch commands and
 * turns them into one command report when asked for a reply.
 */
#include "protocols/qvs/qvs_frames.h"

#include "foundation/byte_order.h"

namespace kvn {

bool operator==(const RotSwitchData& a, const RotSwitchData& b) {
    return a.present == b.present && a.flag6 == b.flag6 && a.error == b.error &&
           a.type == b.type && a.low_bits == b.low_bits && a.high_nibble == b.high_nibble &&
           a.moving == b.moving && a.position == b.position;
}

bool operator==(const TwoSwitchData& a, const TwoSwitchData& b) {
    return a.present == b.present && a.flag6 == b.flag6 && a.usable == b.usable &&
           a.type == b.type && a.low_bits == b.low_bits && a.state == b.state &&
           a.aux6 == b.aux6;
}

namespace qvs {

namespace {

// Four rotary blocks of 4 bytes fill bytes 8 to 23, and sixteen two-position blocks of 2 bytes
// fill 24 to 55. Changing a count or block length moves the blocks behind it.
constexpr std::size_t kRotaryOffset = 8;
constexpr std::size_t kRotaryBlockLength = 4;
constexpr std::size_t kTwoSwitchOffset = 24;
constexpr std::size_t kTwoSwitchBlockLength = 2;

uint8_t bit(uint8_t byte, unsigned n) { return static_cast<uint8_t>((byte >> n) & 1u); }
// Only the lowest bit of value counts, so a field holding 2 is encoded as 0.
uint8_t flag(uint8_t value, unsigned n) { return static_cast<uint8_t>((value & 1u) << n); }

// Bytes 0x81 0x80 0x03 give a present switch of type 1 that is moving, with position 3. Bits 4 and
// 5 of the first byte, bit 6 of the second and the whole fourth byte are not kept.
RotSwitchData decode_rotary(const Bytes& report, std::size_t at) {
    const uint8_t b0 = bytes::at(report, at);
    const uint8_t b1 = bytes::at(report, at + 1);
    const uint8_t b2 = bytes::at(report, at + 2);
    RotSwitchData r;
    r.present = bit(b0, 7);
    r.flag6 = bit(b0, 6);
    r.error = bit(b0, 3);
    r.type = static_cast<uint8_t>(b0 & 0x07);
    r.moving = bit(b1, 7);
    r.low_bits = static_cast<uint8_t>(b1 & 0x3F);
    r.high_nibble = static_cast<uint8_t>(b2 >> 4);
    r.position = static_cast<uint8_t>(b2 & 0x0F);
    return r;
}

// out must have room for four bytes. The masks keep a wide value from spilling into its
// neighbours, but they change it: type 9 goes out as 1.
void encode_rotary(const RotSwitchData& r, uint8_t* out) {
    out[0] = static_cast<uint8_t>(flag(r.present, 7) | flag(r.flag6, 6) | flag(r.error, 3) |
                                  (r.type & 0x07));
    out[1] = static_cast<uint8_t>(flag(r.moving, 7) | (r.low_bits & 0x3F));
    out[2] = static_cast<uint8_t>(((r.high_nibble & 0x0F) << 4) | (r.position & 0x0F));
    out[3] = 0;
}

TwoSwitchData decode_two_switch(const Bytes& report, std::size_t at) {
    const uint8_t b0 = bytes::at(report, at);
    const uint8_t b1 = bytes::at(report, at + 1);
    TwoSwitchData t;
    t.present = bit(b0, 7);
    t.flag6 = bit(b0, 6);
    // Bit 3 has the opposite sense to the rotary block: set means usable here and error there.
    t.usable = bit(b0, 3);
    t.type = static_cast<uint8_t>(b0 & 0x07);
    t.state = bit(b1, 7);
    t.aux6 = bit(b1, 6);
    t.low_bits = static_cast<uint8_t>(b1 & 0x3F);
    return t;
}

void encode_two_switch(const TwoSwitchData& t, uint8_t* out) {
    out[0] = static_cast<uint8_t>(flag(t.present, 7) | flag(t.flag6, 6) | flag(t.usable, 3) |
                                  (t.type & 0x07));
    out[1] = static_cast<uint8_t>(flag(t.state, 7) | flag(t.aux6, 6) | (t.low_bits & 0x3F));
}

}  // namespace

bool is_connected(const RotSwitchData& rotary) {
    return rotary.present != 0 && rotary.error == 0;
}

bool is_connected(const TwoSwitchData& two_switch) {
    return two_switch.present != 0 && two_switch.usable == 1;
}

std::optional<StatusReport> decode_status_report(const Bytes& report) {
    // The length is tested first, so an empty report never reaches report[0]. Longer reports are
    // accepted and their tail is ignored.
    if (report.size() < kReportLength || report[0] != kStatusMarker) {
        return std::nullopt;
    }
    StatusReport status;
    status.status = report[1];
    status.serial = bytes::be16_at(report, 2);
    status.version = bytes::be16_at(report, 4);
    for (std::size_t i = 0; i < kRotarySwitchCount; ++i) {
        // Rotary switch 2 starts at byte 8 + 2 * 4 = 16.
        status.rotary[i] = decode_rotary(report, kRotaryOffset + i * kRotaryBlockLength);
    }
    for (std::size_t k = 0; k < kTwoSwitchCount; ++k) {
        status.two_switch[k] =
            decode_two_switch(report, kTwoSwitchOffset + k * kTwoSwitchBlockLength);
    }
    return status;
}

Bytes encode_status_report(const StatusReport& status) {
    Bytes report(kReportLength, 0);
    report[0] = kStatusMarker;
    report[1] = status.status;
    bytes::put_be16(&report[2], status.serial);
    bytes::put_be16(&report[4], status.version);
    for (std::size_t i = 0; i < kRotarySwitchCount; ++i) {
        encode_rotary(status.rotary[i], &report[kRotaryOffset + i * kRotaryBlockLength]);
    }
    for (std::size_t k = 0; k < kTwoSwitchCount; ++k) {
        encode_two_switch(status.two_switch[k],
                          &report[kTwoSwitchOffset + k * kTwoSwitchBlockLength]);
    }
    return report;
}

// Mode 1 with switch 2 and position 5 gives 0x11 0x25. Masking the mode keeps the code within 0x10
// to 0x13, so it never gains the bit that marks a two-position command.
SwitchCommand rotary_command(uint8_t index, uint8_t position, uint8_t mode) {
    return {static_cast<uint8_t>(kRotaryCommand + (mode & kMaxModeField)),
            static_cast<uint8_t>(((index & 0x0F) << 4) | (position & kMaxPositionField))};
}

// Switch 15 with state 1 gives the argument 0xF1.
SwitchCommand two_switch_command(uint8_t index, uint8_t state) {
    return {kTwoSwitchCommand, static_cast<uint8_t>(((index & 0x0F) << 4) | (state & 0x0F))};
}

Bytes encode_command_report(const std::vector<SwitchCommand>& commands) {
    // The unused pairs stay zero, and a code of 0 is skipped by the simulated box.
    Bytes report(kReportLength, 0);
    std::size_t at = 0;
    for (const SwitchCommand& command : commands) {
        if (at + 2 > report.size()) {
            break;
        }
        report[at++] = command.code;
        report[at++] = command.argument;
    }
    return report;
}

std::optional<std::array<SwitchCommand, kCommandsPerReport>> decode_command_frame(
    const Bytes& frame) {
    // The report id adds one byte, so a full frame has at least 65; the last pair is read from
    // bytes 63 and 64.
    if (frame.size() <= kReportLength) {
        return std::nullopt;
    }
    std::array<SwitchCommand, kCommandsPerReport> commands{};
    for (std::size_t n = 0; n < kCommandsPerReport; ++n) {
        // Byte 0 is the report id.
        commands[n] = {frame[1 + 2 * n], frame[2 + 2 * n]};
    }
    return commands;
}

// At most 16 two-position or 4 rotary commands are collected, well under the 32 a report holds, so
// no command is cleared without being sent. With both kinds pending, the first call returns the
// two-position ones and the next call the rotary ones, unless new two-position commands came in
// between. There is no lock here; the handle calls this under its own mutex.
std::optional<Bytes> PendingCommands::take_reply() {
    std::vector<SwitchCommand> commands;
    for (std::size_t k = 0; k < kTwoSwitchCount; ++k) {
        if (two_switch_[k]) {
            commands.push_back(two_switch_command(static_cast<uint8_t>(k), *two_switch_[k]));
            two_switch_[k].reset();
        }
    }
    // Rotary moves wait while a two-position command goes out.
    if (commands.empty()) {
        for (std::size_t i = 0; i < kRotarySwitchCount; ++i) {
            if (rotary_[i]) {
                commands.push_back(rotary_command(static_cast<uint8_t>(i), rotary_[i]->position,
                                                  rotary_[i]->mode));
                rotary_[i].reset();
            }
        }
    }
    if (commands.empty()) {
        return std::nullopt;
    }
    return encode_command_report(commands);
}

}  // namespace qvs
}  // namespace kvn
