// Wire layouts of the pressure controller, written once for the handle and
// its simulator: the 8-byte input report, the 8-byte command frames and the
// conversions between raw words and mbar.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/device.h"

namespace kvn::qpc {

constexpr std::size_t kReportLength = 8;
constexpr std::size_t kFrameLength = 8;
constexpr std::size_t kModuleCount = 4;
constexpr std::size_t kChannelCount = 8;

// Kind of an input report (bits 4-7 of byte 0). The data kinds double as the
// low nibble of the query that asks for them.
enum class ReportKind : uint8_t {
    ModuleAbsent = 0,
    Range = 1,
    FullScale = 2,
    Zero = 5,
    Measurement = 10,
    Identification = 15,
};

// First byte of a frame: the controller itself, or module m at 0xA0 + 2m
// (0xA0 to 0xAF on the wire).
constexpr uint8_t kSystemAddress = 0x70;
constexpr uint8_t kModuleAddress = 0xA0;
constexpr uint8_t kModuleAddressLast = 0xAF;
// Value words of the on/off commands (regulation, purge).
constexpr uint16_t kSwitchOn = 0x00FF;
constexpr uint16_t kSwitchOff = 0x0000;

// Bits of the flags byte.
constexpr uint8_t kFlagRunning = 0x02;
constexpr uint8_t kFlagNeedsRearm = 0x04;
constexpr uint8_t kFlagInletTooHigh = 0x08;
constexpr uint8_t kFlagPurge = 0x10;  // kept by the simulator only

struct Report {
    uint8_t kind = 0;      // a ReportKind value, or any other nibble
    uint8_t module = 0;    // 0-3
    bool ignore = false;   // the controller marks a report as not to be used
    uint16_t status = 0;   // channel status word
    uint8_t flags = 0;
    uint16_t value_a = 0;  // channel A, or the first value
    uint16_t value_b = 0;  // channel B, or the second value
};

// Empty when the report is shorter than 8 bytes; bytes past 8 are not used.
std::optional<Report> decode_report(const Bytes& report);
Bytes encode_report(const Report& report);

// The words a query can ask for.
enum class Word : uint8_t { Range = 1, FullScale = 2, Zero = 5 };

enum class ChannelCode : uint8_t { SetPoint = 0x05, Alpha = 0x0A, Manual = 0x0F, Zero = 0x35 };

// Library-to-controller frames, 8 bytes without the report id.
Bytes identification_query();
Bytes word_query(uint8_t module, Word word);
Bytes regulation_frame(bool on);
Bytes purge_frame(bool on);
Bytes channel_command(uint8_t slot, ChannelCode code, uint16_t value);

// One 4-byte half of a command frame.
struct Subframe {
    uint8_t first = 0;
    uint8_t command = 0;
    uint16_t value = 0;
};

// The two subframes of an output report as written (report id first); empty
// when the report holds 8 bytes or fewer.
std::optional<std::array<Subframe, 2>> decode_output_report(const Bytes& report);

// Range word: bits 12-15 unit code, bits 0-11 full scale in that unit.
constexpr uint8_t unit_code(uint16_t range) { return static_cast<uint8_t>(range >> 12); }
constexpr uint16_t full_scale_units(uint16_t range) { return range & 0x0FFF; }
// A channel exists when its range word names a unit.
constexpr bool channel_exists(uint16_t range) { return range > 0x0FFF; }

// mbar per unit of the range word's unit code; empty for unknown codes.
std::optional<double> unit_factor(uint8_t code);
// Full scale of a range word in mbar; empty when it has no unit factor or a
// zero full scale, so that no conversion divides by zero or gives NaN.
std::optional<double> full_scale_mbar(uint16_t range);

// Pressure of a raw value; the words are subtracted as signed numbers.
// full_scale_raw must not be 0.
double raw_to_mbar(double full_scale_mbar, uint16_t raw, uint16_t zero, uint16_t full_scale_raw);
// Raw value of a pressure, truncated toward zero and clamped into 0..65535
// (a value below the zero never wraps to the top). full_scale_mbar must be
// positive and mbar finite.
uint16_t mbar_to_raw(double mbar, double full_scale_mbar, uint16_t full_scale_raw, uint16_t zero);
// Truncates toward zero and clamps into 0..65535; NaN gives 0.
uint16_t clamp_raw(double raw);

}  // namespace kvn::qpc
