// Wire layouts of the valve/switch box: the 64-byte status report, the
// two-byte switch commands and the command report that carries them. Written
// once here and shared by the handle and the simulated box.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/device.h"

namespace kvn {

// One rotary switch as a status report describes it.
struct RotSwitchData {
    uint8_t present = 0;
    uint8_t flag6 = 0;
    uint8_t error = 0;
    uint8_t type = 0;  // 1: 10 positions, 2: 6 positions, 3: 2 positions
    uint8_t low_bits = 0;
    uint8_t high_nibble = 0;
    uint8_t moving = 0;
    uint8_t position = 0;
};

// One two-position switch as a status report describes it.
struct TwoSwitchData {
    uint8_t present = 0;
    uint8_t flag6 = 0;
    uint8_t usable = 0;
    uint8_t type = 0;
    uint8_t low_bits = 0;
    uint8_t state = 0;
    uint8_t aux6 = 0;
};

bool operator==(const RotSwitchData& a, const RotSwitchData& b);
bool operator==(const TwoSwitchData& a, const TwoSwitchData& b);
inline bool operator!=(const RotSwitchData& a, const RotSwitchData& b) { return !(a == b); }
inline bool operator!=(const TwoSwitchData& a, const TwoSwitchData& b) { return !(a == b); }

namespace qvs {

inline constexpr std::size_t kReportLength = 64;
inline constexpr std::size_t kRotarySwitchCount = 4;
inline constexpr std::size_t kTwoSwitchCount = 16;
inline constexpr uint8_t kStatusMarker = 0x5A;
inline constexpr uint8_t kRotaryCommand = 0x10;     // + mode
inline constexpr uint8_t kTwoSwitchCommand = 0x18;
inline constexpr uint8_t kTwoSwitchCommandBit = 0x08;
// The widest values the record fields that reach the wire can hold.
inline constexpr uint8_t kMaxTypeCode = 7;
inline constexpr uint8_t kMaxPositionField = 15;
inline constexpr uint8_t kMaxModeField = 3;

using RotaryArray = std::array<RotSwitchData, kRotarySwitchCount>;
using TwoSwitchArray = std::array<TwoSwitchData, kTwoSwitchCount>;

// A rotary switch is usable when present and not in error; a two-position
// switch when present and flagged usable.
bool is_connected(const RotSwitchData& rotary);
bool is_connected(const TwoSwitchData& two_switch);

struct StatusReport {
    uint8_t status = 0;
    uint16_t serial = 0;
    uint16_t version = 0;
    RotaryArray rotary{};
    TwoSwitchArray two_switch{};
};

// Empty for anything that is not a status report: shorter than 64 bytes or
// not starting with the marker.
std::optional<StatusReport> decode_status_report(const Bytes& report);
// Exactly 64 bytes; record fields wider than their bit fields are masked.
Bytes encode_status_report(const StatusReport& status);

struct SwitchCommand {
    uint8_t code = 0;
    uint8_t argument = 0;
};

// [0x10 + mode, switch * 16 + position]; the caller has checked the values.
SwitchCommand rotary_command(uint8_t index, uint8_t position, uint8_t mode);
// [0x18, switch * 16 + state]
SwitchCommand two_switch_command(uint8_t index, uint8_t state);

inline constexpr std::size_t kCommandsPerReport = kReportLength / 2;

// The commands one after another, zero-padded to 64 bytes; only the first
// 32 fit.
Bytes encode_command_report(const std::vector<SwitchCommand>& commands);

// The 32 (command, argument) pairs of a written frame (report id first).
// Empty for a frame of 64 bytes or fewer, which carries no full report.
std::optional<std::array<SwitchCommand, kCommandsPerReport>> decode_command_frame(
    const Bytes& frame);

// Single-switch commands held until the next status report.
struct RotaryMove {
    uint8_t position = 0;
    uint8_t mode = 0;
};

class PendingCommands {
public:
    void set_rotary(std::size_t index, RotaryMove move) { rotary_.at(index) = move; }
    void set_two_switch(std::size_t index, uint8_t state) { two_switch_.at(index) = state; }

    // The reply to one status report: every pending two-position command, or,
    // only when none is pending, every pending rotary one; what it carries is
    // no longer pending. Empty when nothing is pending.
    std::optional<Bytes> take_reply();

private:
    std::array<std::optional<RotaryMove>, kRotarySwitchCount> rotary_{};
    std::array<std::optional<uint8_t>, kTwoSwitchCount> two_switch_{};
};

}  // namespace qvs
}  // namespace kvn
