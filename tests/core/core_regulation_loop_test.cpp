// The core's regulation loop on simulated chains: what its passes command,
// when regulations start and stop, and the log line of each transition.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/instruments_core.h"
#include "core/krc.h"
#include "core_test_support.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/snb/snb_frames.h"
#include "support/fake_channels.h"
#include "support/instrument_sims.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::add_relayed_board;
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

using Clock = std::chrono::steady_clock;

// A duration in milliseconds, for readable comparisons.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// An unregulated air-flow sensor of the test's own: every regulation pass
// notes when it reaches it (in its bypass step), then stays busy there for
// the next of the given durations, so that the pass takes longer.
class PassProbe : public test::FakeAirflowSensor {
public:
    explicit PassProbe(std::vector<std::chrono::milliseconds> busy = {})
        : busy_(std::move(busy)) {}

    double get_barometric_pressureNoErr() override {
        std::chrono::milliseconds busy{0};
        {
            std::scoped_lock lock(mutex_);
            if (!busy_.empty()) {
                busy = busy_[times_.size() % busy_.size()];
            }
            times_.push_back(Clock::now());
        }
        std::this_thread::sleep_for(busy);
        return barometric;
    }

    std::vector<Clock::time_point> times() const {
        std::scoped_lock lock(mutex_);
        return times_;
    }
    // Waits until `count` passes have reached the probe in all.
    bool reached(std::size_t count, std::chrono::milliseconds timeout = test::kGenerousTimeout) {
        return wait_for([&] { return times().size() >= count; }, timeout);
    }

private:
    mutable std::mutex mutex_;
    const std::vector<std::chrono::milliseconds> busy_;
    std::vector<Clock::time_point> times_;
};

// Reports of a board whose unit on channel 0 measures the flow of the chain's
// module in slot 0 (which follows that module's pressure).
test::RelayDevice::Edit flow_of_chain(std::shared_ptr<Tessel_handle> chain) {
    return [chain](Bytes& report) {
        std::optional<snb::StatusReport> status = snb::decode_status(report);
        if (!status) {
            return;
        }
        double flow = 0.0;
        try {
            flow = chain->GetFlowvxModuleRead(0).flow;
        } catch (const std::exception&) {
            return;
        }
        constexpr uint16_t kHundredths = 100;
        snb::ChannelBlock& unit = status->channels[0];
        unit.divisor = kHundredths;
        const long raw = std::clamp(std::lround(flow * kHundredths), -32768L, 32767L);
        unit.raw = static_cast<int16_t>(raw);
        report = snb::encode_status(*status);
    };
}

class CoreRegulationTest : public ::testing::Test {
protected:
    void TearDown() override {
        core.reset();
        InstrumentsCore::Close();
        test::remove_all_simulators();
    }

    Relayed<Tessel_handle> add_chain(uint16_t serial,
                                     std::initializer_list<std::vector<int>> modules,
                                     test::RelayDevice::Edit edit = {}, bool oem = false) {
        return add_relayed_chain(*core, serial, chain_of(modules), std::move(edit), oem);
    }

    // The position in the sensor list of the sensor at that position of that
    // controller.
    uint32_t sensor_index(uint16_t serial, uint32_t position = 0) {
        for (const kvn_CHANNEL_INFO& info : core->SensorChannelsInfo().first) {
            if (info.controllerSerial == serial && info.position == position) {
                return info.index;
            }
        }
        ADD_FAILURE() << "no sensor " << position << " on " << serial;
        return 0;
    }

    // Whether the flow that `read` gives stays within 10 % of the target for
    // ten passes in a row, within a minute of passes.
    bool settles_on(double target, const std::function<double()>& read) {
        int in_band = 0;
        for (int pass = 0; pass < 600 && in_band < 10; ++pass) {
            if (!wait_for_passes(*core, 1)) {
                return false;
            }
            in_band = std::fabs(read() - target) <= 0.1 * target ? in_band + 1 : 0;
        }
        return in_band >= 10;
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
    // The regulator itself is given the limits at the start, so that its own
    // command never runs past the upper one (and winds up there) from the
    // first pass on. (Its positive-only floor lies below any low limit.)
    const KRC started = core->RegulatorSnapshot(0);
    EXPECT_EQ(started.get_limit_low(), kLow);
    EXPECT_EQ(started.get_limit_high(), kHigh);
    double highest_own_command = started.get_last_output();
    // A custom regulation lasts 11 passes after a call: renew it meanwhile.
    EXPECT_TRUE(wait_for(
        [&] {
            highest_own_command =
                std::max(highest_own_command, core->RegulatorSnapshot(0).get_last_output());
            if (!reached(c.reached) && c.custom) {
                wait_for_passes(*core, 5);
                start();
            }
            return reached(c.reached);
        },
        60s));
    within(0, kLow, kHigh);
    EXPECT_LE(highest_own_command, kHigh + 0.01);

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

// A new regulation counts its passes from 0: stopped after more than six
// passes and started again under local control, it still runs six passes
// before the local-mode stop.
TEST_F(CoreRegulationTest, ARestartedRegulationCountsItsPassesAfresh) {
    auto local = std::make_shared<std::atomic<bool>>(false);
    auto chain =
        add_chain(0x1132, {flowvx_module(kPressure1000, kFlowM)}, test::local_control_of(0, local));
    RegulationLog log;
    core->Set_SensorRegulation(0, 0, 20);
    ASSERT_TRUE(wait_for([&] { return set_points(*chain.relay, 0).size() >= 10; }));
    core->RemoveRegulation(0);
    local->store(true);
    const std::size_t before =
        between_passes(*chain.relay, 0, [&] { core->Set_SensorRegulation(0, 0, 20); });
    std::vector<std::string> lines = log.take();
    ASSERT_TRUE(wait_for([&] {
        for (const std::string& line : log.take()) {
            lines.push_back(line);
        }
        return lines.size() >= 4;
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{test::kStartSensor, test::kStopSensorByCall,
                                               test::kStartSensor, test::kStopSensorLocal}));
    ASSERT_TRUE(wait_for_passes(*core, 5));
    EXPECT_EQ(set_points(*chain.relay, 0).size(), before + 6);
}

// The response time goes to the regulator of the pressure channel that
// drives the sensor, not to the one at the sensor's own index.
TEST_F(CoreRegulationTest, ResponseTimeReachesTheRegulatorOfTheDrivingChannel) {
    auto chain = add_chain(
        0x1133, {flowvx_module(kPressure1000, kFlowM), flowvx_module(kPressure1000, kFlowM)});
    const auto response_time = [&](uint32_t p) {
        return core->RegulatorSnapshot(p).get_response_time();
    };
    core->Set_SensorRegulation(0, 1, 10);
    ASSERT_EQ(response_time(1), 2) << "the chain's short response at the start";
    const uint16_t other = response_time(0);
    ASSERT_NE(other, 40);
    core->Set_SensorRegulationResponse(0, 40);
    EXPECT_EQ(response_time(1), 40);
    EXPECT_EQ(response_time(0), other);
    // A sensor that no regulation drives changes no regulator.
    core->Set_SensorRegulationResponse(1, 50);
    EXPECT_EQ(response_time(0), other);
    EXPECT_EQ(response_time(1), 40);
}

// Only a pressure channel of the chain (type 4) lets the regulator's response
// time go down to 2 passes at the start; its OEM variant (type 7) and the
// pressure controller keep at least 6. Sensor and custom regulations alike.
TEST_F(CoreRegulationTest, OnlyTheChainGetsTheShortResponseTime) {
    auto chain = add_chain(0x1134, {flowvx_module(kPressure1000, kFlowM)});
    auto oem = add_chain(0x1135, {flowvx_module(kPressure1000, kFlowM)}, {}, true);
    create_simulated_qpc(0x1136, false);
    core->CreateAll();
    const std::map<kvn_INSTRUMENT_TYPE, uint16_t> expected = {
        {kvn_INSTRUMENT_TYPE::Tessel, 2},
        {kvn_INSTRUMENT_TYPE::Tessel_OEM, 6},
        {kvn_INSTRUMENT_TYPE::QPC, 6},
    };
    std::map<kvn_INSTRUMENT_TYPE, int> seen;
    for (const kvn_CHANNEL_INFO& info : core->PressureChannelsInfo()) {
        const auto type = static_cast<kvn_INSTRUMENT_TYPE>(info.instrumentType);
        SCOPED_TRACE(testing::Message() << "pressure " << info.index << " of type " << int(type));
        ASSERT_EQ(expected.count(type), 1u);
        ++seen[type];
        core->Set_SensorRegulation(0, info.index, 10);
        EXPECT_EQ(core->RegulatorSnapshot(info.index).get_response_time(), expected.at(type));
        core->Set_CustomSensorRegulation(1, 2, 100, info.index);
        EXPECT_EQ(core->RegulatorSnapshot(info.index).get_response_time(), expected.at(type));
    }
    EXPECT_EQ(seen.size(), expected.size());
}

// A custom regulation hands its regulator the channel's limits as they are
// at each call, not only at the first.
TEST_F(CoreRegulationTest, ACustomRegulationTakesTheCurrentLimitsOnEveryCall) {
    auto chain = add_chain(0x1137, {flowvx_module(kPressure1000, kFlowM)});
    auto pressure = CoreTestAccess::pressure(*core, 0);
    const auto limits = [&] {
        const KRC regulator = core->RegulatorSnapshot(0);
        return std::make_pair(regulator.get_limit_low(), regulator.get_limit_high());
    };
    core->Set_CustomSensorRegulation(10, 50, 100, 0);
    EXPECT_EQ(limits(), std::make_pair(0.0, 1000.0));
    // On the channel alone, which tells no regulator: the next call does.
    pressure->set_LimitMin(50);
    pressure->set_LimitMax(400);
    core->Set_CustomSensorRegulation(12, 50, 80, 0);
    EXPECT_EQ(limits(), std::make_pair(50.0, 400.0));
    EXPECT_EQ(core->RegulatorSnapshot(0).get_qrange(), 80.0);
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

// A pass starts every 100 ms however long it takes (here up to 70 ms at the
// probe, a fixed pause would stretch the period by that), never sooner, and
// neither the pass nor the clients' calls starve while clients keep taking
// the lists' lock. Load can only delay a pass: a period as little as 10 %
// too long shows in every interval, a right one in at least some.
TEST_F(CoreRegulationTest, PassesKeepTheirPeriodUnderLoad) {
    auto chain = add_chain(
        0x1161, {flowvx_module(kPressure1000, kFlowM), flowvx_module(kPressure1000, kFlowM)});
    core->Set_SensorRegulation(0, 0, 10);
    core->Set_SensorRegulation(1, 1, 20);
    auto probe = std::make_shared<PassProbe>(
        std::vector<std::chrono::milliseconds>{10ms, 30ms, 50ms, 70ms});
    CoreTestAccess::add_sensor(*core, probe);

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
                std::this_thread::sleep_for(200us);
            }
        });
    }
    constexpr std::size_t kIntervals = 30;
    ASSERT_TRUE(probe->reached(1));
    const std::size_t first = probe->times().size() - 1;
    const bool reached = probe->reached(first + kIntervals + 1, 30s);
    stop.store(true);
    for (auto& client : clients) {
        client.join();
    }
    ASSERT_TRUE(reached);

    const std::vector<Clock::time_point> times = probe->times();
    auto fastest = Clock::duration::max();
    for (std::size_t k = first; k < first + kIntervals; ++k) {
        fastest = std::min(fastest, times[k + 1] - times[k]);
    }
    EXPECT_LT(ms(fastest), 108.0) << "the period is 100 ms";
    EXPECT_GE(ms(times[first + kIntervals] - times[first]), kIntervals * 100.0 - 10.0)
        << "no pass before its period";
    for (auto& count : calls) {
        EXPECT_GT(count.load(), 10);
    }
}

// The pause after a pass is what is left of its 100 ms, or 10 ms after a pass
// of more than about 91 ms. A pass held up by a client that keeps the lists'
// lock is followed by a shorter pause, so the next starts on time: 100 ms
// after it was due, not 100 ms after it ended. Each pass notes when it
// reaches the probe; the first has the lock at once.
TEST_F(CoreRegulationTest, ThePauseAfterASlowPassIsWhatIsLeftOfItsPeriod) {
    auto probe = std::make_shared<PassProbe>();
    CoreTestAccess::add_sensor(*core, probe);
    for (const auto held : {70ms, 150ms}) {
        SCOPED_TRACE(testing::Message() << "held " << held.count() << " ms");
        const std::size_t k = probe->times().size() + 1;
        ASSERT_TRUE(probe->reached(k));
        const Clock::time_point on_time = probe->times()[k - 1];
        {
            // From the end of that pass to well into the next.
            std::scoped_lock lock(InstrumentsCore::vectorMutex());
            std::this_thread::sleep_until(on_time + 100ms + held);
        }
        ASSERT_TRUE(probe->reached(k + 2));
        const std::vector<Clock::time_point> times = probe->times();
        const auto slow = times[k];
        const auto after = times[k + 1];
        EXPECT_LT(ms(after - slow), 90.0) << "a full pause followed the slow pass";
        if (held < 90ms) {
            EXPECT_GE(ms(after - on_time), 185.0) << "the period is kept, not cut";
        } else {
            EXPECT_GE(ms(after - slow), 10.0) << "the shortest pause";
        }
    }
}

// An air-flow sensor left to its bypass controller, then regulated at
// 400 mbar (2000 mbar x set point / 5000 at the initial resistance), then
// commanded 400 mbar directly: its pressure does not move, and the valve
// stays closed. The controller's samples from before the regulation would
// open it.
TEST_F(CoreRegulationTest, TheBypassStaysClosedWhenADirectCommandKeepsTheRegulatedPressure) {
    auto chain = add_chain(0x1152, {flowvx_module(kBipolar1000, kAirflowQly)});
    ASSERT_TRUE(wait_for_passes(*core, 12));  // samples at rest
    ASSERT_TRUE(module_events(*chain.relay, 0).empty());
    core->Set_SensorRegulation(0, 0, 1000);
    // The regulation's own bypass opens at its step and closes once settled.
    ASSERT_TRUE(wait_for(
        [&] {
            const auto events = module_events(*chain.relay, 0);
            return std::find(events.begin(), events.end(), "close") != events.end();
        },
        30s));
    std::size_t mark = 0;
    between_passes(*chain.relay, 0, [&] {
        mark = module_events(*chain.relay, 0).size();
        core->Set_Pressure(0, 400.0f);
    });
    ASSERT_TRUE(wait_for_passes(*core, 20));
    const auto events = module_events(*chain.relay, 0);
    ASSERT_GT(events.size(), mark) << "the direct command went out";
    const std::vector<std::string> later(events.begin() + static_cast<std::ptrdiff_t>(mark),
                                         events.end());
    EXPECT_EQ(later, std::vector<std::string>{"sp 400"}) << "the valve stays closed";
    EXPECT_FALSE(core->Get_BypassValve(0));
}

// The board's S_IPA unit spans 8 ul/min with table 1 and 100 with table 2; its
// flow here is that of the chain's module, whose pressure regulates it. A set
// point of 50 lies past table 1's range, at whose end the regulation holds the
// flow. Once the board has taken table 2, the running regulation follows the
// new range and settles on 50. A start for the same pair hands the range
// over at once, before any pass.
TEST_F(CoreRegulationTest, ANewCalibrationTableGivesTheRunningRegulationItsRange) {
    auto chain = add_chain(0x11B1, {flowvx_module(kPressure1000, kFlowM)});
    auto board = add_relayed_board(*core, 0x1AB2, {3}, flow_of_chain(chain.handle));
    const uint32_t s = sensor_index(0x1AB2);
    ASSERT_NE(s, 0u);
    auto sensor = CoreTestAccess::sensor(*core, s);
    ASSERT_EQ(sensor->sensorType.load(), kvn_SENSOR_TYPE::Flow_S_IPA);
    ASSERT_EQ(sensor->get_rangeMax(), 8.0);
    const auto flow = [&] {
        uint8_t unused = 0;
        return sensor->get_sensorValueNoErr(unused);
    };
    const auto flow_range = [&] { return core->RegulatorSnapshot(0).get_qrange(); };
    RegulationLog log;

    core->Set_SensorRegulation(s, 0, 50);
    ASSERT_TRUE(wait_for_passes(*core, 30));
    ASSERT_LT(flow(), 25.0) << "held at the end of table 1's range";
    EXPECT_EQ(flow_range(), 8.0);

    core->Set_SensorCalibration(s, kvn_SENSOR_CALIBRATION::Table2);
    EXPECT_TRUE(settles_on(50.0, flow)) << "flow " << flow();
    EXPECT_EQ(flow_range(), 100.0);

    {
        std::scoped_lock lock(InstrumentsCore::vectorMutex());  // no pass meanwhile
        core->Set_SensorCalibration(s, kvn_SENSOR_CALIBRATION::Table1);
        ASSERT_TRUE(wait_for([&] { return sensor->get_rangeMax() == 8.0; }));
        core->Set_SensorRegulation(s, 0, 5);
        EXPECT_EQ(flow_range(), 8.0);
    }
    EXPECT_EQ(log.take(), std::vector<std::string>{test::kStartSensor});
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
        // Last: the sensor's range is 0 from here on.
        {"a sensor range of 0",
         [&] {
             core->Set_SensorCustomScaleEx(0, 1.0f, 0.0f, 0.0f, 0.0f);
             core->Set_SensorRegulation(0, 0, 1);
         },
         kvn_ERROR_CODE::Wrong_parameter},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(test::failure_of(r.call).code, r.code) << r.what;
    }
    EXPECT_EQ(core->RegulatorSnapshot(0).get_qrange(), KRC().get_qrange())
        << "the regulator saw none of them";
    EXPECT_EQ(sensor->setpoint.load(), 7.0);
    EXPECT_TRUE(log.take().empty());
    ASSERT_TRUE(wait_for_passes(*core, 3));
    EXPECT_TRUE(set_points(*chain.relay, 0).empty());
}

}  // namespace
}  // namespace kvn
