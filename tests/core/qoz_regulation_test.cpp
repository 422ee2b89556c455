#include "core/qoz_regulation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "support/fake_channels.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::FakeAirflowSensor;
using test::FakePressureChannel;
using test::FakeSensorChannel;
using Clock = QozRegulation::Clock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const Clock::time_point kStart = Clock::time_point{} + 1h;

// What a pass sees, by pass number (one pass every 100 ms).
struct Readings {
    double pressure = 1000;
    double flow = 1250;
    double barometric = 1013;
    double differential = 0;
    double setpoint = 2500;
};
using Script = std::function<void(int pass, Readings&)>;

// One regulation on fake channels, ticked every 100 ms from kStart; records
// on which passes the pressure and the valve were commanded.
struct AirflowRig {
    std::shared_ptr<FakePressureChannel> pressure;
    std::shared_ptr<FakeAirflowSensor> sensor = std::make_shared<FakeAirflowSensor>();
    QozRegulation regulation{kStart};
    int next_pass = 0;
    std::vector<int> command_passes;
    std::vector<std::pair<int, bool>> valve_events;

    explicit AirflowRig(double range_min = 0, double range_max = 7000)
        : pressure(std::make_shared<FakePressureChannel>(range_min, range_max)) {}

    void run(int passes, const Script& script = {}) {
        for (int end = next_pass + passes; next_pass < end; ++next_pass) {
            Readings r;
            if (script) {
                script(next_pass, r);
            }
            pressure->reading = r.pressure;
            sensor->value = r.flow;
            sensor->barometric = r.barometric;
            sensor->differential = r.differential;
            sensor->setpoint = r.setpoint;
            const std::size_t commands = pressure->commands.size();
            const std::size_t valves = sensor->valve_commands.size();
            regulation.tick(sensor, pressure, kStart + next_pass * 100ms);
            if (pressure->commands.size() > commands) {
                command_passes.push_back(next_pass);
            }
            for (std::size_t i = valves; i < sensor->valve_commands.size(); ++i) {
                valve_events.emplace_back(next_pass, sensor->valve_commands[i]);
            }
        }
    }
};

TEST(QozRegulationTest, CommandsWithTheCurrentResistanceBeforeTheHistoryIsFull) {
    struct Case {
        double range_min, range_max, limit_low, limit_high, setpoint, expected;
    };
    const Case cases[] = {
        {0, 7000, 0, 7000, 5000, 2000},
        {0, 7000, 0, 7000, 1000, 400},
        {0, 300, 0, 300, 5000, 300},         // the range's top
        {500, 7000, 500, 7000, 1000, 500},   // the range's bottom
        {0, 7000, 0, 1500, 5000, 1500},      // the client's limits
        {0, 7000, 600, 7000, 1000, 600},
        {-7000, 7000, -7000, 7000, -2500, -1000},
    };
    for (const Case& c : cases) {
        AirflowRig rig(c.range_min, c.range_max);
        rig.pressure->set_limits(c.limit_low, c.limit_high);
        rig.run(1, [&](int, Readings& r) { r.setpoint = c.setpoint; });
        EXPECT_EQ(rig.pressure->commands, std::vector<double>{c.expected})
            << "set point " << c.setpoint << ", range " << c.range_min << ".." << c.range_max
            << ", limits " << c.limit_low << ".." << c.limit_high;
    }
}

TEST(QozRegulationTest, UnchangedSetPointIsResentEveryTwoSeconds) {
    AirflowRig rig;
    rig.run(95, [](int pass, Readings& r) { r.setpoint = pass < 85 ? 5000 : 1000; });
    EXPECT_EQ(rig.command_passes, (std::vector<int>{0, 20, 40, 60, 80, 85}));
    EXPECT_EQ(rig.pressure->commands.back(), 400);
    EXPECT_EQ(rig.regulation.get_last_setpoint(), 1000);
}

TEST(QozRegulationTest, BypassOpensOnAPressureJumpAndClosesOnceSettled) {
    struct Case {
        const char* name;
        Script script;
        std::vector<std::pair<int, bool>> valve_events;
        std::vector<int> command_passes;
    };
    const Case cases[] = {
        // The newest ten points span the jump at pass 5 up to pass 13, each
        // of which opens the valve again; it closes more than 1 s after the
        // last opening.
        {"steady barometric pressure",
         [](int pass, Readings& r) { r.pressure = pass < 5 ? 1000 : 1010.5; },
         {{5, true}, {6, true}, {7, true}, {8, true}, {9, true}, {10, true}, {11, true},
          {12, true}, {13, true}, {24, false}},
         {0, 25, 45}},
        // Up to pass 33 the barometric pressure swings by 1.0, which is not
        // settled; the valve closes on the first pass whose newest ten
        // points are all steady.
        {"swinging barometric pressure",
         [](int pass, Readings& r) {
             r.pressure = pass < 5 ? 1000 : 1010.5;
             r.barometric = pass <= 34 && pass % 2 == 1 ? 1014 : 1013;
         },
         {{5, true}, {6, true}, {7, true}, {8, true}, {9, true}, {10, true}, {11, true},
          {12, true}, {13, true}, {43, false}},
         {0, 44}},
        {"a jump of 10 mbar is not enough",
         [](int pass, Readings& r) { r.pressure = pass < 5 ? 1000 : 1010; },
         {},
         {0, 20, 40}},
    };
    for (const Case& c : cases) {
        AirflowRig rig;
        rig.run(50, c.script);
        EXPECT_EQ(rig.valve_events, c.valve_events) << c.name;
        EXPECT_EQ(rig.command_passes, c.command_passes) << c.name;
    }

    // Closing empties the history.
    AirflowRig rig;
    rig.run(25, cases[0].script);
    ASSERT_FALSE(rig.sensor->valve_open);
    EXPECT_TRUE(rig.regulation.get_history().empty());
}

// The history is full from pass 149 on; the next command (pass 160) finds
// the barometric pressure steady from then on, and the first command more
// than 3 s later (pass 200) adapts R.
TEST(QozRegulationTest, SteadyFullHistoryAdaptsTheResistance) {
    struct Case {
        double range_max;
        double adapted_command;
    };
    for (const Case& c : {Case{7000, 1999.91}, Case{1500, 1500}}) {
        AirflowRig rig(0, c.range_max);
        rig.run(200);
        EXPECT_EQ(rig.regulation.get_resistance(), 1.0);
        rig.run(1);
        EXPECT_NEAR(rig.regulation.get_resistance(), 1.99991, 5e-6);
        const std::vector<int> passes{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200};
        ASSERT_EQ(rig.command_passes, passes);
        EXPECT_EQ(rig.pressure->commands[9], 1000);
        EXPECT_NEAR(rig.pressure->commands[10], c.adapted_command, 0.005);
    }
}

TEST(QozRegulationTest, AdaptationWaitsForSteadyConditions) {
    struct Case {
        const char* name;
        Script script;
        bool adapts;
    };
    const Case cases[] = {
        {"steady", [](int, Readings&) {}, true},
        {"set point inside the band of flows", [](int, Readings& r) { r.setpoint = 1250; }, false},
        {"barometric pressure spread of 1.0",
         [](int pass, Readings& r) { r.barometric = 1013 + pass % 2; }, false},
        {"flow of the other sign", [](int, Readings& r) { r.flow = -1250; }, false},
        {"no pressure", [](int, Readings& r) { r.pressure = 0; }, false},
        {"a deviating run of 20 flows",
         [](int pass, Readings& r) { r.flow = pass >= 100 && pass < 120 ? 1350 : 1250; }, false},
        // At pass 200 the oldest of the 150 entries is pass 51: the windows
        // that start among the oldest 20 entries are not examined.
        {"outlier in the oldest entry",
         [](int pass, Readings& r) { r.flow = pass == 51 ? 2250 : 1250; }, true},
        {"outlier in the next older entry",
         [](int pass, Readings& r) { r.flow = pass == 52 ? 2250 : 1250; }, false},
    };
    for (const Case& c : cases) {
        AirflowRig rig;
        rig.run(201, c.script);
        ASSERT_EQ(rig.command_passes.back(), 200) << c.name;
        if (c.adapts) {
            EXPECT_NEAR(rig.regulation.get_resistance(), 1.99991, 5e-6) << c.name;
        } else {
            EXPECT_EQ(rig.regulation.get_resistance(), 1.0) << c.name;
        }
    }
}

// From x = 1 / R = 1, the steps x -= h (a x - b) close the gap to b / a by
// (1 - h a) each; a = 0.5 and b = 0.25 for 1000 mbar and 1250 ul/min.
TEST(QozRegulationTest, ResponseTimeSetsTheAdaptationSpeed) {
    struct Case {
        double response_time;
        double pressure;
        double resistance;
    };
    const Case cases[] = {
        {15, 1000, 1 / (0.5 + 0.5 * std::pow(1 - 0.02 * 0.5, 1000))},  // factor 20, R = 1.99991
        {300, 1000, 1 / (0.5 + 0.5 * std::pow(1 - 0.001 * 0.5, 1000))},
        {0, 1000, 1 / (0.5 + 0.5 * std::pow(1 - 0.3 * 0.5, 1000))},  // factor 300
        // Steps that diverge, or a factor that is not a number, keep R.
        {15, 1e6, 1.0},
        {kNaN, 1000, 1.0},
    };
    for (const Case& c : cases) {
        AirflowRig rig;
        rig.regulation.set_reponse_time(c.response_time);
        rig.run(201, [&](int, Readings& r) { r.pressure = c.pressure; });
        EXPECT_NEAR(rig.regulation.get_resistance(), c.resistance, 1e-9)
            << "t " << c.response_time << ", p " << c.pressure;
        ASSERT_EQ(rig.command_passes.back(), 200);
        EXPECT_TRUE(std::isfinite(rig.pressure->commands.back()));
    }
}

TEST(QozRegulationTest, PassWithoutAMeasurementDoesNothing) {
    const std::function<void(Readings&)> cases[] = {
        [](Readings& r) { r.barometric = kNaN; },  [](Readings& r) { r.differential = kNaN; },
        [](Readings& r) { r.pressure = kNaN; },    [](Readings& r) { r.flow = kNaN; },
        [](Readings& r) { r.pressure = kInf; },    [](Readings& r) { r.flow = -kInf; },
    };
    for (const auto& unmeasured : cases) {
        AirflowRig rig;
        rig.run(1);  // one point before
        rig.run(30, [&](int, Readings& r) {
            r.setpoint = 5000;
            unmeasured(r);
        });
        EXPECT_EQ(rig.regulation.get_history().size(), 1u);
        EXPECT_EQ(rig.command_passes, std::vector<int>{0});
    }

    // A non-finite set point commands nothing either.
    AirflowRig rig;
    rig.run(30, [](int, Readings& r) { r.setpoint = kNaN; });
    EXPECT_TRUE(rig.pressure->commands.empty());
}

TEST(QozRegulationTest, SensorWithoutABypassValveIsLeftAlone) {
    auto pressure = std::make_shared<FakePressureChannel>(0, 7000);
    auto sensor = std::make_shared<FakeSensorChannel>(kvn_SENSOR_TYPE::Airflow_QLY);
    sensor->setpoint = 5000;
    QozRegulation regulation(kStart);
    regulation.tick(sensor, pressure, kStart);
    EXPECT_TRUE(pressure->commands.empty());
    EXPECT_TRUE(regulation.get_history().empty());
    EXPECT_FALSE(regulation.manage_bypass_valve(nullptr, kStart));
}

}  // namespace
}  // namespace kvn
