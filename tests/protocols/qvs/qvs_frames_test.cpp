/*
 * Checks the byte layout of the box's status and command reports in both directions, and the queue
 * that holds single commands until a reply takes them. Two block tables feed one sample status
 * report, which the decoding, round-trip and rejection tests each copy and alter. Decoded fields
 * are compared with the values written beside the bytes, so a table row must be changed as a
 * whole. The command tests go from one command's two bytes to a padded report and then to the
 * order in which PendingCommands hands commands out.
 */
#include "protocols/qvs/qvs_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvn {
namespace {

using qvs::decode_command_frame;
using qvs::decode_status_report;
using qvs::encode_command_report;
using qvs::encode_status_report;
using qvs::rotary_command;
using qvs::two_switch_command;

// Byte 0 holds present (bit 7), flag6 (bit 6), error (bit 3) and type (bits 0-2); byte 1 holds
// moving (bit 7) and low_bits (bits 0-5); byte 2 holds high_nibble and position. So 0xCA, 0xBF,
// 0xA3 gives present, flag6, error, type 2, low_bits 0x3F, moving, high_nibble 0xA and position 3.
// Connected means present and not in error.
struct RotaryBlockCase {
    uint8_t bytes[4];
    RotSwitchData expected;  // present, flag6, error, type, low_bits, high_nibble, moving, position
    bool connected;
};

// Bit 3 of byte 0 has the opposite sense here: it must be set, together with present, for the
// switch to be connected. Byte 1 holds state (bit 7), aux6 (bit 6) and low_bits, so 0xC2 is state
// 1, aux6 1, low_bits 2.
struct TwoSwitchBlockCase {
    uint8_t bytes[2];
    TwoSwitchData expected;  // present, flag6, usable, type, low_bits, state, aux6
    bool connected;
};

// Rotary blocks A-D at bytes 8-23; byte 3 of a block carries nothing.
const RotaryBlockCase kRotaryBlocks[4] = {
    {{0x81, 0x00, 0x05, 0xFF}, {1, 0, 0, 1, 0, 0, 0, 5}, true},
    {{0xCA, 0xBF, 0xA3, 0x00}, {1, 1, 1, 2, 0x3F, 0xA, 1, 3}, false},
    {{0x0F, 0x15, 0x0C, 0x00}, {0, 0, 1, 7, 0x15, 0, 0, 12}, false},
    {{0x83, 0x40, 0xF1, 0x00}, {1, 0, 0, 3, 0, 0xF, 0, 1}, true},
};

// Two-position blocks 0-15 at bytes 24-55; the others stay zero.
const std::pair<std::size_t, TwoSwitchBlockCase> kTwoSwitchBlocks[] = {
    {0, {{0x89, 0x80}, {1, 0, 1, 1, 0, 1, 0}, true}},
    {5, {{0xCB, 0x7F}, {1, 1, 1, 3, 0x3F, 0, 1}, true}},
    {9, {{0x0A, 0x80}, {0, 0, 1, 2, 0, 1, 0}, false}},
    {15, {{0x83, 0xC2}, {1, 0, 0, 3, 2, 1, 1}, false}},
};

// Serial and version are stored high byte first: 0x12, 0x34 is serial 0x1234.
Bytes sample_status_report() {
    Bytes report(qvs::kReportLength, 0);
    report[0] = 0x5A;
    report[1] = 0x07;
    report[2] = 0x12;
    report[3] = 0x34;
    report[4] = 0x01;
    report[5] = 0x02;
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            report[8 + 4 * i + b] = kRotaryBlocks[i].bytes[b];
        }
    }
    for (const auto& [k, block] : kTwoSwitchBlocks) {
        // Block k starts at 24 + 2k, so block 15 fills bytes 54 and 55.
        report[24 + 2 * k] = block.bytes[0];
        report[25 + 2 * k] = block.bytes[1];
    }
    return report;
}

TEST(QvsStatusReport, DecodesEveryFieldOfTheByteTable) {
    Bytes report = sample_status_report();
    report[6] = 0xEE;  // unused bytes carry nothing
    report[7] = 0xEE;
    for (std::size_t i = 56; i < 64; ++i) {
        report[i] = 0xEE;
    }

    const auto status = decode_status_report(report);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 0x07);
    EXPECT_EQ(status->serial, 0x1234);
    EXPECT_EQ(status->version, 0x0102);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(status->rotary[i], kRotaryBlocks[i].expected);
        EXPECT_EQ(qvs::is_connected(status->rotary[i]), kRotaryBlocks[i].connected);
    }
    // All 16 blocks are checked, not just the four in the table; the rest must decode to zero
    // fields and count as not connected.
    for (std::size_t k = 0; k < 16; ++k) {
        SCOPED_TRACE(k);
        TwoSwitchData expected{};
        bool connected = false;
        for (const auto& [index, block] : kTwoSwitchBlocks) {
            if (index == k) {
                expected = block.expected;
                connected = block.connected;
            }
        }
        EXPECT_EQ(status->two_switch[k], expected);
        EXPECT_EQ(qvs::is_connected(status->two_switch[k]), connected);
    }
}

// The comparison is byte for byte, so bits the decoder drops have to be cleared in the input
// first.
TEST(QvsStatusReport, EncodesWhatItDecodes) {
    Bytes report = sample_status_report();
    for (std::size_t i = 0; i < 4; ++i) {
        report[8 + 4 * i + 3] = 0;  // written as 0
    }
    // Block D has 0x40 here, which would come back as 0x00.
    report[8 + 4 * 3 + 1] = 0x00;  // bit 6 of a rotary block's byte 1 carries nothing
    const auto status = decode_status_report(report);
    ASSERT_TRUE(status);
    EXPECT_EQ(encode_status_report(*status), report);
}

// The encoder masks each field: type 0x0F becomes 7, position 0x1F becomes 0x0F and low_bits 0xFF
// becomes 0x3F, leaving the neighbouring bits at 0.
TEST(QvsStatusReport, FieldsWiderThanTheirBitsStayInTheirBits) {
    qvs::StatusReport status;
    status.rotary[0].type = 0x0F;     // would reach the error bit
    status.rotary[0].position = 0x1F;  // would reach the high nibble
    status.two_switch[0].type = 0x0F;  // would reach the usable bit
    status.two_switch[0].low_bits = 0xFF;
    const Bytes report = encode_status_report(status);
    EXPECT_EQ(report[8], 0x07);
    EXPECT_EQ(report[10], 0x0F);
    EXPECT_EQ(report[24], 0x07);
    EXPECT_EQ(report[25], 0x3F);
}

TEST(QvsStatusReport, AnythingElseIsNotAStatusReport) {
    Bytes wrong_marker = sample_status_report();
    wrong_marker[0] = 0x5B;
    Bytes too_short = sample_status_report();
    too_short.pop_back();
    for (const Bytes& report : {Bytes{}, Bytes{0x5A}, too_short, wrong_marker}) {
        EXPECT_FALSE(decode_status_report(report)) << report.size() << " bytes";
    }
    // The length is a minimum: one byte too few is refused, extra bytes are not.
    Bytes longer = sample_status_report();
    longer.push_back(0xFF);
    EXPECT_TRUE(decode_status_report(longer));
}

// A rotary code is 0x10 plus the mode, and a two-position code is 0x18. The argument has the
// switch in its high nibble and the position or state in the low one: switch 2, position 7, mode 1
// gives 0x11, 0x27.
TEST(QvsCommands, EncodeToTheirTwoBytes) {
    struct Case {
        qvs::SwitchCommand command;
        uint8_t code;
        uint8_t argument;
    };
    const Case cases[] = {
        {rotary_command(0, 0, 0), 0x10, 0x00},
        {rotary_command(2, 7, 1), 0x11, 0x27},
        {rotary_command(3, 9, 2), 0x12, 0x39},
        {two_switch_command(3, 1), 0x18, 0x31},
        {two_switch_command(15, 0), 0x18, 0xF0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.command.code, c.code);
        EXPECT_EQ(c.command.argument, c.argument);
    }
}

TEST(QvsCommands, ReportIsZeroPaddedAndCutAt64Bytes) {
    Bytes expected(64, 0);
    expected[0] = 0x11;
    expected[1] = 0x27;
    expected[2] = 0x18;
    expected[3] = 0x31;
    EXPECT_EQ(encode_command_report({rotary_command(2, 7, 1), two_switch_command(3, 1)}),
              expected);
    EXPECT_EQ(encode_command_report({}), Bytes(64, 0));

    // 64 bytes hold 32 commands. The 33rd would be 0x10, 0x33, so 0x18 at byte 62 shows that the
    // last pair is still the 32nd command.
    std::vector<qvs::SwitchCommand> many(33, two_switch_command(1, 1));
    many.back() = rotary_command(3, 3, 0);
    const Bytes cut = encode_command_report(many);
    ASSERT_EQ(cut.size(), 64u);
    EXPECT_EQ(cut[62], 0x18);
    EXPECT_EQ(cut[63], 0x11);
}

TEST(QvsCommands, FrameDecodesAfterTheReportId) {
    Bytes frame(65, 0);
    frame[0] = 0x00;  // report id
    frame[1] = 0x18;
    frame[2] = 0x31;
    // Command 31 sits at bytes 1 + 2 * 31 = 63 and 64, the last two of the frame.
    frame[63] = 0x12;
    frame[64] = 0x27;
    const auto commands = decode_command_frame(frame);
    ASSERT_TRUE(commands);
    EXPECT_EQ((*commands)[0].code, 0x18);
    EXPECT_EQ((*commands)[0].argument, 0x31);
    EXPECT_EQ((*commands)[31].code, 0x12);
    EXPECT_EQ((*commands)[31].argument, 0x27);

    // Without room for the report id, 64 bytes are one too few.
    EXPECT_FALSE(decode_command_frame(Bytes(64, 0x18)));
    EXPECT_FALSE(decode_command_frame(Bytes{}));
    EXPECT_TRUE(decode_command_frame(Bytes(80, 0)));
}

Bytes report_of(std::vector<uint8_t> leading) {
    leading.resize(64, 0);
    return leading;
}

// Within a reply the commands follow the switch number, not the order of the calls: switch 1 goes
// before 5, and rotary 0 before 2. A reply carries one kind only, so the rotary commands need a
// second one.
TEST(QvsPendingCommands, TwoPositionCommandsGoFirstAndRotaryOnesWait) {
    qvs::PendingCommands pending;
    EXPECT_FALSE(pending.take_reply());

    pending.set_rotary(2, {7, 1});
    pending.set_two_switch(5, 0);
    pending.set_rotary(0, {3, 0});
    pending.set_two_switch(1, 0);
    pending.set_two_switch(1, 1);  // replaces the earlier command

    EXPECT_EQ(pending.take_reply(), report_of({0x18, 0x11, 0x18, 0x50}));
    EXPECT_EQ(pending.take_reply(), report_of({0x10, 0x03, 0x11, 0x27}));
    EXPECT_FALSE(pending.take_reply());
}

// Taking a reply empties what it carried, and the queue can be filled again afterwards.
TEST(QvsPendingCommands, ASingleCommandGoesOutOnce) {
    qvs::PendingCommands pending;
    pending.set_two_switch(3, 1);
    EXPECT_EQ(pending.take_reply(), report_of({0x18, 0x31}));
    EXPECT_FALSE(pending.take_reply());

    pending.set_rotary(3, {9, 2});
    EXPECT_EQ(pending.take_reply(), report_of({0x12, 0x39}));
    EXPECT_FALSE(pending.take_reply());
}

}  // namespace
}  // namespace kvn
