/*
 * Checks the last step before a pressure command reaches a channel: the value is clamped to the
 * channel's client limits, and it is sent only once the regulator has produced a command of its
 * own.
 */
#include "core/regulated_command.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "support/fake_channels.h"

namespace kvn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RegulatedCommandTest, ClampsToTheClientLimits) {
    struct Case {
        double low, high, mbar, expected;
    };
    // The upper limit acts first and the lower one last: with 700..100, 400 drops to 100 and is
    // then raised to 700.
    const Case cases[] = {
        {100, 700, 400, 400}, {100, 700, 701, 700}, {100, 700, 99, 100},
        {100, 700, -kInf, 100},
        {700, 100, 400, 700},   // inverted limits: the lower one wins
        {kNaN, 700, -50, -50},  // a NaN limit bounds nothing
        {100, kNaN, 5000, 5000},
    };
    for (const Case& c : cases) {
        test::FakePressureChannel channel(-10000, 10000);
        channel.set_limits(c.low, c.high);
        EXPECT_EQ(clamp_to_client_limits(c.mbar, channel), c.expected)
            << c.low << ".." << c.high << ": " << c.mbar;
    }
}

// What the custom regulation pass relies on.
TEST(RegulatedCommandTest, SendsOnlyTheRegulatorsOwnCommandWithinTheLimits) {
    test::FakePressureChannel channel(0, 1000);
    channel.set_limits(100, 700);
    KRC krc;
    krc.KRC_Init(0, 1000, 100, 0, 6);
    // 500 lies within the limits, yet it is refused because the regulator has not run.
    EXPECT_FALSE(send_regulator_command(channel, krc, 500));
    double command = 0;
    krc.KRC_Run(kNaN, 10, 50, command);
    EXPECT_FALSE(send_regulator_command(channel, krc, command));

    krc.KRC_Run(0, 0, 50, command);  // 12.75 mbar
    EXPECT_TRUE(send_regulator_command(channel, krc, command));
    // Clamping still counts as sent: 12.75 went out as 100, and 900 goes out as 700.
    EXPECT_TRUE(send_regulator_command(channel, krc, 900));
    EXPECT_EQ(channel.commands, (std::vector<double>{100, 700}));
}

}  // namespace
}  // namespace kvn
