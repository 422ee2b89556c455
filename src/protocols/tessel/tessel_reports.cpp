/*
 * Translates between raw 64-byte input reports and plain structs, with decoders and encoders
 * sharing the same offsets. make_report sizes and zeroes each buffer, so the writers that follow
 * can store by index and leave unused bytes at zero. The five slot bytes travel separately as
 * SlotBytes, and the caller supplies their meaning: the module kind picks the function, and for a
 * pressure module a FlowVxLayout picks the bit layout. No state is kept between calls.
 */
#include "protocols/tessel/tessel_reports.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"
#include "protocols/tessel/flowvx_data.h"

namespace kvn::tessel {
namespace {

using bytes::at;
using bytes::be16_at;

constexpr uint8_t kPressureLowMask = 0xFC;  // s2 bits 2-7 belong to the pressure word
constexpr uint8_t kAirBubbleBit = 0x02;     // intermediate firmware, in s2
constexpr uint8_t kCalibrationCodeMask = 0x03;
constexpr uint8_t kAltTableStatusBit = 0x40;

uint16_t as_word(int16_t v) { return static_cast<uint16_t>(v); }

uint8_t high(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t low(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

uint16_t word(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }

// The calibration field sits at the bottom of the flow word: one bit wide with a plus code, three
// without. The flow value gives up the same bits, so it moves in steps of 2 or 8.
uint8_t intermediate_calibration_mask(bool plus_code) { return plus_code ? 0x01 : 0x07; }

float be_float_at(const Bytes& v, std::size_t i) {
    const uint8_t b[4] = {at(v, i), at(v, i + 1), at(v, i + 2), at(v, i + 3)};
    return bytes::get_be_float(b);
}

// The report must reach at least to byte i + 1, since both bytes are stored through a raw pointer.
void put16(Bytes& report, std::size_t i, uint16_t value) { bytes::put_be16(&report[i], value); }

}  // namespace

Bytes make_report(uint8_t kind, uint8_t counter) {
    Bytes report(kReportSize, 0);
    report[0] = kind;
    report[kCounterByte] = counter;
    return report;
}

StatusHeader decode_status_header(const Bytes& report) {
    StatusHeader h;
    h.counter = at(report, kCounterByte);
    h.flags = at(report, kFlagsByte);
    h.module_count = at(report, kModuleCountByte);
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        h.types[m] = at(report, kTypeBytes + m);
    }
    return h;
}

SlotBytes slot_bytes(const Bytes& report, std::size_t slot) {
    SlotBytes s{};
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Slot 2 starts at 14 + 5 * 2 = 24 and takes bytes 24 to 28.
        s[i] = at(report, kSlotBytes + kSlotByteCount * slot + i);
    }
    return s;
}

Bytes make_status_report(uint8_t kind, const StatusHeader& header,
                         const std::array<SlotBytes, kSlotCount>& slots) {
    Bytes report = make_report(kind, header.counter);
    report[kFlagsByte] = header.flags;
    report[kModuleCountByte] = header.module_count;
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        report[kTypeBytes + m] = header.types[m];
        std::copy(slots[m].begin(), slots[m].end(),
                  report.begin() + static_cast<std::ptrdiff_t>(kSlotBytes + kSlotByteCount * m));
    }
    return report;
}

// Codes 0, 1, 2, 3 stand for calibrations 0, 2, 3, 4. Calibration 1 has no code because status bit
// 6 signals it. The mask drops the pressure bits, so the whole s2 byte may be passed in.
uint8_t calibration_from_code(uint8_t code) {
    static constexpr uint8_t kCalibration[4] = {0, 2, 3, 4};
    return kCalibration[code & kCalibrationCodeMask];
}

// Undoes calibration_from_code for 0, 2, 3 and 4: calibration 3 becomes code 2. Calibration 1
// comes out as code 0, like calibration 0, so it has to be carried by the alternate-table flag.
uint8_t code_from_calibration(uint8_t calibration) {
    return static_cast<uint8_t>((calibration == 0 ? 0 : calibration - 1) & kCalibrationCodeMask);
}

// Fields that the layout does not carry keep their zero defaults, so a zero calibration or a clear
// air_bubble may only mean that this firmware does not send it here.
FlowVxSlot decode_flowvx_slot(const SlotBytes& s, const FlowVxLayout& layout) {
    FlowVxSlot v;
    v.status = s[0];
    switch (layout.firmware) {
        case FirmwareClass::Old:
            v.raw_pressure = to_int16(word(s[1], s[2]));
            v.raw_flow = to_int16(word(s[3], s[4]));
            break;
        case FirmwareClass::Intermediate: {
            const uint8_t mask = intermediate_calibration_mask(layout.plus_code);
            // The flag bits are cleared before the sign is applied, so they cannot shift the
            // pressure: 0xFF 0xFE reads as 0xFFFC, which is -4.
            v.raw_pressure = to_int16(word(s[1], s[2] & kPressureLowMask));
            // Without a plus code, s3 s4 = 0x01 0x2B splits into flow 0x0128 = 296 and calibration
            // 3.
            v.raw_flow = to_int16(word(s[3], s[4] & static_cast<uint8_t>(~mask)));
            v.air_bubble = (s[2] & kAirBubbleBit) != 0;
            v.calibration = s[4] & mask;
            break;
        }
        case FirmwareClass::Recent:
            v.raw_pressure = to_int16(word(s[1], s[2] & kPressureLowMask));
            if (layout.airflow_sensor) {
                // The pair is passed on undecoded, as its meaning depends on the frame counter.
                // Flow, alt_table and calibration stay at their defaults.
                v.multiplexed = {s[3], s[4]};
            } else {
                v.raw_flow = to_int16(word(s[3], s[4]));
                v.alt_table = (s[0] & kAltTableStatusBit) != 0;
                // The status bit outranks the code in s2, which is ignored while the alternate
                // table is active.
                v.calibration = v.alt_table ? 1 : calibration_from_code(s[2]);
            }
            break;
    }
    return v;
}

// The status byte is written as given. For recent firmware, alt_table does not set bit 6 here, so
// the caller must pass a status that agrees with it; otherwise the decoder reads calibration 0
// instead of 1.
SlotBytes encode_flowvx_slot(const FlowVxSlot& v, const FlowVxLayout& layout) {
    const uint16_t p = as_word(v.raw_pressure);
    const uint16_t f = as_word(v.raw_flow);
    SlotBytes s{};
    s[0] = v.status;
    s[1] = high(p);
    switch (layout.firmware) {
        case FirmwareClass::Old:
            s[2] = low(p);
            s[3] = high(f);
            s[4] = low(f);
            break;
        case FirmwareClass::Intermediate: {
            const uint8_t mask = intermediate_calibration_mask(layout.plus_code);
            s[2] =
                static_cast<uint8_t>((p & kPressureLowMask) | (v.air_bubble ? kAirBubbleBit : 0));
            s[3] = high(f);
            s[4] = static_cast<uint8_t>((f & static_cast<uint8_t>(~mask)) | (v.calibration & mask));
            break;
        }
        case FirmwareClass::Recent:
            s[2] = static_cast<uint8_t>((p & kPressureLowMask) |
                                        (v.alt_table ? 0 : code_from_calibration(v.calibration)));
            if (layout.airflow_sensor) {
                s[3] = v.multiplexed[0];
                s[4] = v.multiplexed[1];
            } else {
                s[3] = high(f);
                s[4] = low(f);
            }
            break;
    }
    return s;
}

RvoSlot decode_rvo_slot(const SlotBytes& s) { return {s[0], s[1]}; }

SlotBytes encode_rvo_slot(const RvoSlot& v) { return {v.status, v.valves, 0, 0, 0}; }

SwitchVxSlot decode_switchvx_slot(const SlotBytes& s) {
    SwitchVxSlot v;
    v.status = s[0];
    v.rotary = s[1];
    for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
        // Two valves share a byte, the even one in the high nibble: valves 0 and 1 are in s[2],
        // and valve 3 is the low half of s[3].
        const uint8_t b = s[2 + k / 2];
        v.nibbles[k] = (k % 2 == 0) ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
    }
    return v;
}

SlotBytes encode_switchvx_slot(const SwitchVxSlot& v) {
    SlotBytes s{};
    s[0] = v.status;
    s[1] = v.rotary;
    for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
        // Cutting to four bits keeps an oversized value from spilling into the neighbouring valve.
        // The OR below relies on s starting at zero.
        const uint8_t n = v.nibbles[k] & 0x0F;
        s[2 + k / 2] |= (k % 2 == 0) ? static_cast<uint8_t>(n << 4) : n;
    }
    return s;
}

FlowVxAltSlot decode_flowvx_alt_slot(const SlotBytes& s) {
    FlowVxAltSlot v;
    v.status = s[0];
    v.temperature = to_int16(word(s[1], s[2]));
    return v;
}

// Bits 0 and 1 of the temperature word give way to the air-bubble flag, so 251 goes out as 248, or
// as 250 with a bubble.
SlotBytes encode_flowvx_alt_slot(const FlowVxAltSlot& v) {
    const uint16_t t = as_word(v.temperature);
    const uint16_t f = as_word(v.raw_flow);
    return {v.status, high(t),
            static_cast<uint8_t>((t & kPressureLowMask) | (v.air_bubble ? kAirBubbleBit : 0)),
            high(f), static_cast<uint8_t>(low(f) | v.calibration)};
}

HeadInfo decode_head_info(const Bytes& report) {
    return {be16_at(report, kInfoVersionBytes), be16_at(report, kInfoSerialBytes)};
}

Bytes make_head_info_report(uint8_t counter, const HeadInfo& info) {
    Bytes report = make_report(kHeadInfoReport, counter);
    put16(report, kInfoVersionBytes, info.version);
    put16(report, kInfoSerialBytes, info.serial);
    return report;
}

ModuleInfoHeader decode_module_info_header(const Bytes& report) {
    return {at(report, kInfoSlotByte), at(report, kInfoTypeByte),
            be16_at(report, kInfoVersionBytes), be16_at(report, kInfoSerialBytes)};
}

FlowVxInfo decode_flowvx_info(const Bytes& report) {
    FlowVxInfo i;
    i.inlet_word = be16_at(report, 14);
    i.unit = at(report, 16);
    i.full_scale = be16_at(report, 17);
    i.full_scale_raw = be16_at(report, 19);
    i.zero_word = be16_at(report, 21);
    i.range_word = be16_at(report, 23);
    i.alt_table = at(report, 30);
    i.info_31 = at(report, 31);
    i.divisor = be16_at(report, 32);
    i.volume_unit = at(report, 34);
    i.time_unit = at(report, 35);
    // Reads the same four bytes as divisor, volume_unit and time_unit above, so only one of the
    // two readings is meaningful for a given module.
    i.airflow_range = be_float_at(report, 32);
    // The string always gets its full length, so a shorter code keeps its trailing zero bytes; a
    // comparison must allow for them.
    i.article_code.resize(kArticleCodeLength);
    for (std::size_t k = 0; k < kArticleCodeLength; ++k) {
        i.article_code[k] = static_cast<char>(at(report, kArticleCodeBytes + k));
    }
    return i;
}

SwitchVxInfo decode_switchvx_info(const Bytes& report) {
    SwitchVxInfo info{};
    for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
        // Each valve has four bytes, of which the first two are read: valve 2 uses bytes 24 and
        // 25.
        info[k] = {at(report, kValveConfigBytes + 4 * k),
                   at(report, kValveConfigBytes + 4 * k + 1)};
    }
    return info;
}

// Fills only the part common to all module kinds. put_flowvx_info or put_switchvx_info then adds
// the rest to the same report.
Bytes make_module_info_report(uint8_t counter, const ModuleInfoHeader& header) {
    Bytes report = make_report(kModuleInfoReport, counter);
    report[kInfoSlotByte] = header.slot;
    report[kInfoTypeByte] = header.type;
    put16(report, kInfoVersionBytes, header.version);
    put16(report, kInfoSerialBytes, header.serial);
    return report;
}

void put_flowvx_info(Bytes& report, const FlowVxInfo& info, bool airflow_sensor) {
    put16(report, 14, info.inlet_word);
    report[16] = info.unit;
    put16(report, 17, info.full_scale);
    put16(report, 19, info.full_scale_raw);
    put16(report, 21, info.zero_word);
    put16(report, 23, info.range_word);
    report[30] = info.alt_table;
    report[31] = info.info_31;
    // The two groups overlap from byte 32 on, so writing both would let the second destroy the
    // first.
    if (airflow_sensor) {
        bytes::put_be_float(&report[32], info.airflow_range);
    } else {
        put16(report, 32, info.divisor);
        report[34] = info.volume_unit;
        report[35] = info.time_unit;
    }
    // A longer code is cut to the field, and a shorter one leaves the zeros from make_report
    // behind it.
    const std::size_t n = std::min(info.article_code.size(), kArticleCodeLength);
    std::memcpy(&report[kArticleCodeBytes], info.article_code.data(), n);
}

void put_switchvx_info(Bytes& report, const SwitchVxInfo& info) {
    for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
        report[kValveConfigBytes + 4 * k] = info[k].config;
        report[kValveConfigBytes + 4 * k + 1] = info[k].param;
    }
}

}  // namespace kvn::tessel
