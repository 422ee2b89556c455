// Every output sub-command against its byte table, frame padding, and the
// set-point text.
#include "protocols/tessel/tessel_frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <limits>
#include <string>

#include "support/comma_decimal_locale.h"

namespace kvn::tessel {
namespace {

// Compares pure conversions with literal expected values, so no handle, simulator or thread takes
// part. Module numbers, valve states and set-point text go into the command builders, which return
// eight-byte sub-commands; make_frame then packs these into one 64-byte frame. bytes_of and
// text_of turn the results into types that compare directly with the tables, a refused set point
// included. The locale case runs the same text conversions under a decimal comma.
std::vector<uint8_t> bytes_of(const SubCommand& s) { return {s.begin(), s.end()}; }

TEST(TesselFrames, SubCommandsMatchTheirByteTables) {
    const SetPointText text = {'1', '5', '0', '.', '0'};
    struct Case {
        const char* name;
        SubCommand actual;
        std::vector<uint8_t> expected;
    };
    // Slots count from zero in the calls and from one in the frame, so slot 9 is sent as 10. Valve
    // and electro-valve indexes are sent unchanged: rvo_valve_command(2, 5, 1) names module 3,
    // valve 5. The first byte alone does not identify a command: 0x80 starts a set point, an
    // electro-valve move and a rotary move, and the second byte (1, 3 or 4) tells them apart.
    // Proportional openings travel high byte first.
    const Case cases[] = {
        {"head info", head_info_query(), {0xA0, 0, 0, 0, 0, 0, 0, 0}},
        {"module info slot 0", module_info_query(0), {0xA0, 1, 0, 0, 0, 0, 0, 0}},
        {"module info slot 9", module_info_query(9), {0xA0, 10, 0, 0, 0, 0, 0, 0}},
        {"ttl mode", ttl_mode_command(1, 3), {0xA1, 1, 3, 0, 0, 0, 0, 0}},
        {"ttl trigger", ttl_trigger_command(1), {0xA2, 1, 0, 0, 0, 0, 0, 0}},
        {"power", head_power_command(7), {0xA3, 7, 0, 0, 0, 0, 0, 0}},
        {"digital output 0", digital_output_command(0, 1), {0xA5, 1, 0, 0, 0, 0, 0, 0}},
        {"digital output 1", digital_output_command(1, 0), {0xA6, 0, 0, 0, 0, 0, 0, 0}},
        {"set point", set_point_command(2, text), {0x80, 1, 3, '1', '5', '0', '.', '0'}},
        {"stop", stop_regulation_command(0), {0x81, 1, 1, 0, 0, 0, 0, 0}},
        {"calibrate", calibrate_command(4), {0x82, 1, 5, 0, 0, 0, 0, 0}},
        {"mode", pressure_mode_command(9, 1), {0x83, 1, 10, 1, 0, 0, 0, 0}},
        {"calibration table", calibration_table_command(1, 4), {0x84, 1, 2, 4, 0, 0, 0, 0}},
        {"on/off valve 0", on_off_valve_command(0, 0, 1), {0x90, 1, 1, 1, 0, 0, 0, 0}},
        {"on/off valve 1", on_off_valve_command(0, 1, 0), {0x91, 1, 1, 0, 0, 0, 0, 0}},
        {"prop valve 0", prop_valve_command(3, 0, 0x7FFF), {0x92, 1, 4, 0x7F, 0xFF, 0, 0, 0}},
        {"prop valve 1", prop_valve_command(3, 1, 0x1234), {0x94, 1, 4, 0x12, 0x34, 0, 0, 0}},
        {"bypass open", bypass_command(8, true), {0xF0, 1, 9, '1', 0, 0, 0, 0}},
        {"bypass closed", bypass_command(8, false), {0xF0, 1, 9, '0', 0, 0, 0, 0}},
        {"electro-valve", rvo_valve_command(2, 5, 1), {0x80, 3, 3, 5, 1, 0, 0, 0}},
        {"all electro-valves on", rvo_all_command(2, true), {0x81, 3, 3, 0, 0xFF, 0xFF, 0, 0}},
        {"all electro-valves off", rvo_all_command(2, false), {0x81, 3, 3, 0, 0xFF, 0, 0, 0}},
        {"rotary valve", swvx_rotary_command(3, 5, 9, 1), {0x80, 4, 4, 5, 9, 1, 0, 0}},
        {"two-position valve", swvx_two_way_command(3, 0, 1), {0x81, 4, 4, 0, 1, 0, 0, 0}},
        {"alternate status", alternate_status_query(), {0xC0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes_of(c.actual), c.expected) << c.name;
    }
}

TEST(TesselFrames, FrameIsPaddedToSixtyFourAndCutAfterEightSubCommands) {
    const Bytes one = make_frame(head_info_query());
    ASSERT_EQ(one.size(), 64u);
    EXPECT_EQ(one[0], 0xA0);
    EXPECT_TRUE(std::all_of(one.begin() + 1, one.end(), [](uint8_t b) { return b == 0; }));

    const SubCommand q = module_info_query(0);
    const Bytes nine = make_frame({q, q, q, q, q, q, q, q, head_power_command(1)});
    ASSERT_EQ(nine.size(), 64u);
    // Sub-command i starts at byte 8 * i, so the eighth starts at 56. Finding 0xA0 there shows
    // that the ninth, which begins with 0xA3, was dropped and did not overwrite the last one.
    EXPECT_EQ(nine[56], 0xA0);  // the ninth sub-command never reaches the device
}

// Turns a refusal into a marker longer than five characters, so it cannot be mistaken for a real
// set-point text and fits in the same table.
std::string text_of(double value) {
    const auto text = format_set_point(value);
    return text ? std::string(text->begin(), text->end()) : std::string("<refused>");
}

TEST(TesselFrames, SetPointTextIsFixedNotationCutToFiveCharacters) {
    struct Case {
        double value;
        const char* text;
    };
    // The cut does not round: 12.3456 becomes "12.345600" and then "12.34", not "12.35". The cut
    // may fall right after the point ("1000.") or before it ("-1200"), both of which still name
    // the right integer part. Six characters before the point are too many: -12000 would be cut to
    // "-1200", a tenth of the value.
    const Case cases[] = {
        {150, "150.0"},
        {-80.5, "-80.5"},
        {1000, "1000."},
        {12.3456, "12.34"},
        {0, "0.000"},
        {500, "500.0"},
        {99999.4, "99999"},
        {-1200, "-1200"},
        {9.9999999, "10.00"},  // rounded at six decimals before the cut, as %f does
        // The integer part does not fit: cutting would send another number.
        {-12000, "<refused>"},
        {100000, "<refused>"},
        {1e300, "<refused>"},
        {std::nan(""), "<refused>"},
        {std::numeric_limits<double>::infinity(), "<refused>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(c.value), c.text) << c.value;
    }
}

TEST(TesselFrames, SetPointTextIgnoresTheProcessLocale) {
    const test::CommaDecimalLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << test::CommaDecimalLocale::kSkipReason;
    }
    char c_text[32];
    std::snprintf(c_text, sizeof c_text, "%f", 12.3456);
    // Proves that the comma is really in force. Under a point locale the checks below would pass
    // without showing anything, so the test ends here if this fails.
    ASSERT_STREQ(c_text, "12,345600") << "the C library does not use the locale";
    EXPECT_EQ(text_of(12.3456), "12.34");
    EXPECT_EQ(text_of(-80.5), "-80.5");
    EXPECT_EQ(parse_set_point("12.34"), 12.34);
    EXPECT_EQ(parse_set_point("-80.5"), -80.5);
}

TEST(TesselFrames, SetPointParsing) {
    EXPECT_EQ(parse_set_point("150.0"), 150.0);
    EXPECT_EQ(parse_set_point("-80.5"), -80.5);
    EXPECT_EQ(parse_set_point("1000."), 1000.0);
    // The explicit length keeps the NUL and the ".5" inside the view. Built from the bare literal,
    // the view would end at "12" and the rule would go untested.
    EXPECT_EQ(parse_set_point(std::string_view("12\0.5", 5)), 12.0);  // NUL ends the text
    EXPECT_EQ(parse_set_point("123456789"), 12345.0);                 // five characters only
    EXPECT_FALSE(parse_set_point("nan"));
    EXPECT_FALSE(parse_set_point("inf"));
    EXPECT_FALSE(parse_set_point(""));
    EXPECT_FALSE(parse_set_point("abc"));
}

TEST(TesselFrames, ProportionalValveOpening) {
    // The scale is 65535 and the result is truncated: 0.5 gives 32767.5 and thus 0x7FFF, where
    // rounding would give 0x8000. Values outside 0 to 1 are clamped and NaN closes the valve.
    // These cases need handling before the conversion, because C++ leaves converting NaN or an
    // out-of-range double to an integer undefined.
    EXPECT_EQ(valve_opening(0.5), 0x7FFF);
    EXPECT_EQ(valve_opening(1.5), 0xFFFF);
    EXPECT_EQ(valve_opening(1.0), 0xFFFF);
    EXPECT_EQ(valve_opening(-0.5), 0);
    EXPECT_EQ(valve_opening(std::nan("")), 0);
}

}  // namespace
}  // namespace kvn::tessel
