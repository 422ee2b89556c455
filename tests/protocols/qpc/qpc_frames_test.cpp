/*
 * Pins the byte layouts and number conversions of the QPC frame functions by comparing them with
 * hand-written bytes and values. Commands are built and compared whole; reports are decoded,
 * checked field by field and encoded again. The later tests follow a pressure through the
 * arithmetic: a range word gives the full scale in mbar, which then turns mbar into raw counts and
 * back. No device or thread is involved, so the tests can run in any order.
 */
#include "protocols/qpc/qpc_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kvn::qpc {
namespace {

struct FrameCase {
    const char* name;
    Bytes frame;
    Bytes expected;
};

TEST(QpcFrames, EveryCommandFrameMatchesItsLayout) {
    // Slots pair up into modules: the first byte is 0xA0 + 2 * (slot / 2), and an odd slot adds
    // 0x80 to the command. Slot 5 is the second half of module 2, so it gets 0xA4, and 0x35
    // becomes 0xB5. The value follows high byte first: 500 is 0x01, 0xF4.
    const std::vector<FrameCase> cases = {
        {"identification", identification_query(), {0x70, 0x0F, 0, 0, 0, 0, 0, 0}},
        {"range m0", word_query(0, Word::Range), {0xA0, 0x11, 0, 0, 0, 0, 0, 0}},
        {"zero m2", word_query(2, Word::Zero), {0xA4, 0x15, 0, 0, 0, 0, 0, 0}},
        {"full scale m3", word_query(3, Word::FullScale), {0xA6, 0x12, 0, 0, 0, 0, 0, 0}},
        {"regulation on", regulation_frame(true), {0x70, 0x01, 0x00, 0xFF, 0, 0, 0, 0}},
        {"regulation off", regulation_frame(false), {0x70, 0x01, 0x00, 0x00, 0, 0, 0, 0}},
        {"purge on", purge_frame(true), {0xA0, 0xEE, 0x00, 0xFF, 0, 0, 0, 0}},
        {"purge off", purge_frame(false), {0xA0, 0xEE, 0x00, 0x00, 0, 0, 0, 0}},
        {"set point slot 0", channel_command(0, ChannelCode::SetPoint, 4200),
         {0xA0, 0x05, 0x10, 0x68, 0, 0, 0, 0}},
        {"set point slot 7", channel_command(7, ChannelCode::SetPoint, 0x1234),
         {0xA6, 0x85, 0x12, 0x34, 0, 0, 0, 0}},
        {"alpha slot 3", channel_command(3, ChannelCode::Alpha, 0x2A),
         {0xA2, 0x8A, 0x00, 0x2A, 0, 0, 0, 0}},
        {"manual slot 4", channel_command(4, ChannelCode::Manual, 4095),
         {0xA4, 0x0F, 0x0F, 0xFF, 0, 0, 0, 0}},
        {"zero slot 5", channel_command(5, ChannelCode::Zero, 500),
         {0xA4, 0xB5, 0x01, 0xF4, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame, c.expected) << c.name;
    }
}

TEST(QpcFrames, ReportsDecodeEveryKindAndRoundTrip) {
    struct ReportCase {
        Bytes bytes;
        ReportKind kind;
        uint8_t module;
        bool ignore;
    };
    // The first byte packs three fields: kind in the high nibble, ignore in bit 3, module in bits
    // 1 and 2. 0xAE is 1010 1110, hence kind 10, ignore set, module 3.
    const std::vector<ReportCase> cases = {
        {{0x00, 0, 0, 0, 0, 0, 0, 0}, ReportKind::ModuleAbsent, 0, false},
        {{0x12, 0, 0, 0, 0x20, 0x0F, 0x10, 0x0A}, ReportKind::Range, 1, false},
        {{0x24, 0, 0, 0, 0x0E, 0xD8, 0x0E, 0xD8}, ReportKind::FullScale, 2, false},
        {{0x56, 0, 0, 0, 0x01, 0x90, 0x01, 0x90}, ReportKind::Zero, 3, false},
        {{0xA2, 0x12, 0x34, 0x02, 0x08, 0xFC, 0x01, 0x90}, ReportKind::Measurement, 1, false},
        {{0xF0, 0x00, 0x01, 0x06, 0x00, 0x0D, 0xAB, 0xCD}, ReportKind::Identification, 0, false},
        {{0xAE, 0, 0, 0x0C, 0, 0, 0, 0}, ReportKind::Measurement, 3, true},
    };
    for (const auto& c : cases) {
        const auto r = decode_report(c.bytes);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->kind, static_cast<uint8_t>(c.kind));
        EXPECT_EQ(r->module, c.module);
        EXPECT_EQ(r->ignore, c.ignore);
        EXPECT_EQ(r->status, (c.bytes[1] << 8) | c.bytes[2]);
        EXPECT_EQ(r->flags, c.bytes[3]);
        EXPECT_EQ(r->value_a, (c.bytes[4] << 8) | c.bytes[5]);
        EXPECT_EQ(r->value_b, (c.bytes[6] << 8) | c.bytes[7]);
        // Encoding must give back the same eight bytes, so a bit that the decoder dropped shows up
        // here even when no check above names it.
        EXPECT_EQ(encode_report(*r), c.bytes);
    }
}

TEST(QpcFrames, ShortReportsDoNotDecodeAndLongOnesUseEightBytes) {
    for (std::size_t n = 0; n < kReportLength; ++n) {
        EXPECT_FALSE(decode_report(Bytes(n, 0xA0)).has_value()) << n;
    }
    const auto r = decode_report({0xF0, 0, 0, 0, 0, 0x0D, 0x12, 0x34, 0xFF, 0xFF});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->value_b, 0x1234);
}

TEST(QpcFrames, OutputReportsSplitIntoTwoSubframesAfterTheReportId) {
    EXPECT_FALSE(decode_output_report(Bytes(8, 0x70)).has_value());
    // Byte 0 is the report id and is skipped; bytes 1 to 4 and 5 to 8 form the halves. That makes
    // nine bytes, which is why the 8-byte report above is refused.
    const auto halves = decode_output_report({0x00, 0xA2, 0x85, 0x12, 0x34, 0x70, 0x0F, 0, 1});
    ASSERT_TRUE(halves.has_value());
    EXPECT_EQ((*halves)[0].first, 0xA2);
    EXPECT_EQ((*halves)[0].command, 0x85);
    EXPECT_EQ((*halves)[0].value, 0x1234);
    EXPECT_EQ((*halves)[1].first, 0x70);
    EXPECT_EQ((*halves)[1].command, 0x0F);
    EXPECT_EQ((*halves)[1].value, 1);
}

TEST(QpcFrames, FullScaleNeedsAUnitFactorAndANonZeroScale) {
    struct RangeCase {
        uint16_t range;
        double mbar;  // NaN: none
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    // The top four bits select the unit factor and the low twelve hold the scale: 0x200F is unit 2
    // with 15, so 15 * 68.946 = 1034.19.
    const std::vector<RangeCase> cases = {
        {0x100A, 24.908}, {0x200F, 1034.19}, {0x2091, 9997.17},
        {0x0005, none},   {0x3005, none},    {0xF0FF, none},
        {0x2000, none},   {0x1000, none},
    };
    for (const auto& c : cases) {
        const auto fs = full_scale_mbar(c.range);
        if (std::isnan(c.mbar)) {
            EXPECT_FALSE(fs.has_value()) << std::hex << c.range;
        } else {
            ASSERT_TRUE(fs.has_value()) << std::hex << c.range;
            EXPECT_NEAR(*fs, c.mbar, 1e-9);
        }
    }
    // Existence asks for a non-zero unit nibble and nothing more, so 0x1000 exists although it has
    // no full scale.
    EXPECT_FALSE(channel_exists(0x0FFF));
    EXPECT_TRUE(channel_exists(0x1000));
}

TEST(QpcFrames, PressureConversionsTruncateAndClampNeverWrap) {
    const double fs = *full_scale_mbar(0x200F);
    // Half of full scale gives 517.095 / 1034.19 * 3800 + 400 = 2300. Mind the argument order: the
    // count comes before the zero here, but after it in raw_to_mbar.
    EXPECT_EQ(mbar_to_raw(1034.19, fs, 3800, 400), 4200);
    EXPECT_EQ(mbar_to_raw(517.095, fs, 3800, 400), 2300);
    EXPECT_EQ(mbar_to_raw(0.0, fs, 3800, 400), 400);
    // Truncation toward zero: just below the next count stays on this one.
    EXPECT_EQ(mbar_to_raw(fs / 3800 * 0.999, fs, 3800, 400), 400);
    // Below the zero the raw value stops at 0 instead of wrapping to the top.
    EXPECT_EQ(mbar_to_raw(-200.0, fs, 3800, 400), 0);
    EXPECT_EQ(mbar_to_raw(1e300, fs, 3800, 400), 65535);
    EXPECT_EQ(mbar_to_raw(-1e300, fs, 3800, 400), 0);

    EXPECT_DOUBLE_EQ(raw_to_mbar(fs, 400, 400, 3800), 0.0);
    EXPECT_NEAR(raw_to_mbar(fs, 2300, 400, 3800), 517.095, 1e-9);
    // The words subtract as signed numbers.
    EXPECT_NEAR(raw_to_mbar(fs, 0, 400, 3800), -fs * 400 / 3800, 1e-9);

    // NaN fails every ordered comparison, so bounds checks alone cannot place it; the rule is that
    // it becomes 0.
    EXPECT_EQ(clamp_raw(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(clamp_raw(std::numeric_limits<double>::infinity()), 65535);
    EXPECT_EQ(clamp_raw(-0.5), 0);
    EXPECT_EQ(clamp_raw(65534.9), 65534);
}

TEST(QpcFrames, SetPointsReadBackWithinOneRawCount) {
    for (uint16_t range : {0x100A, 0x2001, 0x2005, 0x200F, 0x201E, 0x2091}) {
        const double fs = *full_scale_mbar(range);
        for (int step = 0; step <= 20; ++step) {
            const double mbar = fs * step / 20.0;
            // A step is 190 counts, yet rounding in the doubles can land just below a whole count
            // and truncate to the one before, hence the tolerance of one count.
            const uint16_t raw = mbar_to_raw(mbar, fs, 3800, 400);
            const double back = raw_to_mbar(fs, raw, 400, 3800);
            EXPECT_LE(std::fabs(back - mbar), fs / 3800 + 1e-9) << std::hex << range << " " << step;
        }
    }
}

}  // namespace
}  // namespace kvn::qpc
