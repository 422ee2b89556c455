// The regulator against a small plant: the pressure follows the command with
// a lag, and the flow follows the pressure (flow = k x pressure) with another.
#include "core/krc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kvn {
namespace {

struct Plant {
    double k;                  // ul/min per mbar at steady state
    double pressure = 0;       // mbar, as the channel reads it
    double flow = 0;           // ul/min, as the sensor reads it

    void apply(double command) {
        pressure += 0.7 * (command - pressure);
        flow += 0.5 * (k * pressure - flow);
    }
};

constexpr double kQrange = 100;     // ul/min
constexpr double kTolerance = 0.5;  // ul/min, 0.5 % of the range
constexpr int kPasses = 400;        // 40 s of regulation per set point
constexpr int kSettleWithin = 200;  // 20 s

struct Loop {
    KRC krc;
    Plant plant;
    double low_limit;
    double high_limit;
    uint8_t status = 0;
    double command = 0;

    Loop(double pmin, double pmax, double low, double high, double k)
        : plant{k}, low_limit(low), high_limit(high) {
        krc.KRC_Init(pmin, pmax, kQrange, 0, 6);
        krc.KRC_SetPlimit(low, high);
        plant.pressure = (low + high) / 2;
        plant.flow = k * plant.pressure;
    }

    // Runs kPasses passes at one set point; returns the first pass from which
    // the flow stayed within tolerance until the end (kPasses if never).
    int regulate(double setpoint) {
        int settled = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            status = krc.KRC_Run(plant.pressure, plant.flow, setpoint, command);
            EXPECT_TRUE(krc.KRC_HasCommand());
            EXPECT_TRUE(std::isfinite(command));
            EXPECT_LE(command, high_limit + 1e-9);
            EXPECT_GE(command, low_limit - 1e-9);
            plant.apply(command);
            if (std::fabs(plant.flow - setpoint) > kTolerance) {
                settled = pass + 1;
            }
        }
        return settled;
    }
};

struct ConvergenceCase {
    const char* name;
    double pmin, pmax, low, high, k;
    std::vector<double> setpoints;
};

TEST(KrcClosedLoop, ConvergesToTheSetPoint) {
    const ConvergenceCase cases[] = {
        {"positive range", 0, 1000, 0, 1000, 0.08, {40, 10, 70}},
        {"negative-only range with client limits", -1000, 0, -800, -100, 0.08, {-40, -10, -60}},
        {"symmetric bipolar range", -1000, 1000, -1000, 1000, 0.08, {30, -30, 5}},
        {"asymmetric bipolar range", -1000, 345, -1000, 345, 0.2, {20, -60, 60}},
    };
    for (const ConvergenceCase& c : cases) {
        Loop loop(c.pmin, c.pmax, c.low, c.high, c.k);
        for (double setpoint : c.setpoints) {
            const int settled = loop.regulate(setpoint);
            EXPECT_LT(settled, kSettleWithin) << c.name << ", set point " << setpoint;
            EXPECT_NEAR(loop.plant.flow, setpoint, 0.01) << c.name << ", set point " << setpoint;
            EXPECT_NEAR(loop.command, setpoint / c.k, 0.5) << c.name << ", set point " << setpoint;
        }
    }
}

struct OutOfReachCase {
    const char* name;
    double pmin, pmax, low, high, k, setpoint, expected_command;
};

TEST(KrcClosedLoop, StaysAtItsLimitWhenTheSetPointIsOutOfReach) {
    const OutOfReachCase cases[] = {
        {"above the range", 0, 1000, 0, 1000, 0.08, 95, 1000},
        {"above the client limit", 0, 1000, 0, 700, 0.08, 70, 700},
        {"below the client limit", 0, 1000, 200, 1000, 0.08, 5, 200},
        {"below the client limit, negative range", -1000, 0, -800, -100, 0.08, -95, -800},
        {"above the client limit, negative range", -1000, 0, -800, -100, 0.08, -1, -100},
        {"below an asymmetric range", -1000, 345, -1000, 345, 0.08, -95, -1000},
        {"above negative client limits, asymmetric range", -1000, 345, -800, -100, 0.08, 20, -100},
    };
    for (const OutOfReachCase& c : cases) {
        Loop loop(c.pmin, c.pmax, c.low, c.high, c.k);
        loop.regulate(c.setpoint);
        EXPECT_NEAR(loop.command, c.expected_command, 1e-3) << c.name;
        EXPECT_TRUE(loop.krc.is_saturated()) << c.name;
    }
}

TEST(KrcClosedLoop, SaturationBitsWhenTheRangeEndCannotReachTheSetPoint) {
    Loop loop(0, 1000, 0, 1000, 0.08);
    loop.regulate(95);
    EXPECT_NE(loop.status & KrcStatus::Saturated, 0);
    EXPECT_NE(loop.status & KrcStatus::SaturatedError, 0);
    EXPECT_EQ(loop.status & KrcStatus::Error, 0);

    // Back within reach, the bits clear once the flow arrives.
    loop.regulate(40);
    EXPECT_EQ(loop.status, 0);
}

}  // namespace
}  // namespace kvn
