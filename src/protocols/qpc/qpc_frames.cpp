/*
 * Packs and unpacks the controller's 8-byte messages and converts between raw counts and mbar. The
 * command builders share one helper that fills the first half of a frame, while the output report
 * decoder reads both halves behind the report id. The report encoder mirrors the decoder, so a
 * simulator and a handle agree on the layout, with words stored high byte first. The functions
 * keep no state between calls.
 */
#include "protocols/qpc/qpc_frames.h"

#include <cmath>

#include "foundation/byte_order.h"

namespace kvn::qpc {
namespace {

constexpr uint8_t kIdentifyCommand = 0x0F;
constexpr uint8_t kRegulationCommand = 0x01;
constexpr uint8_t kQueryCommand = 0x10;
constexpr uint8_t kPurgeCommand = 0xEE;
constexpr uint8_t kChannelBBit = 0x80;

// Bytes 4 to 7 stay zero. The simulator reads them as a second subframe whose first byte, 0,
// matches no address, so it has no effect.
Bytes frame(uint8_t first, uint8_t command, uint16_t value) {
    Bytes f(kFrameLength, 0);
    f[0] = first;
    f[1] = command;
    bytes::put_be16(&f[2], value);
    return f;
}

}  // namespace

std::optional<Report> decode_report(const Bytes& report) {
    if (report.size() < kReportLength) {
        return std::nullopt;
    }
    Report r;
    // Byte 0 packs three fields: 0xA4 gives kind 10, a clear ignore bit and module 2. Bit 0 is not
    // read.
    r.kind = static_cast<uint8_t>(report[0] >> 4);
    r.module = static_cast<uint8_t>((report[0] >> 1) & 0x03);
    r.ignore = (report[0] & 0x08) != 0;
    r.status = bytes::get_be16(&report[1]);
    r.flags = report[3];
    r.value_a = bytes::get_be16(&report[4]);
    r.value_b = bytes::get_be16(&report[6]);
    return r;
}

Bytes encode_report(const Report& report) {
    Bytes r(kReportLength, 0);
    r[0] = static_cast<uint8_t>((report.kind << 4) | (report.ignore ? 0x08 : 0x00) |
                                ((report.module & 0x03) << 1));
    bytes::put_be16(&r[1], report.status);
    r[3] = report.flags;
    bytes::put_be16(&r[4], report.value_a);
    bytes::put_be16(&r[6], report.value_b);
    return r;
}

Bytes identification_query() { return frame(kSystemAddress, kIdentifyCommand, 0); }

Bytes word_query(uint8_t module, Word word) {
    // Module 2 asked for its zero word gives first byte 0xA4 and command 0x15.
    return frame(static_cast<uint8_t>(kModuleAddress + 2 * (module & 0x03)),
                 static_cast<uint8_t>(kQueryCommand | static_cast<uint8_t>(word)), 0);
}

Bytes regulation_frame(bool on) {
    return frame(kSystemAddress, kRegulationCommand, on ? kSwitchOn : kSwitchOff);
}

Bytes purge_frame(bool on) { return frame(kModuleAddress, kPurgeCommand, on ? kSwitchOn : kSwitchOff); }

Bytes channel_command(uint8_t slot, ChannelCode code, uint16_t value) {
    // Slots come in pairs per module: the upper bits pick the module address and bit 0 picks
    // channel B. A set point for slot 5 goes to 0xA4 with command 0x85.
    const auto first = static_cast<uint8_t>(kModuleAddress | (slot & 0x0E));
    const auto command =
        static_cast<uint8_t>(static_cast<uint8_t>(code) | ((slot & 0x01) != 0 ? kChannelBBit : 0));
    return frame(first, command, value);
}

std::optional<std::array<Subframe, 2>> decode_output_report(const Bytes& report) {
    // The report id takes index 0, so the halves start at 1 and 5 and index 8 is read; 8 bytes are
    // one too few.
    if (report.size() <= kFrameLength) {
        return std::nullopt;
    }
    std::array<Subframe, 2> halves;
    for (std::size_t i = 0; i < halves.size(); ++i) {
        const uint8_t* p = &report[1 + 4 * i];
        halves[i] = Subframe{p[0], p[1], bytes::get_be16(p + 2)};
    }
    return halves;
}

std::optional<double> unit_factor(uint8_t code) {
    switch (code) {
        case 1:
            return 2.4908;
        case 2:
            return 68.946;
        default:
            return std::nullopt;
    }
}

std::optional<double> full_scale_mbar(uint16_t range) {
    const auto factor = unit_factor(unit_code(range));
    const uint16_t units = full_scale_units(range);
    if (!factor || units == 0) {
        return std::nullopt;
    }
    return units * *factor;
}

// With a full scale of 344.73 mbar, zero 400 and 3800 counts, raw 2300 is 1900 counts above zero
// and gives 172.365 mbar. A raw value below the zero gives a negative pressure.
double raw_to_mbar(double full_scale_mbar, uint16_t raw, uint16_t zero, uint16_t full_scale_raw) {
    const int difference = static_cast<int>(raw) - static_cast<int>(zero);
    return full_scale_mbar * difference / full_scale_raw;
}

uint16_t mbar_to_raw(double mbar, double full_scale_mbar, uint16_t full_scale_raw, uint16_t zero) {
    return clamp_raw(mbar / full_scale_mbar * full_scale_raw + zero);
}

uint16_t clamp_raw(double raw) {
    if (!(raw > 0.0)) {
        return 0;  // also NaN
    }
    if (raw >= 65535.0) {
        return 65535;
    }
    // The two checks must come first, since converting a double that does not fit into uint16_t is
    // undefined behaviour.
    return static_cast<uint16_t>(std::trunc(raw));
}

}  // namespace kvn::qpc
