// The core's regulation loop on simulated chains: what its passes command,
// when regulations start and stop, and the log line of each transition.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/instruments_core.h"
#include "core_test_support.h"
#include "support/instrument_sims.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::add_relayed_chain;
using test::chain_of;
using test::flowvx_module;
using test::module_events;
using test::RegulationLog;
using test::Relayed;
using test::set_points;
using test::wait_for;
using test::wait_for_passes;

constexpr int kPressure1000 = 4;  // pressure module 0 to 1000 mbar
constexpr int kBipolar1000 = 11;  // -1000 to 1000 mbar
constexpr int kFlowM = 4;         // flow sensor M: its flow follows the pressure
constexpr int kAirflowQly = 14;   // air-flow sensor with its bypass valve

class CoreRegulationTest : public ::testing::Test {
protected:
    void TearDown() override {
        core.reset();
        InstrumentsCore::Close();
    }

    Relayed<Tessel_handle> add_chain(uint16_t serial,
                                     std::initializer_list<std::vector<int>> modules,
                                     test::RelayDevice::Edit edit = {}) {
        return add_relayed_chain(*core, serial, chain_of(modules), std::move(edit));
    }

    // The number of set points a slot has received, taken while no pass runs
    // and after the device thread has written what was queued; then `then`
    // runs, still between two passes.
    std::size_t between_passes(const test::RelayDevice& relay, uint8_t slot,
                               const std::function<void()>& then = {}) {
        std::scoped_lock lock(InstrumentsCore::vectorMutex());
        std::this_thread::sleep_for(30ms);  // several device cycles
        const std::size_t count = set_points(relay, slot).size();
        if (then) {
            then();
        }
        return count;
    }

    std::shared_ptr<InstrumentsCore> core = InstrumentsCore::Get();
};

TEST_F(CoreRegulationTest, SensorRegulationOnAChainModuleConvergesToItsSetPoint) {
    auto chain = add_chain(0x1101, {flowvx_module(kPressure1000, kFlowM)});
    auto sensor = CoreTestAccess::sensor(*core, 0);

    core->Set_SensorRegulation(0, 0, 12.0f);
    EXPECT_TRUE(wait_for([&] { return std::fabs(sensor->get_sensorValue() - 12.0) < 0.5; }, 30s));
    ASSERT_TRUE(wait_for_passes(*core, 10));
    EXPECT_NEAR(sensor->get_sensorValue(), 12.0, 1.0);
    EXPECT_EQ(sensor->regulationStatus.load(), 0) << "0 after every normal pass";

    core->RemoveRegulation(0);
    const std::size_t commanded = between_passes(*chain.relay, 0);
    ASSERT_TRUE(wait_for_passes(*core, 5));
    EXPECT_EQ(set_points(*chain.relay, 0).size(), commanded) << "no pass commands after the stop";
}

// Every command of a pass lies within the channel's client limits, also in
// the regulator's positive-only mode, whose own floor lies far below a low
// limit; and a limit change holds from the next pass, even for a custom
// regulation that is not called again.
struct LimitCase {
    const char* name;
    uint16_t serial;
    bool custom;
    float setpoint;
    float measure;   // custom regulations only
    double reached;  // the limit that the regulation runs into
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class CoreRegulationLimitTest : public CoreRegulationTest,
                                public ::testing::WithParamInterface<LimitCase> {};

TEST_P(CoreRegulationLimitTest, CommandsStayWithinTheClientLimits) {
    const LimitCase c = GetParam();
    constexpr double kLow = 100;
    constexpr double kHigh = 300;
    auto chain = add_chain(c.serial, {flowvx_module(kPressure1000, kFlowM)});
    auto pressure = CoreTestAccess::pressure(*core, 0);
    pressure->set_LimitMin(kLow);
    pressure->set_LimitMax(kHigh);
    auto start = [&] {
        if (c.custom) {
            core->Set_CustomSensorRegulation(c.measure, c.setpoint, 100.0f, 0);
        } else {
            core->Set_SensorRegulation(0, 0, c.setpoint);
        }
    };
    auto reached = [&](double limit) {
        for (double v : set_points(*chain.relay, 0)) {
            if (std::fabs(v - limit) < 0.05) {
                return true;
            }
        }
        return false;
    };
    auto within = [&](std::size_t from, double low, double high) {
        const std::vector<double> values = set_points(*chain.relay, 0);
        for (std::size_t i = from; i < values.size(); ++i) {
            EXPECT_GE(values[i], low - 0.01) << "command " << i;
            EXPECT_LE(values[i], high + 0.01) << "command " << i;
        }
        return values.size() - from;
    };

    start();
    // A custom regulation lasts 11 passes after a call: renew it meanwhile.
    EXPECT_TRUE(wait_for(
        [&] {
            if (!reached(c.reached) && c.custom) {
                wait_for_passes(*core, 5);
                start();
            }
            return reached(c.reached);
        },
        60s));
    within(0, kLow, kHigh);

    // Narrower limits at the side the regulation presses against, with no
    // further call.
    const bool upper = c.reached == kHigh;
    const double new_low = upper ? kLow : 150;
    const double new_high = upper ? 200 : kHigh;
    const std::size_t before = between_passes(*chain.relay, 0, [&] {
        if (upper) {
            pressure->set_LimitMax(new_high);
        } else {
            pressure->set_LimitMin(new_low);
        }
    });
    ASSERT_TRUE(wait_for_passes(*core, 3));
    EXPECT_GT(within(before, new_low, new_high), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreRegulationLimitTest,
    ::testing::Values(LimitCase{"SensorOutOfReach", 0x1111, false, 100.0f, 0.0f, 300},
                      LimitCase{"SensorBelowTheLowLimitsFlow", 0x1112, false, 0.5f, 0.0f, 100},
                      LimitCase{"CustomBelowItsSetPoint", 0x1113, true, 50.0f, 0.0f, 300},
                      LimitCase{"CustomAboveItsSetPoint", 0x1114, true, 1.0f, 90.0f, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreRegulationTest, RegulationLinesOnlyOnTransitions) {
    auto chain = add_chain(
        0x1121, {flowvx_module(kPressure1000, kFlowM), flowvx_module(kPressure1000, kFlowM)});
    RegulationLog log;
    struct Step {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {"sensor 0 by pressure 0",
         [&] { core->Set_SensorRegulation(0, 0, 5); },
         {test::kStartSensor}},
        {"a new set point only", [&] { core->Set_SensorRegulation(0, 0, 6); }, {}},
        // Pressure 0 is simply no longer driven.
        {"sensor 0 moves to pressure 1",
         [&] { core->Set_SensorRegulation(0, 1, 6); },
         {test::kStartSensor}},
        {"sensor 1 takes pressure 1",
         [&] { core->Set_SensorRegulation(1, 1, 6); },
         {test::kStopSensorByCall, test::kStartSensor}},
        {"a custom regulation takes pressure 1",
         [&] { core->Set_CustomSensorRegulation(0, 5, 100, 1); },
         {test::kStopSensorByCall, test::kStartCustom}},
        {"the custom regulation renewed",
         [&] { core->Set_CustomSensorRegulation(1, 5, 100, 1); },
         {}},
        {"removed", [&] { core->RemoveRegulation(1); }, {test::kStopCustomByCall}},
        {"removed again", [&] { core->RemoveRegulation(1); }, {}},
        {"nothing to remove", [&] { core->RemoveRegulation(0); }, {}},
    };
    for (const Step& step : steps) {
        step.call();
        EXPECT_EQ(log.take(), step.lines) << step.what;
    }
}

TEST_F(CoreRegulationTest, LocalModeStopsASensorRegulationFromItsSixthPass) {
    auto local = std::make_shared<std::atomic<bool>>(true);
    auto chain =
        add_chain(0x1131, {flowvx_module(kPressure1000, kFlowM)}, test::local_control_of(0, local));
    auto sensor = CoreTestAccess::sensor(*core, 0);
    RegulationLog log;

    core->Set_SensorRegulation(0, 0, 20);
    std::vector<std::string> lines = log.take();
    ASSERT_TRUE(wait_for([&] {
        for (const std::string& line : log.take()) {
            lines.push_back(line);
        }
        return lines.size() >= 2;
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{test::kStartSensor, test::kStopSensorLocal}));
    ASSERT_TRUE(wait_for_passes(*core, 5));
    EXPECT_EQ(set_points(*chain.relay, 0).size(), 6u) << "one command per pass, six passes";
    EXPECT_TRUE(log.take().empty());
    EXPECT_NE(sensor->regulationStatus.load(), 0) << "the last pass's status stays";
}

TEST_F(CoreRegulationTest, CustomRegulationCommandsElevenPassesAfterItsLastCall) {
    auto chain = add_chain(
        0x1141, {flowvx_module(kPressure1000, kFlowM), flowvx_module(kPressure1000, kFlowM)});
    RegulationLog log;
    auto timed_out = [&](std::vector<std::string>& lines) {
        return wait_for([&] {
            for (const std::string& line : log.take()) {
                lines.push_back(line);
            }
            return !lines.empty() && lines.back() == test::kStopCustomTimeout;
        });
    };

    // One call.
    core->Set_CustomSensorRegulation(0, 10, 100, 0);
    std::vector<std::string> lines;
    ASSERT_TRUE(timed_out(lines));
    EXPECT_EQ(lines, (std::vector<std::string>{test::kStartCustom, test::kStopCustomTimeout}));
    ASSERT_TRUE(wait_for_passes(*core, 5));
    EXPECT_EQ(set_points(*chain.relay, 0).size(), 11u);
    EXPECT_TRUE(log.take().empty()) << "the timeout line comes once";

    // A second call while it runs renews the eleven passes.
    core->Set_CustomSensorRegulation(0, 10, 100, 1);
    ASSERT_TRUE(wait_for([&] { return set_points(*chain.relay, 1).size() >= 5; }));
    const std::size_t before =
        between_passes(*chain.relay, 1, [&] { core->Set_CustomSensorRegulation(0, 10, 100, 1); });
    lines.clear();
    ASSERT_TRUE(timed_out(lines));
    ASSERT_TRUE(wait_for_passes(*core, 5));
    EXPECT_EQ(set_points(*chain.relay, 1).size(), before + 11);
    EXPECT_EQ(lines, (std::vector<std::string>{test::kStartCustom, test::kStopCustomTimeout}));
}

// Slot 0: regulated, its first command 2000 mbar x set point / 5000 at the
// initial resistance; slot 1: the same clamped to the client limit; slot 2:
// not regulated, its bypass managed by the loop. A pressure step opens the
// bypass, no command goes out while it is open, and it closes once the
// barometric pressure has settled.
TEST_F(CoreRegulationTest, AirflowRegulationAndBypassThroughTheLoop) {
    auto chain = add_chain(
        0x1151, {flowvx_module(kBipolar1000, kAirflowQly), flowvx_module(kBipolar1000, kAirflowQly),
                 flowvx_module(kBipolar1000, kAirflowQly)});
    CoreTestAccess::pressure(*core, 1)->set_LimitMax(300);
    ASSERT_TRUE(wait_for_passes(*core, 3));  // the unregulated sensors' history begins

    core->Set_SensorRegulation(0, 0, 500);
    core->Set_SensorRegulation(1, 1, 1000);
    Bytes step = tessel::make_frame(tessel::set_point_command(2, *tessel::format_set_point(400)));
    step.insert(step.begin(), 0x00);
    chain.relay->write(step);

    struct Expected {
        uint8_t slot;
        std::string first;  // the first set point, the test's own step on slot 2
        bool regulated;
    };
    for (const Expected& e :
         {Expected{0, "sp 200", true}, Expected{1, "sp 300", true}, Expected{2, "sp 400", false}}) {
        std::vector<std::string> events;
        ASSERT_TRUE(wait_for(
            [&] {
                events = module_events(*chain.relay, e.slot);
                return std::find(events.begin(), events.end(), "close") != events.end();
            },
            30s))
            << "slot " << int(e.slot);
        const auto closed = std::find(events.begin(), events.end(), "close");
        ASSERT_GE(events.size(), 3u) << "slot " << int(e.slot);
        EXPECT_EQ(events[0], e.first) << "slot " << int(e.slot);
        EXPECT_TRUE(std::all_of(events.begin() + 1, closed,
                                [](const std::string& x) { return x == "open"; }))
            << "slot " << int(e.slot) << ": nothing but the valve while it is open";
        EXPECT_NE(closed, events.begin() + 1) << "slot " << int(e.slot) << ": opened first";
        if (e.regulated) {
            // Commands resume once the valve has closed.
            EXPECT_TRUE(wait_for([&] {
                const auto later = module_events(*chain.relay, e.slot);
                return later.size() > events.size() && later[events.size()] == e.first;
            })) << "slot "
                << int(e.slot);
        }
    }
}

// A pass starts every 100 ms, never sooner, and neither the pass nor the
// clients' calls starve while clients keep taking the lists' lock.
TEST_F(CoreRegulationTest, PassesKeepTheirPeriodUnderLoad) {
    auto chain = add_chain(
        0x1161, {flowvx_module(kPressure1000, kFlowM), flowvx_module(kPressure1000, kFlowM)});
    core->Set_SensorRegulation(0, 0, 10);
    core->Set_SensorRegulation(1, 1, 20);

    std::atomic<bool> stop{false};
    std::atomic<int> calls[4] = {};
    std::vector<std::thread> clients;
    for (auto& count : calls) {
        clients.emplace_back([&] {
            while (!stop.load()) {
                core->ControllersInfo();
                core->PressureChannelsInfo();
                core->Get_SensorChansCount();
                count.fetch_add(1);
            }
        });
    }
    const uint32_t first = core->GetCounter();
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const uint32_t passes = core->GetCounter() - first;
    const auto elapsed = std::chrono::steady_clock::now() - began;
    stop.store(true);
    for (auto& client : clients) {
        client.join();
    }

    const auto periods = static_cast<uint32_t>(elapsed / 100ms);
    EXPECT_LE(passes, periods + 2);
    EXPECT_GE(passes, periods / 4) << "passes get the lock between client calls";
    for (auto& count : calls) {
        EXPECT_GT(count.load(), 10);
    }
}

// Refusals leave the regulation tables and the sensor's set point as they were.
TEST_F(CoreRegulationTest, RegulationCommandsRefuseWhatCannotBeRegulated) {
    auto chain = add_chain(0x1171, {flowvx_module(kPressure1000, kFlowM)});
    auto sensor = CoreTestAccess::sensor(*core, 0);
    sensor->setpoint.store(7);
    RegulationLog log;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Refusal {
        const char* what;
        std::function<void()> call;
        kvn_ERROR_CODE code;
    };
    const Refusal refusals[] = {
        {"set point NaN", [&] { core->Set_SensorRegulation(0, 0, kNaN); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"set point infinite", [&] { core->Set_SensorRegulation(0, 0, -kInf); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"unknown pressure channel", [&] { core->Set_SensorRegulation(0, 9, 1); },
         kvn_ERROR_CODE::No_module_at_index},
        {"unknown sensor", [&] { core->Set_SensorRegulation(9, 0, 1); },
         kvn_ERROR_CODE::No_module_at_index},
        {"custom measure NaN", [&] { core->Set_CustomSensorRegulation(kNaN, 1, 100, 0); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"custom set point infinite", [&] { core->Set_CustomSensorRegulation(1, kInf, 100, 0); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"custom range 0", [&] { core->Set_CustomSensorRegulation(1, 1, 0, 0); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"custom range NaN", [&] { core->Set_CustomSensorRegulation(1, 1, kNaN, 0); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"custom on an unknown channel", [&] { core->Set_CustomSensorRegulation(1, 1, 100, 5); },
         kvn_ERROR_CODE::No_module_at_index},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(test::failure_of(r.call).code, r.code) << r.what;
    }
    EXPECT_EQ(sensor->setpoint.load(), 7.0);
    EXPECT_TRUE(log.take().empty());
    ASSERT_TRUE(wait_for_passes(*core, 3));
    EXPECT_TRUE(set_points(*chain.relay, 0).empty());
}

}  // namespace
}  // namespace kvn
