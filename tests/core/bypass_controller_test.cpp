#include "core/bypass_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <vector>

#include "core/qoz_regulation.h"
#include "support/fake_channels.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::FakeAirflowSensor;
using test::FakePressureChannel;
using test::FakeSensorChannel;
using Clock = BypassController::Clock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const Clock::time_point kStart = Clock::time_point{} + 1h;

struct Pressures {
    double barometric;
    double differential;
};

// Ticks a controller every 100 ms from kStart; returns the passes on which
// the valve was commanded, with what.
std::vector<std::pair<int, bool>> run(BypassController& controller,
                                      const std::shared_ptr<FakeAirflowSensor>& sensor,
                                      const std::vector<Pressures>& passes) {
    std::vector<std::pair<int, bool>> events;
    for (int pass = 0; pass < static_cast<int>(passes.size()); ++pass) {
        sensor->barometric = passes[pass].barometric;
        sensor->differential = passes[pass].differential;
        const std::size_t before = sensor->valve_commands.size();
        controller.tick(sensor, kStart + pass * 100ms);
        for (std::size_t i = before; i < sensor->valve_commands.size(); ++i) {
            events.emplace_back(pass, sensor->valve_commands[i]);
        }
    }
    return events;
}

// 2 s before the step at pass 20 and 3 s after it.
std::vector<Pressures> step(Pressures before, Pressures after) {
    std::vector<Pressures> passes(20, before);
    passes.resize(50, after);
    return passes;
}

TEST(BypassControllerTest, OpensOnASpreadOfBarometricPlusDifferentialPressure) {
    struct Case {
        const char* name;
        Pressures after;
        bool opens;
    };
    const Case cases[] = {
        {"barometric step", {1024.5, 0}, true},
        {"differential step", {1013, 10.5}, true},
        {"steps that cancel", {1024, -11}, false},
        {"a step of exactly 10", {1013, 10}, false},
        {"a barometric step of 0.9", {1013.9, 0}, false},
    };
    for (const Case& c : cases) {
        auto sensor = std::make_shared<FakeAirflowSensor>();
        BypassController controller(kStart);
        const auto events = run(controller, sensor, step({1013, 0}, c.after));
        if (!c.opens) {
            EXPECT_TRUE(events.empty()) << c.name;
            continue;
        }
        // Opened on every pass whose newest ten points span the step, closed
        // once the barometric pressure is settled, more than 1 s later.
        std::vector<std::pair<int, bool>> expected;
        for (int pass = 20; pass <= 28; ++pass) {
            expected.emplace_back(pass, true);
        }
        expected.emplace_back(39, false);
        EXPECT_EQ(events, expected) << c.name;
    }
}

TEST(BypassControllerTest, ClosingWaitsForASettledBarometricPressureAndEmptiesTheHistory) {
    auto sensor = std::make_shared<FakeAirflowSensor>();
    BypassController controller(kStart);
    // The sum steps at pass 20 and stays; the barometric pressure swings by
    // 1.0 up to pass 41, so the newest ten points are settled from pass 51 on.
    std::vector<Pressures> passes = step({1013, 0}, {1013, 20});
    passes.resize(60, passes.back());
    for (int pass = 21; pass <= 41; pass += 2) {
        passes[pass] = {1014, 19};
    }
    const auto events = run(controller, sensor, passes);
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events.back(), std::make_pair(51, false));
    // The pass that closes the valve starts the history afresh.
    std::vector<Pressures> closing(passes.begin(), passes.begin() + 52);
    auto fresh = std::make_shared<FakeAirflowSensor>();
    BypassController again(kStart);
    run(again, fresh, closing);
    EXPECT_FALSE(fresh->valve_open);
    EXPECT_TRUE(again.get_history().empty());
}

// A controller holds an open valve for more than a second from its
// construction; an air-flow regulation, whose opening time is the clock's
// epoch, may close it at once.
TEST(BypassControllerTest, HoldsAnOpenValveForASecondFromConstruction) {
    auto sensor = std::make_shared<FakeAirflowSensor>();
    sensor->valve_open = true;
    BypassController controller(kStart);
    const auto events = run(controller, sensor, std::vector<Pressures>(20, {1013, 0}));
    EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{11, false}}));

    auto regulated = std::make_shared<FakeAirflowSensor>();
    regulated->valve_open = true;
    auto pressure = std::make_shared<FakePressureChannel>(0, 7000);
    QozRegulation regulation(kStart);
    regulation.tick(regulated, pressure, kStart);
    EXPECT_EQ(regulated->valve_commands, std::vector<bool>{false});
    EXPECT_TRUE(pressure->commands.empty());
}

// Samples from before a regulation would open the valve after it though the
// pressure then holds still; once dropped, only fresh samples are compared.
TEST(BypassControllerTest, AClearedHistoryComparesOnlyFreshSamples) {
    const std::vector<Pressures> before(20, {1013, 0});
    const std::vector<Pressures> after(20, {1413, 0});
    for (const bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "cleared" : "kept");
        auto sensor = std::make_shared<FakeAirflowSensor>();
        BypassController controller(kStart);
        EXPECT_TRUE(run(controller, sensor, before).empty());
        if (cleared) {
            controller.clear_history();
            EXPECT_TRUE(controller.get_history().empty());
        }
        EXPECT_EQ(run(controller, sensor, after).empty(), cleared);
    }
}

TEST(BypassControllerTest, PassWithoutBothPressuresDoesNothing) {
    for (Pressures unmeasured : {Pressures{kNaN, 0}, Pressures{1013, kNaN}}) {
        auto sensor = std::make_shared<FakeAirflowSensor>();
        sensor->valve_open = true;
        BypassController controller(kStart);
        std::vector<Pressures> passes(20, unmeasured);
        passes[0] = {1013, 0};
        EXPECT_TRUE(run(controller, sensor, passes).empty());
        EXPECT_EQ(controller.get_history().size(), 1u);
    }

    // Without a bypass valve nothing is gathered.
    auto plain = std::make_shared<FakeSensorChannel>(kvn_SENSOR_TYPE::Airflow_QLY);
    BypassController controller(kStart);
    controller.tick(plain, kStart);
    EXPECT_TRUE(controller.get_history().empty());
    EXPECT_FALSE(controller.manage_bypass_valve(nullptr, kStart));
}

}  // namespace
}  // namespace kvn
