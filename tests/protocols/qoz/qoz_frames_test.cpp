// Air-flow module frame layouts against their byte tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/qoz/qoz_frames.h"

namespace kvn::qoz {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Pads a frame head with zeros up to the given length, so that a table shows just the bytes that
// matter. A head longer than length would be cut off, so length has to be the full frame size.
Bytes with_tail(Bytes head, std::size_t length) {
    head.resize(length, 0);
    return head;
}

// Writes the bit pattern of f at offset at, highest byte first: 1.0f is 0x3F800000 and becomes 3F
// 80 00 00. There is no bounds check, so r must already hold at + 4 bytes.
void put_float(Bytes& r, std::size_t at, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    r[at] = static_cast<uint8_t>(bits >> 24);
    r[at + 1] = static_cast<uint8_t>(bits >> 16);
    r[at + 2] = static_cast<uint8_t>(bits >> 8);
    r[at + 3] = static_cast<uint8_t>(bits);
}

// The state is a four-byte word, highest byte first, behind the three header bytes, so state 1
// shows up in byte 6. State 0 cannot be told from the zero padding, hence the bare header in the
// second check.
TEST(QozCommandFrames, ValveCommand) {
    EXPECT_EQ(encode_valve_command(1),
              with_tail({'q', 'C', '0', 0, 0, 0, 1}, kCommandLength));
    EXPECT_EQ(encode_valve_command(0), with_tail({'q', 'C', '0'}, kCommandLength));
}

TEST(QozCommandFrames, ParameterAndRequestFrames) {
    struct Case {
        const char* name;
        Bytes frame;
        Bytes expected;
    };
    PartNumber part{};
    const std::string text = "KVN-QLY-00012345";
    // Copies part.size() bytes, so the text must be at least that long; it has 16 characters. The
    // expected frame below takes the whole text, so both lengths have to agree.
    std::memcpy(part.data(), text.data(), part.size());
    Bytes part_frame = {'q', 'C', 0x81};
    part_frame.insert(part_frame.end(), text.begin(), text.end());

    // Slots follow the three header bytes at four bytes apiece, highest byte first, for integers
    // and floats alike. 1234 is 0x04D2 and fills bytes 3 to 6 as 00 00 04 D2; -2.0f in the second
    // slot gives C0 00 00 00. Five slots end at byte 22 and the rest of the frame stays zero.
    const Case cases[] = {
        {"serial 1234", encode_parameters(QOZSetParameters::Serial, IntSlots{1234, 0, 0, 0, 0}),
         with_tail({'q', 'C', 0x11, 0x00, 0x00, 0x04, 0xD2}, kCommandLength)},
        {"five float slots",
         encode_parameters(QOZSetParameters::Calibration, Slots{1.0f, -2.0f, 0.5f, 0.0f, 3.0f}),
         with_tail({'q', 'C', 0x41, 0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0, 0,
                    0x40, 0x40, 0, 0},
                   kCommandLength)},
        {"threshold in slot 1",
         encode_parameters(QOZSetParameters::OverpressureThreshold, Slots{2.0f, 0, 0, 0, 0}),
         with_tail({'q', 'C', 0x21, 0x40, 0, 0, 0}, kCommandLength)},
        {"part number", encode_parameters(QOZSetParameters::PartNumber, part),
         with_tail(part_frame, kCommandLength)},
        {"signature request", encode_request(QOZGetParameters::ElectronicSignature),
         with_tail({'q', 'C', 0x70}, kCommandLength)},
        {"restrictor request", encode_request(QOZGetParameters::RestrictorCoefficient),
         with_tail({'q', 'C', 0x60}, kCommandLength)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.frame, c.expected) << c.name;
    }
}

// The readers count slots from 1: slot 1 starts at byte 3 and slot 5 at byte 19. word_slot returns
// the raw bits of what float_slot would convert, so -2.0f in slot 2 reads as 0xC0000000.
TEST(QozCommandFrames, ReadersSeeWhatEncodersWrote) {
    const Bytes frame = encode_parameters(QOZSetParameters::Calibration,
                                          Slots{1.5f, -2.0f, 0.25f, 7.0f, 1e6f});
    EXPECT_TRUE(is_command(frame));
    EXPECT_EQ(command_id(frame), 0x41);
    EXPECT_EQ(float_slot(frame, 1), 1.5f);
    EXPECT_EQ(float_slot(frame, 5), 1e6f);
    EXPECT_EQ(word_slot(frame, 2), 0xC0000000u);
    EXPECT_EQ(valve_state(encode_valve_command(1)), 1);
    // A truncated frame reads as zeros, never past its end.
    EXPECT_EQ(word_slot(Bytes{'q', 'C', 0x41, 0x12}, 1), 0x12000000u);
    EXPECT_FALSE(is_command(Bytes{'q'}));
}

// Bytes 0..21 of a data report as the module sends it.
Bytes data_report(uint16_t version, float flow_on_wire) {
    // The flow goes in exactly as given, whatever the version, so that a test can state the wire
    // value and the decoded value separately.
    Bytes r(kReportLength, 0);
    r[0] = 'q';
    r[1] = 'X';
    r[2] = 0x01, r[3] = 0x02, r[4] = 0x03, r[5] = 0x04;
    r[6] = static_cast<uint8_t>(version >> 8);
    r[7] = static_cast<uint8_t>(version);
    put_float(r, 8, flow_on_wire);
    put_float(r, 12, -1.5f);
    put_float(r, 16, 101325.0f);
    r[20] = 1;
    r[21] = 0x5A;
    return r;
}

TEST(QozDataReport, DecodesTheTableAndScalesOldFirmwareFlows) {
    struct Case {
        uint16_t version;
        float expected_flow;
    };
    // Versions below 7 carry the flow in thousands, so 0.5 on the wire decodes to 500. Version
    // 0x0100 guards the width of the comparison: its low byte alone is 0 and would pass for old
    // firmware.
    for (const Case c : {Case{6, 500.0f}, Case{0, 500.0f}, Case{7, 0.5f}, Case{0x0100, 0.5f}}) {
        const DataReport d = decode_data_report(data_report(c.version, 0.5f));
        EXPECT_EQ(d.timestamp, 0x01020304u);
        EXPECT_EQ(d.version, c.version);
        EXPECT_FLOAT_EQ(d.flow, c.expected_flow) << "version " << c.version;
        EXPECT_EQ(d.differential_pressure, -1.5f);
        EXPECT_EQ(d.barometric_pressure, 101325.0f);
        EXPECT_EQ(d.valve, 1);
        EXPECT_EQ(d.status, 0x5A);
    }
}

TEST(QozDataReport, EncoderWritesTheSameBytes) {
    DataReport d;
    d.timestamp = 0x01020304;
    d.version = 7;
    d.flow = 0.5f;
    d.differential_pressure = -1.5f;
    d.barometric_pressure = 101325.0f;
    d.valve = 1;
    d.status = 0x5A;
    // Whole frames are compared byte for byte, including the zero tail after byte 21, so the
    // scaling of 500 further down has to land on exactly 0.5f.
    EXPECT_EQ(encode_data_report(d), data_report(7, 0.5f));
    // Old firmware carries thousands on the wire.
    d.version = 6;
    d.flow = 500.0f;
    EXPECT_EQ(encode_data_report(d), data_report(6, 0.5f));
}

TEST(QozDataReport, ShortReportsAreNotFullAndDecodeAsZeros) {
    // A report is full from 64 bytes on. The filler has no valid header, which shows that length
    // alone decides here.
    EXPECT_FALSE(is_full_report(Bytes(63, 'X')));
    EXPECT_TRUE(is_full_report(Bytes(64, 'X')));
    // The input ends inside the timestamp, so the missing bytes must count as zero instead of
    // being read past the end.
    const DataReport d = decode_data_report(Bytes{'q', 'X', 0, 0});
    EXPECT_EQ(d.timestamp, 0u);
    EXPECT_EQ(d.flow, 0.0f);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(decode_signature_answer(Bytes{}).field9, 0);
}

TEST(QozAnswers, CalibrationRestrictorAndPartNumber) {
    Bytes r(kReportLength, 0);
    r[0] = 'q';
    r[1] = 'R';
    r[2] = '@';
    const float values[] = {1.0f, -2.0f, 3.5f, 4.0f, 0.125f};
    for (int k = 0; k < 5; ++k) {
        // Value k sits at byte 3 + 4k, so the fifth one fills bytes 19 to 22. The chosen values
        // are exact in binary, which allows plain equality below.
        put_float(r, 3 + 4 * k, values[k]);
    }
    EXPECT_THAT(decode_calibration_answer(r), ElementsAreArray(values));
    // The single-value decoders take the first slot of the same layout, once as a float and once
    // as its raw bits.
    EXPECT_EQ(decode_float_answer(r), 1.0f);
    EXPECT_EQ(decode_word_answer(r), 0x3F800000u);

    const std::string text = "0123456789ABCDEF";
    // Overwrites bytes 3 to 18, where the first four floats were. Byte 19 is the first one beyond
    // the part number, so the 'Z' set there would show up if the decoder read too far.
    std::memcpy(&r[3], text.data(), text.size());
    r[19] = 'Z';  // past the part number
    const PartNumber part = decode_part_number_answer(r);
    EXPECT_EQ(std::string(part.begin(), part.end()), text);

    // 0x459C4000 is the bit pattern of 5000.0f; the answer carries it highest byte first behind
    // 'q', 'R' and the id.
    EXPECT_EQ(encode_answer('Q', {0x459C4000u}),
              with_tail({'q', 'R', 'Q', 0x45, 0x9C, 0x40, 0x00}, kReportLength));
}

TEST(QozAnswers, SignatureFieldsComeEachFromItsOwnBytes) {
    Bytes r(kReportLength, 0);
    r[0] = 'q';
    r[1] = 'R';
    r[2] = 'p';
    for (std::size_t i = 3; i < 32; ++i) {
        // Each byte holds its own index, so every expected value below is the offset it was read
        // from. Reading bytes 3 and 4 together for field1 would give 0x0304, or 772, in place of
        // 4.
        r[i] = static_cast<uint8_t>(i);
    }
    const Electronic_signature_t s = decode_signature_answer(r);
    // The 16-bit fields take one byte each, not the byte before it as well.
    EXPECT_EQ(s.field1, 4);
    EXPECT_THAT(s.field2, ElementsAre(5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    EXPECT_THAT(s.field3, ElementsAre(16, 17, 18, 19, 20, 21, 22));
    EXPECT_EQ(s.field4, 23);
    EXPECT_EQ(s.field5, 25);
    EXPECT_EQ(s.field6, 27);
    EXPECT_EQ(s.field7, 28);
    EXPECT_EQ(s.field8, 29);
    EXPECT_EQ(s.field9, 31);
}

}  // namespace
}  // namespace kvn::qoz
