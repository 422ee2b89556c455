#include "foundation/units.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "foundation/scale_factor.h"

namespace kvn {
namespace {

TEST(Units, PressureNames) {
    // The factor is the number of mbar in one unit, so 1 kPa gives 10. Letter case doesn't matter,
    // and some names may contain blanks.
    struct Case {
        const char* text;
        double factor;
    } cases[] = {
        {"mbar", 1.0},          {"MBAR", 1.0},          {"millibar", 1.0},
        {"hPa", 1.0},           {"hectopascal", 1.0},   {"Pa", 0.01},
        {"pascal", 0.01},       {"kPa", 10.0},          {"kilopascal", 10.0},
        {"PSI", 68.9476},       {"inches of water", 2.4884}, {"inH2O", 2.4884},
        {"in hg", 33.8639},     {"mm Hg", 1.333224},    {"millimeters of water", 0.098066},
        {"mmh2o", 0.098066},    {"bar", 1000.0},        {"atm", 1013.25},
        {"atmospheres", 1013.25},
    };
    for (const auto& c : cases) {
        const auto f = findFactor(c.text, UnitType::Pressure);
        // Stops the test here, because reading an empty optional in the next check would be
        // undefined.
        ASSERT_TRUE(f) << c.text;
        EXPECT_DOUBLE_EQ(*f, c.factor) << c.text;
    }
}

TEST(Units, UnknownOrPaddedNamesGiveNothing) {
    // The whole text must match: "kpax" and "psia" begin with known names and still fail, and
    // blanks at either end are refused.
    for (const char* text : {"torr", " mbar", "mbar ", "kpax", "", "psia"}) {
        EXPECT_FALSE(findFactor(text, UnitType::Pressure)) << '"' << text << '"';
    }
    EXPECT_FALSE(findFactor("mbar", static_cast<UnitType>(3)));
}

TEST(Units, VolumeAndTimeNames) {
    EXPECT_DOUBLE_EQ(*findFactor("nl", UnitType::Volume), 0.001);
    EXPECT_DOUBLE_EQ(*findFactor("Microliters", UnitType::Volume), 1.0);
    // The hex escape ends before the l, which is not a hex digit, so this is the single byte B5
    // and a letter.
    EXPECT_DOUBLE_EQ(*findFactor("\xB5l", UnitType::Volume), 1.0);
    // Empty text counts as one microliter, which is what makes "/min" a flow unit in
    // FlowConversions.
    EXPECT_DOUBLE_EQ(*findFactor("", UnitType::Volume), 1.0);
    EXPECT_DOUBLE_EQ(*findFactor("mL", UnitType::Volume), 1000.0);
    EXPECT_DOUBLE_EQ(*findFactor("liter", UnitType::Volume), 1e6);
    // The UTF-8 micro sign is not the one-byte form the devices use.
    EXPECT_FALSE(findFactor("\xC2\xB5l", UnitType::Volume));
    EXPECT_DOUBLE_EQ(*findFactor("s", UnitType::Time), 1.0 / 60.0);
    EXPECT_DOUBLE_EQ(*findFactor("minutes", UnitType::Time), 1.0);
    EXPECT_DOUBLE_EQ(*findFactor("hr", UnitType::Time), 60.0);
    EXPECT_DOUBLE_EQ(*findFactor("days", UnitType::Time), 1440.0);
}

TEST(Units, FlowUnitsSplitAtTheFirstDivision) {
    const auto parts = splitUnit("ul per s");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first, "ul");
    EXPECT_EQ(parts->second, "s");
    // The division may be a word without blanks around it. Both parts come back in lower case.
    const auto glued = splitUnit("ULperMIN");
    ASSERT_TRUE(glued);
    EXPECT_EQ(glued->first, "ul");
    EXPECT_EQ(glued->second, "min");
    EXPECT_FALSE(splitUnit("ul"));
}

TEST(Units, FlowConversions) {
    struct Case {
        const char* unit;
        double in_unit;
        double ulmin;
    } cases[] = {
        {"ml/h", 6.0, 100.0},   {"ul/s", 1.0, 60.0},     {"/min", 5.0, 5.0},
        {"nl/min", 1000.0, 1.0}, {"ul/day", 1440.0, 1.0}, {"\xB5l/min", 2.5, 2.5},
        {"ml / min", 1.0, 1000.0},
    };
    // Each row is checked in both directions. For 6 ml/h: 6 * 1000 / 60 = 100 ul/min.
    for (const auto& c : cases) {
        const auto to = Tool_Convert_to_ulmin(c.in_unit, c.unit);
        const auto from = Tool_Convert_from_ulmin(c.ulmin, c.unit);
        ASSERT_TRUE(to && from) << c.unit;
        EXPECT_NEAR(*to, c.ulmin, 1e-9) << c.unit;
        EXPECT_NEAR(*from, c.in_unit, 1e-9) << c.unit;
    }
    // A volume without a time is no flow, and one unknown half is enough to refuse the whole unit.
    EXPECT_FALSE(Tool_Convert_to_ulmin(1.0, "ul"));
    EXPECT_FALSE(Tool_Convert_to_ulmin(1.0, "gallons/min"));
    EXPECT_FALSE(Tool_Convert_from_ulmin(1.0, "ul/fortnight"));
}

TEST(Units, PressureConversions) {
    EXPECT_DOUBLE_EQ(*Tool_Convert_to_mbar(2.0, "bar"), 2000.0);
    EXPECT_DOUBLE_EQ(*Tool_Convert_from_mbar(68.9476, "psi"), 1.0);
    EXPECT_FALSE(Tool_Convert_to_mbar(1.0, "torr"));
    EXPECT_FALSE(Tool_Convert_from_mbar(1.0, "torr"));
}

TEST(Units, RepeatedLookupsGiveTheSameAnswer) {
    // The second answer comes from the cache; it must not differ.
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(*findFactor("PsI", UnitType::Pressure), 68.9476);
        EXPECT_FALSE(findFactor("PsIx", UnitType::Pressure));
        EXPECT_DOUBLE_EQ(*Tool_Convert_to_ulmin(6.0, "ml/h"), 100.0);
    }
    // The same text names different tables.
    EXPECT_DOUBLE_EQ(*findFactor("m", UnitType::Time), 1.0);
    // An answer remembered by text alone would wrongly return the 1.0 found for minutes just
    // above.
    EXPECT_FALSE(findFactor("m", UnitType::Volume));
}

// Conversions that alternate between texts and between kinds, on one thread
// and on two: each answer is that of its own text and kind, never the one
// asked just before.
TEST(Units, AlternatingTextsAndKindsKeepTheirOwnFactors) {
    struct Question {
        const char* text;
        UnitType type;
        std::optional<double> factor;
    };
    const Question questions[] = {
        {"psi", UnitType::Pressure, 68.9476},
        {"bar", UnitType::Pressure, 1000.0},
        {"mbar", UnitType::Pressure, 1.0},
        {"s", UnitType::Time, 1.0 / 60.0},
        {"s", UnitType::Pressure, std::nullopt},
        {"h", UnitType::Time, 60.0},
        {"ml", UnitType::Volume, 1000.0},
        {"ml/h", UnitType::Pressure, std::nullopt},
    };
    const auto wrong_answers = [&](bool backwards, int rounds) {
        int wrong = 0;
        constexpr std::size_t n = sizeof questions / sizeof questions[0];
        for (int r = 0; r < rounds; ++r) {
            for (std::size_t i = 0; i < n; ++i) {
                const Question& q = questions[backwards ? n - 1 - i : i];
                wrong += findFactor(q.text, q.type) != q.factor ? 1 : 0;
                // The flow kind sits between the others.
                const bool ml_per_h = backwards == (i % 2 == 0);
                const auto flow = Tool_Convert_to_ulmin(6.0, ml_per_h ? "ml/h" : "ul/s");
                wrong += !flow || std::fabs(*flow - (ml_per_h ? 100.0 : 360.0)) > 1e-9 ? 1 : 0;
            }
        }
        return wrong;
    };
    EXPECT_EQ(wrong_answers(false, 3), 0);
    std::atomic<int> wrong{0};
    std::thread forwards([&] { wrong += wrong_answers(false, 2000); });
    std::thread backwards([&] { wrong += wrong_answers(true, 2000); });
    forwards.join();
    backwards.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Matching recurses per character: a long text would exhaust the stack of
// the calling thread. Such texts name no unit and are refused unmatched.
TEST(Units, TextsBeyondTheBoundAreRefusedWithoutMatching) {
    const std::string blanks(200000, ' ');
    // Apart from its length this would be a valid unit, since blanks around the division are
    // allowed.
    const std::string flow = "ul" + blanks + "/min";
    EXPECT_FALSE(findFactor(blanks, UnitType::Pressure));
    EXPECT_FALSE(findFactor(blanks, UnitType::Time));
    EXPECT_FALSE(splitUnit(flow));
    EXPECT_FALSE(Tool_Convert_to_ulmin(1.0, flow));
    EXPECT_FALSE(Tool_Convert_from_ulmin(1.0, flow));
    EXPECT_FALSE(Tool_Convert_to_mbar(1.0, blanks));
    EXPECT_FALSE(Tool_Convert_from_mbar(1.0, blanks));

    // The bound itself is still a unit; one byte more is not.
    const auto padded = [](std::size_t length) {
        // The four fixed characters are "ml" and "/h", so the result has exactly the requested
        // length. A length under 4 would wrap around.
        return "ml" + std::string(length - 4, ' ') + "/h";
    };
    ASSERT_EQ(padded(kMaxUnitTextLength).size(), kMaxUnitTextLength);
    EXPECT_NEAR(*Tool_Convert_to_ulmin(6.0, padded(kMaxUnitTextLength)), 100.0, 1e-9);
    EXPECT_TRUE(splitUnit(padded(kMaxUnitTextLength)));
    EXPECT_FALSE(Tool_Convert_to_ulmin(6.0, padded(kMaxUnitTextLength + 1)));
    EXPECT_FALSE(splitUnit(padded(kMaxUnitTextLength + 1)));
}

TEST(ScaleFactor, ApplyKeepsTheSignAndTheLimit) {
    ScaleFactor_t identity;
    EXPECT_DOUBLE_EQ(identity.Apply(-3.5, true), -3.5);
    // The limit of 10 holds for both signs, and passing false to Apply switches it off.
    ScaleFactor_t limited{1.0, 0.0, 0.0, 10.0, true};
    EXPECT_DOUBLE_EQ(limited.Apply(-50.0, true), -10.0);
    EXPECT_DOUBLE_EQ(limited.Apply(50.0, true), 10.0);
    EXPECT_DOUBLE_EQ(limited.Apply(50.0, false), 50.0);
    ScaleFactor_t cubic{1.0, 2.0, 3.0, 0.0, false};
    EXPECT_DOUBLE_EQ(cubic.Apply(2.0, true), 2.0 + 8.0 + 24.0);
    // The polynomial is taken of the magnitude and the sign put back: 2 + 8 + 24 = 34, so -34.
    // Inserting -2 directly would give -2 + 8 - 24 = -18.
    EXPECT_DOUBLE_EQ(cubic.Apply(-2.0, true), -34.0);
}

TEST(ScaleFactor, ScaledRangeLooksAtTurningPoints) {
    // The slope touches zero at t = 1 without changing sign, so the end of the range still
    // decides: 6 - 12 + 8 = 2.
    ScaleFactor_t touching{3.0, -3.0, 1.0, 0.0, false};  // p' = 3(t-1)^2
    EXPECT_DOUBLE_EQ(touching.GetScaledRange(2.0), 2.0);
    ScaleFactor_t hump{4.0, -1.0, 0.0, 0.0, false};  // p = 4t - t^2, top 4 at t = 2
    // The end value is only 12 - 9 = 3, so the top inside the range has to be found.
    EXPECT_DOUBLE_EQ(hump.GetScaledRange(3.0), 4.0);
    EXPECT_DOUBLE_EQ(hump.GetScaledRange(1.0), 3.0);  // turning point beyond the range
    ScaleFactor_t linear;
    // A negative range counts by its magnitude.
    EXPECT_DOUBLE_EQ(linear.GetScaledRange(-5.0), 5.0);
}

}  // namespace
}  // namespace kvn
