#include "foundation/conversions.h"

#include <gtest/gtest.h>

namespace kvn {
namespace {

TEST(Conversions, HexTextHasNoPrefixOrLeadingZeros) {
    EXPECT_EQ(to_hex(0x04D8), "4D8");
    EXPECT_EQ(to_hex(0), "0");
    EXPECT_EQ(to_hex(0xFFFF), "FFFF");
    EXPECT_EQ(to_hex_wide(0x12AB), L"12AB");
    EXPECT_EQ(format_version(513), 513);
}

TEST(Conversions, HexToDecReadsDecimalLookingHexAsDecimal) {
    struct Case {
        uint16_t in, out;
    } cases[] = {{0x0999, 999}, {0x1234, 1234}, {0x12AB, 0x12AB}, {0x00A5, 0x00A5},
                 {0x0000, 0},   {0x9999, 9999}, {0xA123, 0xA123}, {0x0010, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(hex_to_dec(c.in), c.out) << std::hex << c.in;
    }
}

TEST(Conversions, SerialTextsParseLikeTheStandardConversion) {
    EXPECT_EQ(parse_serial(L"1A2B", 16), 0x1A2Bul);
    EXPECT_EQ(parse_serial(L"  0x1A2B", 16), 0x1A2Bul);
    EXPECT_EQ(parse_serial(L"12zz", 16), 0x12ul);
    EXPECT_EQ(parse_serial(L"1234", 10), 1234ul);
    EXPECT_FALSE(parse_serial(L"XYZ", 16));
    EXPECT_FALSE(parse_serial(L"", 16));
    EXPECT_FALSE(parse_serial(L"FFFFFFFFFFFFFFFFFFFF", 16));
}

TEST(Conversions, SerialTextsBeyondSixteenBitsAreUnparsable) {
    EXPECT_EQ(parse_serial16(L"FFFF", 16), 0xFFFF);
    EXPECT_FALSE(parse_serial16(L"10000", 16));
    EXPECT_FALSE(parse_serial16(L"65536", 10));
    EXPECT_FALSE(parse_serial16(L"-1", 10));
}

}  // namespace
}  // namespace kvn
