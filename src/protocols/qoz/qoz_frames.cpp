/*
 * Translates between values and the module's fixed byte layouts, in both directions. The handle
 * builds command frames and decodes reports with these functions, while the simulator encodes
 * reports and reads commands, so an offset changed here moves for both sides at once. Every frame
 * or report starts zero-filled with its marker bytes, and the encoders then write their fields
 * over it. The functions keep no state. Decoders do not check length or kind; the caller does that
 * first.
 */
#include "protocols/qoz/qoz_frames.h"

#include <cstring>

#include "foundation/byte_order.h"

namespace kvn {

// The character fields compare by length too, so a default-made signature, whose vectors are
// empty, differs from a decoded one holding 11 and 7 zero characters.
bool operator==(const Electronic_signature_t& a, const Electronic_signature_t& b) {
    return a.field1 == b.field1 && a.field2 == b.field2 && a.field3 == b.field3 &&
           a.field4 == b.field4 && a.field5 == b.field5 && a.field6 == b.field6 &&
           a.field7 == b.field7 && a.field8 == b.field8 && a.field9 == b.field9;
}

namespace qoz {

namespace {

// Data report.
constexpr std::size_t kTimestampAt = 2;
constexpr std::size_t kVersionAt = 6;
constexpr std::size_t kFlowAt = 8;
constexpr std::size_t kDifferentialAt = 12;
constexpr std::size_t kBarometricAt = 16;
constexpr std::size_t kValveAt = 20;
constexpr std::size_t kStatusAt = 21;

// Answers and command payloads: the first slot starts after 'q', kind, id.
constexpr std::size_t kPayloadAt = 3;
// This is the last byte of slot 1 (bytes 3 to 6), where a big-endian word keeps its low byte.
constexpr std::size_t kValveStateAt = 6;

// Electronic signature answer. The 16-bit fields 1, 5, 6 and 9 each hold one
// byte, as the modules in the field send them.
constexpr std::size_t kSigField1At = 4;
// Field 2 covers bytes 5 to 15 and field 3 bytes 16 to 22; the decoder skips bytes 24, 26 and 30.
constexpr std::size_t kSigField2At = 5;
constexpr std::size_t kSigField2Length = 11;
constexpr std::size_t kSigField3At = 16;
constexpr std::size_t kSigField3Length = 7;
constexpr std::size_t kSigField4At = 23;
constexpr std::size_t kSigField5At = 25;
constexpr std::size_t kSigField6At = 27;
constexpr std::size_t kSigField7At = 28;
constexpr std::size_t kSigField8At = 29;
constexpr std::size_t kSigField9At = 31;

// Versions up to this one scale their flows by 1000.
constexpr uint16_t kLastMilliVersion = 6;

// Slots count from 1: slot 1 starts at byte 3 and slot 5 at byte 19, ending at byte 22. Slot 0 is
// not allowed, because the unsigned subtraction would wrap.
constexpr std::size_t slot_offset(std::size_t slot) { return kPayloadAt + 4 * (slot - 1); }

std::vector<char> chars_at(const Bytes& v, std::size_t at, std::size_t length) {
    std::vector<char> text(length);
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(bytes::at(v, at + i));
    }
    return text;
}

Bytes report(uint8_t kind) {
    Bytes r(kReportLength, 0);
    r[0] = kStart;
    r[1] = kind;
    return r;
}

}  // namespace

// At version 6 a wire value of 1.5 becomes 1500; at version 7 it stays 1.5.
float flow_from_wire(float wire, uint16_t version) {
    return version <= kLastMilliVersion ? wire * 1000.0f : wire;
}

float flow_to_wire(float flow, uint16_t version) {
    // The constant is a double, so the product is rounded to float only once; 10000 at version 6
    // goes out as 10.
    return version <= kLastMilliVersion ? static_cast<float>(flow * 0.001) : flow;
}

Bytes encode_data_report(const DataReport& data) {
    Bytes r = report(kData);
    bytes::put_be32(&r[kTimestampAt], data.timestamp);
    bytes::put_be16(&r[kVersionAt], data.version);
    // The scale follows the version written in the same report, so the decoder can undo it without
    // other knowledge.
    bytes::put_be_float(&r[kFlowAt], flow_to_wire(data.flow, data.version));
    bytes::put_be_float(&r[kDifferentialAt], data.differential_pressure);
    bytes::put_be_float(&r[kBarometricAt], data.barometric_pressure);
    r[kValveAt] = data.valve;
    r[kStatusAt] = data.status;
    return r;
}

DataReport decode_data_report(const Bytes& report) {
    DataReport d;
    d.timestamp = bytes::be32_at(report, kTimestampAt);
    d.version = bytes::be16_at(report, kVersionAt);
    // The version must be decoded before this line, since it selects the scale.
    d.flow = flow_from_wire(bytes::be_float_at(report, kFlowAt), d.version);
    d.differential_pressure = bytes::be_float_at(report, kDifferentialAt);
    d.barometric_pressure = bytes::be_float_at(report, kBarometricAt);
    d.valve = bytes::at(report, kValveAt);
    d.status = bytes::at(report, kStatusAt);
    return d;
}

Bytes encode_answer(uint8_t id, const std::vector<uint32_t>& words) {
    Bytes r = report(kAnswer);
    r[2] = id;
    // Words that do not fit are dropped. Slot 15 starts at byte 59 and ends at 62, while slot 16
    // would need bytes 63 to 66, so at most 15 words are sent.
    for (std::size_t k = 0; k < words.size() && slot_offset(k + 1) + 4 <= kReportLength; ++k) {
        bytes::put_be32(&r[slot_offset(k + 1)], words[k]);
    }
    return r;
}

// Reads five slots whatever the sender filled; slots left at zero decode as 0.0.
Slots decode_calibration_answer(const Bytes& report) {
    Slots values{};
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        values[k] = bytes::be_float_at(report, slot_offset(k + 1));
    }
    return values;
}

float decode_float_answer(const Bytes& report) { return bytes::be_float_at(report, kPayloadAt); }

uint32_t decode_word_answer(const Bytes& report) { return bytes::be32_at(report, kPayloadAt); }

Electronic_signature_t decode_signature_answer(const Bytes& report) {
    Electronic_signature_t s;
    s.field1 = bytes::at(report, kSigField1At);
    s.field2 = chars_at(report, kSigField2At, kSigField2Length);
    s.field3 = chars_at(report, kSigField3At, kSigField3Length);
    s.field4 = bytes::at(report, kSigField4At);
    s.field5 = bytes::at(report, kSigField5At);
    s.field6 = bytes::at(report, kSigField6At);
    s.field7 = bytes::at(report, kSigField7At);
    s.field8 = bytes::at(report, kSigField8At);
    s.field9 = bytes::at(report, kSigField9At);
    return s;
}

// Copies the 16 characters from bytes 3 to 18 as they are; no terminator is added, so the result
// must not be used as a C string.
PartNumber decode_part_number_answer(const Bytes& report) {
    PartNumber text{};
    for (std::size_t i = 0; i < kPartNumberLength; ++i) {
        text[i] = static_cast<char>(bytes::at(report, kPayloadAt + i));
    }
    return text;
}

Bytes command_frame(uint8_t id) {
    Bytes frame(kCommandLength, 0);
    frame[0] = kStart;
    frame[1] = kCommand;
    frame[2] = id;
    return frame;
}

Bytes encode_valve_command(uint8_t state) {
    Bytes frame = command_frame(kValveCommand);
    frame[kValveStateAt] = state;
    return frame;
}

Bytes encode_request(QOZGetParameters id) { return command_frame(static_cast<uint8_t>(id)); }

// Writes integers as big-endian words: 300 in slot 1 gives 00 00 01 2C in bytes 3 to 6.
Bytes encode_parameters(QOZSetParameters id, const IntSlots& values) {
    Bytes frame = command_frame(static_cast<uint8_t>(id));
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        bytes::put_be32(&frame[slot_offset(k + 1)], values[k]);
    }
    return frame;
}

// Uses the same slots but stores the bit pattern of each float, so 1.0 goes out as 3F 80 00 00 and
// not as the integer 1.
Bytes encode_parameters(QOZSetParameters id, const Slots& values) {
    Bytes frame = command_frame(static_cast<uint8_t>(id));
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        bytes::put_be_float(&frame[slot_offset(k + 1)], values[k]);
    }
    return frame;
}

// An empty or one-byte frame is refused as well, since the missing bytes read as 0 and match
// neither marker.
bool is_command(const Bytes& command) {
    return bytes::at(command, 0) == kStart && bytes::at(command, 1) == kCommand;
}

uint8_t command_id(const Bytes& command) { return bytes::at(command, 2); }

uint8_t valve_state(const Bytes& command) { return bytes::at(command, kValveStateAt); }

// Gives the slot's bits unconverted, so a float sent in it can be stored and sent back exactly.
uint32_t word_slot(const Bytes& command, std::size_t slot) {
    return bytes::be32_at(command, slot_offset(slot));
}

float float_slot(const Bytes& command, std::size_t slot) {
    return bytes::be_float_at(command, slot_offset(slot));
}

}  // namespace qoz
}  // namespace kvn
