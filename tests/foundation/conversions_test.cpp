/*
 * Checks the number and text conversions by exact expected values. Fixed examples pin down hex
 * output and serial parsing, including the inputs that give no result. For hex_to_dec a second
 * implementation, written as plain text steps, serves as the reference, and the two are compared
 * over the whole 16-bit range.
 */
#include "foundation/conversions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kvn {
namespace {

TEST(Conversions, HexTextHasNoPrefixOrLeadingZeros) {
    EXPECT_EQ(to_hex(0x04D8), "4D8");
    EXPECT_EQ(to_hex(0), "0");
    EXPECT_EQ(to_hex(0xFFFF), "FFFF");
    EXPECT_EQ(to_hex_wide(0x12AB), L"12AB");
    EXPECT_EQ(format_version(513), 513);
}

// A value changes only if its hex digits are all decimal: 0x0999 becomes 999, while 0x12AB comes
// back as it is.
TEST(Conversions, HexToDecReadsDecimalLookingHexAsDecimal) {
    struct Case {
        uint16_t in, out;
    } cases[] = {{0x0999, 999}, {0x1234, 1234}, {0x12AB, 0x12AB}, {0x00A5, 0x00A5},
                 {0x0000, 0},   {0x9999, 9999}, {0xA123, 0xA123}, {0x0010, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(hex_to_dec(c.in), c.out) << std::hex << c.in;
    }
}

// The conversion in its textual steps: the hexadecimal text read as a
// decimal number up to its first non-digit (none when it starts with a
// letter), kept when its decimal text read back as hexadecimal is the value.
uint16_t hex_to_dec_by_texts(uint16_t value) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(value));
    if (hex[0] < '0' || hex[0] > '9') {
        return value;
    }
    // For 0x12AB the text "12AB" reads as 12 here; "12" read back as hexadecimal is 0x12, not
    // 0x12AB, so the value is returned unchanged.
    const auto decimal = static_cast<uint16_t>(std::strtoul(hex, nullptr, 10));
    const unsigned long back = std::strtoul(std::to_string(decimal).c_str(), nullptr, 16);
    return back == value ? decimal : value;
}

TEST(Conversions, HexToDecAgreesWithTheTextualStepsForEveryValue) {
    // The counter is wider than 16 bits, since a uint16_t would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        const auto value = static_cast<uint16_t>(v);
        ASSERT_EQ(hex_to_dec(value), hex_to_dec_by_texts(value)) << std::hex << v;
    }
}

TEST(Conversions, SerialTextsParseLikeTheStandardConversion) {
    EXPECT_EQ(parse_serial(L"1A2B", 16), 0x1A2Bul);
    EXPECT_EQ(parse_serial(L"  0x1A2B", 16), 0x1A2Bul);
    EXPECT_EQ(parse_serial(L"12zz", 16), 0x12ul);
    EXPECT_EQ(parse_serial(L"1234", 10), 1234ul);
    EXPECT_FALSE(parse_serial(L"XYZ", 16));
    EXPECT_FALSE(parse_serial(L"", 16));
    // Twenty hex digits overflow even a 64-bit unsigned long, which holds sixteen.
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
