// The narrowings of the results the core gives its callers.
#include "core/core_request_values.h"

#include "core/core_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/errors.h"
#include "support/outcome.h"

namespace kvn {
namespace {

// Every float is exactly representable as a double, so this is precisely the last value that still
// fits.
constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Every float result passes this one conversion: what no float holds is
// unavailable, never an infinity or a NaN reported as a success.
TEST(CoreRequestValues, ResultsThatNoFloatHoldsAreUnavailable) {
    struct Case {
        double value;
        float result;
    };
    const Case fitting[] = {
        {1.5, 1.5f},
        {-68.9476, -68.9476f},
        {kFloatMax, std::numeric_limits<float>::max()},
        {-kFloatMax, -std::numeric_limits<float>::max()},
        {1e-50, 0.0f},
    };
    for (const Case &c : fitting) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(to_client_float(c.value), c.result);
        EXPECT_EQ(client_float(c.value), c.result);
    }
    for (const double value : {1e39, -1e300, kInfinity, -kInfinity, kNaN}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(test::outcome_of([&] { to_client_float(value); }),
                  test::message(kvn_ERROR_CODE::Wrong_command, "Unavailable functionality"));
        EXPECT_FALSE(client_float(value).has_value());
    }
}

// Fractions are cut towards zero, so -9.99 gives -9 where rounding down would give -10. Converting
// an out-of-range double or a NaN to an integer is undefined in C++, so those inputs need results
// of their own: 1e10 gives 2147483647 and NaN gives 0.
TEST(CoreRequestValues, RangesAreTruncatedAndSaturatedToInt32) {
    struct Case {
        double value;
        int32_t result;
    };
    const Case cases[] = {
        {9.0, 9},
        {9.99, 9},
        {-9.99, -9},
        {2147483647.0, 2147483647},
        {1e10, std::numeric_limits<int32_t>::max()},
        {-1e10, std::numeric_limits<int32_t>::min()},
        {kInfinity, std::numeric_limits<int32_t>::max()},
        {-kInfinity, std::numeric_limits<int32_t>::min()},
        {kNaN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(truncated_to_int32(c.value), c.result);
    }
}

TEST(CoreRequestValues, OnlyFiniteClientNumbersPass) {
    for (const double value : {kNaN, kInfinity, -kInfinity}) {
        SCOPED_TRACE(value);
        try {
            refuse_non_finite(value);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "accepted";
        } catch (const sdk_error_message &) {
            // This handler comes first so that an error carrying a text is told apart from a bare
            // code.
            ADD_FAILURE() << "a plain code is expected";
        } catch (const sdk_error &e) {
            EXPECT_EQ(e.code(), kvn_ERROR_CODE::Wrong_parameter);
        }
    }
    // Size is no reason to refuse: the most negative float and zero must return without throwing.
    refuse_non_finite(-kFloatMax);
    refuse_non_finite(0.0);
}

// A bound the library reports reaches the client as a float, rounded either
// way; that float passed back is the bound itself, the next float beyond it
// is not, and a value the unit cannot convert stays 0.
TEST(CoreUnits, AReportedBoundPassedBackIsThatBoundExactly) {
    struct Case {
        const char *unit;
        double bound;  // mbar
    };
    const Case cases[] = {
        {"bar", 1034.0}, {"kPa", 1034.0},   {"mm Hg", -1000.0},
        {"inH2O", 1000.0}, {"atm", 6894.76}, {"psi", -1000.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unit);
        const float reported = *client_float(pressure_from_mbar(c.bound, c.unit));
        const float away = c.bound < 0 ? -std::numeric_limits<float>::infinity()
                                       : std::numeric_limits<float>::infinity();
        const float next = std::nextafter(reported, away);
        const std::initializer_list<double> bounds = {0.0, c.bound};
        EXPECT_EQ(client_pressure_to_mbar(reported, c.unit, bounds), c.bound);
        EXPECT_EQ(client_pressure_to_mbar(next, c.unit, bounds), pressure_to_mbar(next, c.unit));
        EXPECT_NE(pressure_to_mbar(next, c.unit), c.bound);
    }
    // Every bound reads as 0 in a unit that converts nothing: 0 is not one.
    EXPECT_EQ(client_pressure_to_mbar(0.0f, "furlong", {-1000.0, 1000.0}), 0.0);
}

}  // namespace
}  // namespace kvn
