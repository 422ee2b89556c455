/*
 * Checks the conversions between SNB reports and their decoded form, with neither a device nor a
 * thread involved. Status reports and channel info replies are tested in both directions against
 * bytes written out by hand, so a mistake shared by encoder and decoder still shows. Command
 * reports are built and split the same way, and flow_of is tested on the channel blocks that a
 * status report yields. Reports have 64 bytes; a written frame has 65, because the report id comes
 * first.
 */
#include "protocols/snb/snb_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kvn::snb {
namespace {

// A status report written out byte by byte: channel 0 present (min, ul),
// channel 2 absent but with every other field at its maximum, channel 7
// present with the extreme divisor and raw value.
Bytes status_bytes() {
    Bytes report(64, 0);
    const uint8_t header[] = {0x5A, 0x07, 0x12, 0x34, 0x01, 0x02, 0x00, 0x00};
    // The first byte holds presence in bit 7, the time unit in bits 3-5 and the volume unit in
    // bits 0-2, so 0x99 is present, 3, 1. Then come the divisor 0x03E8 = 1000, the bubble in the
    // top bit of 0x80D2 with 0xD2 = 210 below it as temperature, and the signed raw value 0xFC18 =
    // -1000.
    const uint8_t block0[] = {0x99, 0x03, 0xE8, 0x80, 0xD2, 0xFC, 0x18};
    const uint8_t block2[] = {0x3F, 0x00, 0x01, 0x7F, 0xFF, 0x7F, 0xFF};
    const uint8_t block7[] = {0xB0, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00};
    std::copy(std::begin(header), std::end(header), report.begin());
    std::copy(std::begin(block0), std::end(block0), report.begin() + 8);
    std::copy(std::begin(block2), std::end(block2), report.begin() + 22);
    std::copy(std::begin(block7), std::end(block7), report.begin() + 57);
    return report;
}

TEST(SnbFrames, StatusReportDecodesEveryField) {
    const auto status = decode_status(status_bytes());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status_byte, 0x07);
    EXPECT_EQ(status->serial, 0x1234);  // bytes 2-3
    EXPECT_EQ(status->version, 0x0102);  // bytes 4-5

    const ChannelBlock& c0 = status->channels[0];
    EXPECT_TRUE(c0.present);
    EXPECT_EQ(c0.time_unit, 3);
    EXPECT_EQ(c0.volume_unit, 1);
    EXPECT_EQ(c0.divisor, 1000);
    EXPECT_TRUE(c0.air_bubble);
    EXPECT_EQ(c0.temperature, 210);
    EXPECT_EQ(c0.raw, -1000);

    EXPECT_FALSE(status->channels[1].present);
    EXPECT_EQ(status->channels[1].divisor, 0);

    // An absent channel's fields are decoded all the same; presence is a flag of its own and
    // blanks nothing.
    const ChannelBlock& c2 = status->channels[2];
    EXPECT_FALSE(c2.present);
    EXPECT_EQ(c2.time_unit, 7);
    EXPECT_EQ(c2.volume_unit, 7);
    EXPECT_EQ(c2.divisor, 1);
    EXPECT_FALSE(c2.air_bubble);
    EXPECT_EQ(c2.temperature, 0x7FFF);
    EXPECT_EQ(c2.raw, 32767);

    const ChannelBlock& c7 = status->channels[7];
    EXPECT_TRUE(c7.present);
    EXPECT_EQ(c7.time_unit, 6);
    EXPECT_EQ(c7.volume_unit, 0);
    EXPECT_EQ(c7.divisor, 0xFFFF);
    EXPECT_EQ(c7.raw, -32768);
}

TEST(SnbFrames, StatusReportEncodesToTheSameBytes) {
    const auto status = decode_status(status_bytes());
    ASSERT_TRUE(status);
    // This holds only if the encoder also writes the fields of the absent channel 2 instead of
    // leaving zeros.
    EXPECT_EQ(encode_status(*status), status_bytes());
}

TEST(SnbFrames, ReportsOfAnotherKindOrTooShortAreNotDecoded) {
    Bytes short_status = status_bytes();
    short_status.pop_back();
    EXPECT_FALSE(decode_status(short_status));
    EXPECT_FALSE(decode_status({}));
    EXPECT_FALSE(decode_channel_info(status_bytes()));  // bit 7 clear

    Bytes other(64, 0);
    // Bit 7 is clear, so it is no info reply, and it differs from the status report's 0x5A, so
    // neither decoder takes it.
    other[0] = 0x5B;
    EXPECT_FALSE(decode_status(other));
    EXPECT_FALSE(decode_channel_info(other));

    Bytes short_info(63, 0);
    short_info[0] = 0x81;
    EXPECT_FALSE(decode_channel_info(short_info));
}

TEST(SnbFrames, ChannelInfoReplyDecodesOnlyItsFields) {
    Bytes report(64, 0);
    report[0] = 0x83;
    report[1] = 0x05;
    report[2] = 0x12;
    report[3] = 0x34;
    // The bits around each field are set on purpose, so a wrong mask would change the value: 0x9F
    // is 1001 1111 with 001 in bits 4-6, and 0xF7 is 1111 0111 with 011 in bits 1-3.
    report[9] = 0x9F;   // calibration in bits 4-6: 1
    report[10] = 0xF7;  // setting in bits 1-3: 3
    const std::string name = "KVN_SNB_S_01     ";
    std::copy(name.begin(), name.end(), report.begin() + 24);
    // The name field covers bytes 24 to 55. An X in the decoded name would mean reading beyond it.
    std::fill(report.begin() + 56, report.end(), 'X');  // past the name

    const auto info = decode_channel_info(report);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->channel, 3);
    EXPECT_EQ(info->status_byte, 0x05);
    EXPECT_EQ(info->serial, 0x1234);
    EXPECT_EQ(info->calibration, 1);
    EXPECT_EQ(info->setting, 3);
    EXPECT_EQ(info->name, name + std::string(15, '\0'));

    report[0] = 0xFF;  // any first byte with bit 7 set; channel in bits 0-2
    EXPECT_EQ(decode_channel_info(report)->channel, 7);
}

TEST(SnbFrames, ChannelInfoReplyEncodesToTheTable) {
    ChannelInfo info;
    info.channel = 2;
    info.status_byte = 9;
    info.serial = 0x1234;
    info.version = 0x0100;
    info.calibration = 5;
    info.setting = 3;
    info.name = "KVN_SNB_M _01    ";

    Bytes expected(64, 0);
    const uint8_t header[] = {0x82, 0x09, 0x12, 0x34, 0x01, 0x00};
    std::copy(std::begin(header), std::end(header), expected.begin());
    // Calibration 5 moved up four bits gives 0x50, and setting 3 moved up one bit gives 0x06.
    expected[9] = 0x50;
    expected[10] = 0x06;
    std::copy(info.name.begin(), info.name.end(), expected.begin() + 24);
    EXPECT_EQ(encode_channel_info(info), expected);

    // Forty characters would reach byte 63; the cut at 32 makes byte 55 the last one written.
    info.name = std::string(40, 'N');  // never beyond the 32-byte field
    const Bytes long_name = encode_channel_info(info);
    EXPECT_EQ(long_name[55], 'N');
    EXPECT_EQ(long_name[56], 0);
}

TEST(SnbFrames, CommandReportsMatchTheTable) {
    Bytes request(64, 0);
    request[0] = 0x80;
    request[1] = 0x05;
    EXPECT_EQ(info_request(5), request);

    Bytes calibration(64, 0);
    // The calibration argument has the table in its high four bits and the channel in the low
    // ones: table 1 for channel 2 is 0x12. The pair 0x80 0x02 after it asks for that channel's
    // info in the same report.
    const uint8_t commands[] = {0xA0, 0x12, 0x80, 0x02};
    std::copy(std::begin(commands), std::end(commands), calibration.begin());
    EXPECT_EQ(calibration_request(2, 1), calibration);
    EXPECT_EQ(calibration_request(7, 15)[1], 0xF7);

    Bytes setting(64, 0);
    setting[0] = 0xB0;
    setting[1] = 0x31;
    EXPECT_EQ(command_frame({{kStoreSetting, 0x31}}), setting);
}

TEST(SnbFrames, WrittenFramesSplitIntoThirtyTwoCommandPairs) {
    Bytes frame(65, 0);  // report id, then the report
    frame[1] = 0xA0;
    frame[2] = 0x13;
    // Pair k sits at bytes 1 + 2k and 2 + 2k, so pair 31 takes the last two bytes of the frame.
    frame[63] = 0x80;
    frame[64] = 0x06;
    const auto commands = decode_commands(frame);
    ASSERT_TRUE(commands);
    EXPECT_EQ((*commands)[0].code, 0xA0);
    EXPECT_EQ((*commands)[0].argument, 0x13);
    EXPECT_EQ((*commands)[31].code, 0x80);
    EXPECT_EQ((*commands)[31].argument, 0x06);
    EXPECT_EQ((*commands)[1].code, 0);

    // A report without its leading id is refused for its length, whatever its bytes are.
    EXPECT_FALSE(decode_commands(Bytes(64, 0x80)));
}

// The flow is raw / divisor, times the volume factor to microlitres and the time factor to
// minutes. For ml/s that is 1000 / 1000 * 1000 * 60 = 60000, and for ul/h 600 / 10 / 60 = 1.
TEST(SnbFrames, FlowFollowsTheUnitTables) {
    struct Case {
        uint8_t volume_unit;
        uint8_t time_unit;
        uint16_t divisor;
        int16_t raw;
        double flow;
    };
    const Case cases[] = {
        {1, 3, 1000, -1000, -1.0},        // ul/min
        {0, 3, 1000, -1000, -0.001},      // nl/min
        {6, 3, 1000, -1000, -1.0},        // volume index 6 uses 1.0
        {1, 7, 1000, -1000, -1.0},        // time index 7 uses 1.0
        {2, 2, 1000, 1000, 60000.0},      // ml/s
        {1, 4, 10, 600, 1.0},             // ul/h
        {3, 5, 1, 1, 10000.0 / 1440.0},   // cl/day
        {1, 0, 2, 120, 60000000.0 * 60},  // ul/us
    };
    for (const Case& c : cases) {
        ChannelBlock block;
        block.present = true;
        block.volume_unit = c.volume_unit;
        block.time_unit = c.time_unit;
        block.divisor = c.divisor;
        block.raw = c.raw;
        const auto flow = flow_of(block);
        ASSERT_TRUE(flow);
        // The tolerance grows with the expected value, since the flows run from -0.001 to 3.6e9
        // and no fixed one would suit both ends.
        EXPECT_NEAR(*flow, c.flow, std::abs(c.flow) * 1e-12)
            << "volume " << int(c.volume_unit) << " time " << int(c.time_unit);
    }
}

TEST(SnbFrames, NoFlowWithoutDivisor) {
    ChannelBlock block;
    block.present = true;
    block.volume_unit = 1;
    block.time_unit = 3;
    block.raw = -1000;
    // The divisor was left at its default. With 1000 the same block would give -1.0; without one
    // the result is empty instead of a division by zero.
    EXPECT_FALSE(flow_of(block));
}

}  // namespace
}  // namespace kvn::snb
