/*
 * Checks how ZDR reports and commands map to bytes, and how raw counts become a pressure. The same
 * sample report exists twice, as kReportBytes and as sample_report(), so encoding and decoding are
 * each compared with hand-written values and not with each other; a change to one needs the same
 * change in the other. Further tests cover frame lengths, the zero request and the two results of
 * convert(), scaled and pressure.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "protocols/zdr/zdr_frames.h"

namespace kvn::zdr {
namespace {

// counter 0x11, version 0x0201, serial 0x1A2B, range code 5, raw 8196,
// zero 8000, coefficients 1.0, 0.5, 2.0.
const Bytes kReportBytes = [] {
    Bytes b(kReportLength, 0);
    // Integers are stored high byte first, so 0x20 0x04 is raw 8196 and 0x1F 0x40 is zero 8000.
    // The floats are stored low byte first, so 00 00 80 3F is 1.0.
    const uint8_t head[] = {0x5A, 0x11, 0x02, 0x01, 0x1A, 0x2B, 0x05, 0x00, 0x20, 0x04, 0x1F, 0x40,
                            0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x40};
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
}();

Report sample_report() {
    Report r;
    r.counter = 0x11;
    r.version = 0x0201;
    r.serial = 0x1A2B;
    r.range_code = 5;
    r.raw = 8196;
    r.zero = 8000;
    r.e = 1.0f;
    r.f = 0.5f;
    r.g = 2.0f;
    return r;
}

TEST(ZdrFrames, ReportEncodesToTheByteTable) {
    const Frame frame = encode_report(sample_report());
    EXPECT_EQ(Bytes(frame.begin(), frame.end()), kReportBytes);
}

TEST(ZdrFrames, ReportDecodesEachFieldFromItsOwnBytes) {
    Bytes bytes = kReportBytes;
    bytes[0] = 0x00;  // the marker is not checked
    const auto r = decode_report(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->counter, 0x11);
    EXPECT_EQ(r->version, 0x0201);
    EXPECT_EQ(r->serial, 0x1A2B);
    EXPECT_EQ(r->range_code, 5);
    EXPECT_EQ(r->raw, 8196);
    EXPECT_EQ(r->zero, 8000);
    EXPECT_EQ(r->e, 1.0f);
    EXPECT_EQ(r->f, 0.5f);
    EXPECT_EQ(r->g, 2.0f);
}

TEST(ZdrFrames, ShortReportDecodesToNothing) {
    EXPECT_FALSE(decode_report(Bytes(kReportBytes.begin(), kReportBytes.end() - 1)));
    EXPECT_FALSE(decode_report(Bytes{}));
    Bytes longer = kReportBytes;
    longer.push_back(0xFF);
    EXPECT_TRUE(decode_report(longer));
}

TEST(ZdrFrames, CommandsMatchTheByteTable) {
    Frame zero{};
    zero[0] = 0xB0;
    EXPECT_EQ(encode_zero_command(), zero);

    Frame write{};
    write[0] = 0xA0;
    write[1] = 0x12;
    write[2] = 0x34;
    write[3] = 0x56;
    EXPECT_EQ(encode_memory_write(0x1234, 0x56), write);
}

TEST(ZdrFrames, ZeroRequestNeedsTheReportIdInFront) {
    Bytes written(kReportLength + 1, 0);
    written[1] = kZeroCommand;
    EXPECT_TRUE(is_zero_request(written));
    written[1] = kMemoryWriteCommand;
    EXPECT_FALSE(is_zero_request(written));
    // Without the report id the command byte sits at 0 and the frame is short.
    Bytes bare(kReportLength, 0);
    // The command stands at index 1, as in a full frame, so it is the missing last byte that gets
    // this one refused.
    bare[1] = kZeroCommand;
    EXPECT_FALSE(is_zero_request(bare));
    EXPECT_FALSE(is_zero_request(Bytes{}));
}

struct ScaleCase {
    uint8_t range_code;
    uint16_t raw;
    uint16_t zero;
    double divisor;
};

TEST(ZdrFrames, ScaledPressureUsesTheRangeCodesDivisor) {
    const ScaleCase cases[] = {
        {5, 8196, 8000, 19660800.0},   {1, 8300, 8000, 6566707.5},
        {38, 9553, 8000, 15532032.0},  {15, 8393, 8000, 39321600.0},
        {100, 8393, 8000, 39321600.0}, {5, 7804, 8000, 19660800.0},  // below the zero
        {200, 0, 65535, 39321600.0},   {0, 9000, 8000, 39321600.0},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "range code " << int(c.range_code) << " raw " << c.raw);
        Report r;
        r.range_code = c.range_code;
        r.raw = c.raw;
        r.zero = c.zero;
        // f and g keep their defaults, which leaves pressure equal to scaled.
        r.e = 1.0f;
        const double expected =
            c.range_code * (static_cast<double>(c.raw) - c.zero) * 689.476 / c.divisor;
        const Reading reading = convert(r);
        // The added 1e-9 keeps a tolerance for range code 0, where the expected value is 0.
        EXPECT_NEAR(reading.scaled, expected, std::abs(expected) * 1e-6 + 1e-9);
        EXPECT_FLOAT_EQ(reading.pressure, reading.scaled);
    }
}

TEST(ZdrFrames, CalibrationPolynomialAppliesTheCoefficients) {
    const Report r = sample_report();
    const Reading reading = convert(r);
    // 5 * (8196 - 8000) * 689.476 / 19660800 = 0.0343672. With x as that value, 1.0 x + 0.5 x^2 +
    // 2.0 x^3 = 0.0343672 + 0.0005906 + 0.0000812 = 0.0350389.
    EXPECT_NEAR(reading.scaled, 0.0343672, 1e-7);
    EXPECT_NEAR(reading.pressure, 0.0350389, 1e-7);
}

}  // namespace
}  // namespace kvn::zdr
