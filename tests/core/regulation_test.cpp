/*
 * Drives whole regulation passes against fake channels and checks what reaches the pressure
 * channel. With an ordinary sensor, a tick feeds pressure, flow and set point to the regulator,
 * sends its command within the client limits and stores a status on the sensor. With an airflow
 * sensor the tick goes to the airflow regulation instead, which has its own timing and history.
 * The fakes don't move by themselves, so each test sets the readings between passes or lets the
 * pressure follow the command.
 */
#include "core/regulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include "support/fake_channels.h"

namespace kvn {
namespace {

using test::FakeAirflowSensor;
using test::FakePressureChannel;
using test::FakeSensorChannel;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

static_assert(!std::is_copy_constructible_v<Regulation> && !std::is_copy_assignable_v<Regulation>,
              "a copy would share one regulator between two channels");

// An ordinary sensor and a pressure channel around one regulation. The regulator is initialised
// with the same pressure range as the channel and a flow range of 100, so a set point of 50 means
// half the flow range.
struct Rig {
    std::shared_ptr<FakePressureChannel> pressure;
    std::shared_ptr<FakeSensorChannel> sensor = std::make_shared<FakeSensorChannel>();
    Regulation regulation;

    explicit Rig(double range_min = 0, double range_max = 1000)
        : pressure(std::make_shared<FakePressureChannel>(range_min, range_max)) {
        regulation.Get_KRC()->KRC_Init(range_min, range_max, 100, 0, 6);
    }
    void pass() { regulation.tick(sensor, pressure); }
};

// The plant never answers (pressure and flow read 0, set point half the
// flow range): the regulator's own worked example, pass by pass.
TEST(RegulationTest, RunsTheRegulatorAndStoresItsStatusPlusOne) {
    Rig rig;
    rig.sensor->setpoint = 50;
    const double expected[] = {12.75, 23.63, 32.957, 40.994};
    for (int i = 0; i < 4; ++i) {
        // Cleared before each pass, so that the 1 read afterwards must have been written by this
        // pass.
        rig.sensor->regulationStatus = 0;
        rig.pass();
        ASSERT_EQ(rig.pressure->commands.size(), static_cast<std::size_t>(i + 1));
        // The expected values are rounded to three decimals, hence the tolerance of half a unit in
        // the last place.
        EXPECT_NEAR(rig.pressure->commands.back(), expected[i], 5e-4) << "pass " << i + 1;
        EXPECT_EQ(rig.sensor->regulationStatus.load(), 1);
        EXPECT_EQ(rig.regulation.get_tick_count(), static_cast<uint64_t>(i + 1));
    }
    // A flow at the end of its range raises status bit 16.
    rig.sensor->value = 99;
    rig.pass();
    EXPECT_EQ(rig.sensor->regulationStatus.load(), 16 + 1);

    rig.regulation.reset_tick_count();
    EXPECT_EQ(rig.regulation.get_tick_count(), 0u);
}

TEST(RegulationTest, NoCommandBeforeTheRegulatorHasOne) {
    struct Case {
        double pressure, flow;
    };
    const Case unmeasured[] = {{kNaN, 10}, {300, kNaN}, {kInf, 10}, {300, -kInf}};
    for (const Case& c : unmeasured) {
        SCOPED_TRACE(testing::Message() << c.pressure << ", " << c.flow);
        // An earlier regulation on this channel left a command behind.
        Rig rig;
        rig.sensor->setpoint = 80;
        rig.pressure->follows_command = true;
        for (int i = 0; i < 20; ++i) {
            rig.pass();
        }
        ASSERT_GT(rig.pressure->commands.back(), 100);

        // A new regulation whose first passes measure nothing sends nothing.
        rig.regulation.Get_KRC()->KRC_Init(0, 1000, 100, 0, 6);
        rig.regulation.reset_tick_count();
        // Emptied so that the check below sees only commands of the new regulation.
        rig.pressure->commands.clear();
        rig.pressure->reading = c.pressure;
        rig.sensor->value = c.flow;
        rig.pass();
        rig.pass();
        EXPECT_TRUE(rig.pressure->commands.empty());
        // Passes without a measurement still count as ticks.
        EXPECT_EQ(rig.regulation.get_tick_count(), 2u);

        // The first measured pass commands.
        rig.pressure->reading = 250;
        rig.sensor->value = 20;
        rig.pass();
        ASSERT_EQ(rig.pressure->commands.size(), 1u);
        EXPECT_TRUE(std::isfinite(rig.pressure->commands[0]));
    }
    Rig fresh;
    fresh.pressure->reading = kNaN;
    fresh.pass();
    EXPECT_TRUE(fresh.pressure->commands.empty());
}

// The sensor reads 0.08 ul/min per mbar of the channel, which takes every
// command, and the set point asks for the whole flow range up or down. The
// regulator is either given the client limits or left with the range's.
TEST(RegulationTest, CommandsStayWithinTheClientLimits) {
    struct Case {
        double range_min, range_max, limit_low, limit_high;
    };
    const Case cases[] = {
        {0, 1000, 0, 1000},       {0, 1000, 100, 700},     {0, 1000, 250, 250},
        {-1000, 0, -800, -200},   {-1000, 0, -1000, 0},    {-1000, 1000, -600, 400},
        {-1000, 1000, 100, 600},  {-1000, 345, -800, -100}, {-1000, 1000, -1000, 1000},
    };
    for (const Case& c : cases) {
        // When the regulator isn't told the limits, only the clamp on the way to the channel keeps
        // its commands inside them.
        for (bool regulator_knows : {true, false}) {
            for (double setpoint : {-100.0, 100.0}) {
                SCOPED_TRACE(testing::Message()
                             << "range " << c.range_min << ".." << c.range_max << " limits "
                             << c.limit_low << ".." << c.limit_high
                             << (regulator_knows ? "" : " (unknown to the regulator)")
                             << " set point " << setpoint);
                Rig rig(c.range_min, c.range_max);
                rig.pressure->set_limits(c.limit_low, c.limit_high);
                if (regulator_knows) {
                    rig.regulation.Get_KRC()->KRC_SetPlimit(c.limit_low, c.limit_high);
                }
                rig.pressure->follows_command = true;
                rig.sensor->setpoint = setpoint;
                for (int i = 0; i < 300; ++i) {
                    rig.pass();
                    // Updated after the pass, so the regulator sees the flow caused by its
                    // previous command. At 1000 mbar the flow is 80, short of the set point of
                    // 100, so the regulator keeps pushing until it rests on a limit.
                    rig.sensor->value = 0.08 * rig.pressure->reading;
                    // A command goes out on every pass, even when it repeats the limit it already
                    // rests on.
                    ASSERT_EQ(rig.pressure->commands.size(), static_cast<std::size_t>(i + 1));
                    const double command = rig.pressure->commands.back();
                    ASSERT_GE(command, c.limit_low) << "pass " << i + 1;
                    ASSERT_LE(command, c.limit_high) << "pass " << i + 1;
                }
                // (A positive-only range keeps 0.001 mbar above 0.)
                const double bound = setpoint > 0 ? c.limit_high : c.limit_low;
                EXPECT_NEAR(rig.pressure->commands.back(), bound, 2e-3);
            }
        }
    }
}

TEST(RegulationTest, LimitChangeHoldsFromTheNextPass) {
    Rig rig;
    rig.pressure->follows_command = true;
    rig.sensor->setpoint = 100;
    for (int i = 0; i < 100; ++i) {
        rig.pass();
    }
    ASSERT_GT(rig.pressure->commands.back(), 990);

    // Only the channel learns of the new limits; KRC_SetPlimit is not called. The regulator still
    // aims near 1000, and the very next command must already be 300.
    rig.pressure->set_limits(0, 300);
    rig.pass();
    EXPECT_EQ(rig.pressure->commands.back(), 300);
    rig.pressure->set_limits(500, 1000);
    // The set point now pulls the pressure down, against the raised lower limit.
    rig.sensor->setpoint = -100;
    for (int i = 0; i < 100; ++i) {
        rig.pass();
        ASSERT_GE(rig.pressure->commands.back(), 500);
    }
}

TEST(RegulationTest, AirflowSensorRunsTheAirflowRegulationAndCountsNoPass) {
    for (kvn_SENSOR_TYPE type : {kvn_SENSOR_TYPE::Airflow_QLY, kvn_SENSOR_TYPE::Airflow_QKT}) {
        const auto start = Regulation::Clock::now();
        Regulation regulation(start);
        auto pressure = std::make_shared<FakePressureChannel>(0, 7000);
        auto sensor = std::make_shared<FakeAirflowSensor>(type);
        pressure->reading = 1000;
        sensor->value = 1250;
        sensor->setpoint = 5000;
        for (int i = 0; i < 30; ++i) {
            // The time is passed in, so 2.9 s of regulation run without waiting. Passes 0 and 20
            // are the two that command.
            regulation.tick(sensor, pressure, start + std::chrono::milliseconds(100 * i));
        }
        // Every 2 s with the resistance of 1: 2000 mbar for 5000.
        EXPECT_EQ(pressure->commands, (std::vector<double>{2000, 2000}));
        EXPECT_EQ(regulation.get_tick_count(), 0u);
        // Still at its initial 0, since the ordinary path would have stored the regulator's status
        // plus one.
        EXPECT_EQ(sensor->regulationStatus.load(), 0);
        // Each of the 30 passes had a finite measurement and added one point.
        EXPECT_EQ(regulation.get_airflow().get_history().size(), 30u);
    }
}

TEST(RegulationTest, ResponseTimeClampsForTheRegulatorOnly) {
    struct Case {
        uint8_t short_response;
        unsigned t;
        uint16_t regulator;
        double factor;
    };
    // The regulator's response time is raised to at least 6, or 2 with the short response flag,
    // and capped at 65535. The airflow factor is 300 / t from the unclamped time, so 4 gives 75; a
    // time of 0 gives 300, the same as 1.
    const Case cases[] = {
        {0, 0, 6, 300},  {1, 0, 2, 300},    {0, 1, 6, 300},
        {1, 4, 4, 75},   {0, 10, 10, 30},   {0, 70000, 65535, 300.0 / 70000},
    };
    for (const Case& c : cases) {
        Regulation regulation;
        // The flag has to be set before the response time, because it decides the minimum. The 20
        // matches no expected value, so a response time that was never applied would show.
        regulation.Get_KRC()->KRC_Init(0, 1000, 100, c.short_response, 20);
        regulation.set_response_time(c.t);
        EXPECT_EQ(regulation.Get_KRC()->get_response_time(), c.regulator) << c.t;
        EXPECT_DOUBLE_EQ(regulation.get_airflow().get_response_factor(), c.factor) << c.t;
    }
}

TEST(RegulationTest, EachRegulationOwnsItsRegulator) {
    Regulation first;
    Regulation second;
    // The pointer stays the same across calls on one regulation and differs between two, while the
    // mutex is a single one shared by all instances.
    EXPECT_EQ(first.Get_KRC(), first.Get_KRC());
    EXPECT_NE(first.Get_KRC(), second.Get_KRC());
    EXPECT_EQ(&Regulation::instanceMutex(), &Regulation::instanceMutex());
}

}  // namespace
}  // namespace kvn
