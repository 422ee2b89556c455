// Pressure requests through the core: units both ways, limits as pairs, the
// commands that take a channel over from its regulation, calibration,
// response, manual valve, inlet pressure and status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/krc.h"
#include "core_request_support.h"
#include "support/relayed_instruments.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using E = kvn_ERROR_CODE;
using test::message;
using test::ok;
using test::Outcome;
using test::outcome_of;
using test::plain;
using test::wait_for;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr double kFullScale = 1034.0;  // configuration code 4, mbar
// One raw count of the simulated controller.
constexpr double kCount = kFullScale / 3800.0 * 1.01;
const Outcome kOutOfRange = message(E::Wrong_parameter, "Parameter is out of range");

class CorePressureRequests : public test::CoreRequestTest {
protected:
    // A pressure controller with two 0-1034 mbar channels.
    void open_controller() {
        create_simulated_qpc(kQpc, 0, {4, 4}, false);
        open_all();
        p = pressure(kQpc);
    }
    // The same, with a flow-sensor board whose sensor the first channel
    // regulates.
    void open_regulation() {
        create_simulated_snb(kSnb, 0, {7});
        open_controller();
        s = sensor(kSnbController, 0);
        start_regulation();
    }
    void start_regulation() { core->Set_SensorRegulation(s, p, 10.0f); }
    // The pressure limits the regulator of the channel works with.
    std::pair<double, double> regulator_limits() {
        const KRC regulator = core->RegulatorSnapshot(0);
        return {regulator.get_limit_low(), regulator.get_limit_high()};
    }
    bool reads(float expected, double tolerance) {
        return wait_for([&] { return std::fabs(core->Get_Pressure(p) - expected) <= tolerance; });
    }

    static constexpr uint16_t kQpc = 0x1101;
    static constexpr uint16_t kSnb = 0x1102;
    // The board's controller reads its serial's hex digits as decimal ones.
    static constexpr uint16_t kSnbController = 1102;
    uint32_t p = 0;
    uint32_t s = 0;
};

TEST_F(CorePressureRequests, ValuesCrossInTheChannelsUnitBothWays) {
    open_controller();
    struct Case {
        const char *unit;
        double mbar_per_unit;
    };
    const Case cases[] = {
        {"mbar", 1.0}, {"psi", 68.9476},  {"bar", 1000.0},
        {"kPa", 10.0}, {"inHg", 33.8639}, {"atm", 1013.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unit);
        core->Set_PressureUnit(p, c.unit);
        EXPECT_EQ(core->Get_PressureUnit(p), c.unit);
        EXPECT_EQ(core->Get_PressureRange(p),
                  std::make_pair(0.0f, static_cast<float>(kFullScale / c.mbar_per_unit)));
        const float target = static_cast<float>(400.0 / c.mbar_per_unit);
        core->Set_Pressure(p, target);
        const double tolerance = kCount / c.mbar_per_unit;
        EXPECT_TRUE(reads(target, tolerance)) << core->Get_Pressure(p);
        EXPECT_NEAR(core->Get_PressureEx(p).first, target, tolerance);
    }
    EXPECT_EQ(outcome_of([&] { core->Set_PressureUnit(p, "furlong"); }),
              message(E::Wrong_parameter, "Invalid unit"));
    EXPECT_EQ(core->Get_PressureUnit(p), "atm");
}

// One psi is 68.9476 mbar exactly: a limit of 1 psi lets 68.947 mbar through
// and refuses 68.9477.
TEST_F(CorePressureRequests, OnePsiIsCommandedAs68Point9476Mbar) {
    open_controller();
    core->Set_PressureUnit(p, "psi");
    core->Set_PressureLimit(p, 0.0f, 1.0f);
    core->Set_Pressure(p, 1.0f);
    EXPECT_TRUE(reads(1.0f, kCount / 68.9476));
    core->Set_PressureUnit(p, "mbar");
    EXPECT_EQ(outcome_of([&] { core->Set_Pressure(p, 68.947f); }), ok());
    EXPECT_EQ(outcome_of([&] { core->Set_Pressure(p, 68.9477f); }), kOutOfRange);
    EXPECT_EQ(core->Get_PressureRange(p), std::make_pair(0.0f, 1034.0f)) << "not the limits";
}

// Limits are a pair: checked whole, applied in an order that any valid pair
// passes, and left as they were when refused. The running regulation then
// works with the channel's limits.
TEST_F(CorePressureRequests, LimitsAreSetAsAPairAndARefusedPairChangesNothing) {
    open_regulation();
    struct Case {
        const char *name;
        float start_low, start_high;
        float low, high;
        Outcome outcome;
        double final_low, final_high;
    };
    const Case cases[] = {
        {"above the old pair", 100, 200, 300, 400, ok(), 300, 400},
        {"below the old lower limit", 100, 200, 10, 50, ok(), 10, 50},
        {"inside", 100, 200, 150, 180, ok(), 150, 180},
        {"around", 100, 200, 50, 300, ok(), 50, 300},
        {"the whole range", 100, 200, 0, 1034, ok(), 0, 1034},
        {"equal, inside", 100, 200, 150, 150, ok(), 150, 150},
        {"equal, below the old pair", 100, 200, 50, 50, ok(), 50, 50},
        {"equal, above the old pair", 100, 200, 300, 300, ok(), 300, 300},
        {"equal, at the range's end", 100, 200, 1034, 1034, ok(), 1034, 1034},
        {"inverted", 0, 1034, 100, 50, kOutOfRange, 0, 1034},
        {"below the range", 100, 200, -1, 150, kOutOfRange, 100, 200},
        {"above the range", 100, 200, 150, 1035, kOutOfRange, 100, 200},
        {"not a number", 100, 200, kNaN, 150, plain(E::Wrong_parameter), 100, 200},
        {"infinite", 100, 200, 150, kInfinity, plain(E::Wrong_parameter), 100, 200},
        {"minus infinity", 100, 200, -kInfinity, 150, plain(E::Wrong_parameter), 100, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core->Set_PressureLimit(p, c.start_low, c.start_high);
        ASSERT_EQ(regulator_limits(), std::make_pair(double{c.start_low}, double{c.start_high}));
        EXPECT_EQ(outcome_of([&] { core->Set_PressureLimit(p, c.low, c.high); }), c.outcome);
        EXPECT_EQ(regulator_limits(), std::make_pair(c.final_low, c.final_high));
        if (c.outcome.with_text) {
            const ChannelStatus status = core->Get_PressureStatus(p);
            ASSERT_TRUE(status.lastError.has_value()) << "recorded on the channel";
            EXPECT_EQ(status.lastError->message(), "Parameter is out of range");
        }
    }
    // Equal limits leave one set point.
    core->Set_PressureLimit(p, 150, 150);
    EXPECT_EQ(outcome_of([&] { core->Set_Pressure(p, 150.0f); }), ok());
    EXPECT_EQ(outcome_of([&] { core->Set_Pressure(p, 150.01f); }), kOutOfRange);
    EXPECT_EQ(outcome_of([&] { core->Set_Pressure(p, 149.99f); }), kOutOfRange);
    start_regulation();  // the set points ended it
    // Limits in the channel's unit.
    core->Set_PressureUnit(p, "psi");
    core->Set_PressureLimit(p, 1.0f, 2.0f);
    EXPECT_EQ(regulator_limits(), std::make_pair(68.9476, 2 * 68.9476));
}

// A refused pair sends nothing either: no limit is set that would push a
// pressure on its way to the refusal.
TEST_F(CorePressureRequests, ARefusedPairCommandsNoPressure) {
    open_controller();
    core->Set_Pressure(p, 300.0f);
    ASSERT_TRUE(reads(300.0f, kCount));
    test::SentFrames frames;
    const std::string set_point = " a0 05";  // channel 0's set point
    EXPECT_EQ(outcome_of([&] { core->Set_PressureLimit(p, 100.0f, 50.0f); }), kOutOfRange);
    EXPECT_EQ(outcome_of([&] { core->Set_PressureLimit(p, 400.0f, 1040.0f); }), kOutOfRange);
    core->Set_PressureResponse(p,
                               4);  // a frame that marks the end of the refusals
    ASSERT_TRUE(frames.wait_for_count(" a0 0a", 1));
    EXPECT_THAT(frames.starting_with(set_point), IsEmpty());
    // A pair above the last set point pushes its lower limit.
    core->Set_PressureLimit(p, 400.0f, 1000.0f);
    EXPECT_TRUE(frames.wait_for_count(set_point, 1));
    EXPECT_TRUE(reads(400.0f, kCount));
}

// After the upper limit was taken, the lower one needs a pressure command
// that cannot go out: the upper limit is put back and the failure recorded.
TEST_F(CorePressureRequests, ALimitPairTheChannelCannotCompleteIsUndone) {
    constexpr uint16_t kChain = 0x1106;
    const auto chain = test::open_relayed_chain(kChain, test::flowvx_module(4, 4));
    register_handle(chain.handle);
    create_simulated_qpc(kQpc, 0, {4},
                         false);  // something to detect: the tables grow
    open_all();
    p = pressure(kChain);
    const auto [low, high] = core->Get_PressureRange(p);
    core->Set_Pressure(p, 500.0f);
    core->Set_SensorRegulation(sensor(kChain, 0), p, 10.0f);
    ASSERT_EQ(regulator_limits(), std::make_pair(double{low}, double{high}));
    chain.relay->set_edit([](Bytes &) { throw connection_lost_error(); });
    ASSERT_TRUE(wait_for([&] { return !chain.handle->get_is_connected(); }));
    // The upper limit needs no command; the lower one, above 500 mbar, does.
    EXPECT_EQ(outcome_of([&] { core->Set_PressureLimit(p, 600.0f, 900.0f); }),
              message(E::USB_error, "USB connection not initialized or closed"));
    EXPECT_EQ(regulator_limits(), std::make_pair(double{low}, double{high}));
    const ChannelStatus status = core->Get_PressureStatus(p);
    ASSERT_TRUE(status.lastError.has_value()) << "the failure stays recorded on the channel";
    EXPECT_EQ(status.lastError->code(), E::USB_error);
}

// Every command that takes the channel over ends its regulation, also when
// the channel then refuses it; a number the core refuses ends nothing.
TEST_F(CorePressureRequests, CommandsThatTakeTheChannelOverStopItsRegulation) {
    test::RegulationLog log;
    open_regulation();
    struct Case {
        const char *name;
        std::function<void()> call;
        Outcome outcome;
        bool stops;
    };
    const Case cases[] = {
        {"pressure", [&] { core->Set_Pressure(p, 100.0f); }, ok(), true},
        {"pressure above the limits", [&] { core->Set_Pressure(p, 2000.0f); }, kOutOfRange, true},
        {"pressure not a number", [&] { core->Set_Pressure(p, kNaN); }, plain(E::Wrong_parameter),
         false},
        {"pressure infinite", [&] { core->Set_Pressure(p, -kInfinity); }, plain(E::Wrong_parameter),
         false},
        {"manual valve", [&] { core->Set_Manual(p, 0, 20.0f); }, ok(), true},
        {"manual valve refused", [&] { core->Set_Manual(p, 1, 20.0f); }, kOutOfRange, true},
        {"manual valve not a number", [&] { core->Set_Manual(p, 0, kNaN); },
         plain(E::Wrong_parameter), false},
        {"limits not a number", [&] { core->Set_PressureLimit(p, 0.0f, kNaN); },
         plain(E::Wrong_parameter), false},
        {"limits", [&] { core->Set_PressureLimit(p, 0.0f, 900.0f); }, ok(), false},
        {"response", [&] { core->Set_PressureResponse(p, 3); }, ok(), false},
        {"calibration", [&] { core->CalibratePressure(p); }, ok(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start_regulation();
        log.take();
        EXPECT_EQ(outcome_of(c.call), c.outcome);
        if (c.stops) {
            EXPECT_THAT(log.take(), ElementsAre(test::kSensorStopped));
        } else {
            EXPECT_THAT(log.take(), IsEmpty());
        }
    }
}

TEST_F(CorePressureRequests, APressureCommandEndsACustomRegulationToo) {
    test::RegulationLog log;
    open_controller();
    core->Set_CustomSensorRegulation(1.0f, 2.0f, 10.0f, p);
    log.take();
    core->Set_Pressure(p, 50.0f);
    EXPECT_THAT(log.take(), ElementsAre(test::kCustomStopped));
}

TEST_F(CorePressureRequests, ACalibratingChannelRefusesPressureTrafficWithFourteen) {
    open_controller();
    core->CalibratePressure(p);
    const Outcome calibrating = message(E::Calibrating, "Sensor is calibrating");
    EXPECT_EQ(outcome_of([&] { core->Set_Pressure(p, 10.0f); }), calibrating);
    EXPECT_EQ(outcome_of([&] { core->Get_Pressure(p); }), calibrating);
    EXPECT_EQ(outcome_of([&] { core->CalibratePressure(p); }), calibrating);
    EXPECT_EQ(outcome_of([&] { core->Get_Pressure(1); }), ok()) << "the other channel";
}

// A unit for every channel at once; a text no channel takes changes none.
TEST_F(CorePressureRequests, ASessionUnitReachesEveryPressureChannel) {
    constexpr uint16_t kChain = 0x1103;
    create_simulated_tessel(kChain, 0, test::flowvx_module(4, 0), false);
    open_controller();
    ASSERT_EQ(core->Get_PressureChansCount(), 3);
    core->Set_SessionPressureUnit("kPa");
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(core->Get_PressureUnit(k), "kPa");
    }
    EXPECT_EQ(outcome_of([&] { core->Set_SessionPressureUnit("parsec"); }),
              message(E::Wrong_parameter, "Invalid unit"));
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(core->Get_PressureUnit(k), "kPa");
    }
}

// What each kind of channel answers, in the channel's own words.
TEST_F(CorePressureRequests, ResponseManualValveAndInletPressureOfBothKindsOfChannel) {
    constexpr uint16_t kChain = 0x1104;
    create_simulated_tessel(kChain, 0, test::flowvx_module(4, 0), false);
    open_controller();
    const uint32_t chain = pressure(kChain);
    const Outcome unavailable = message(E::Wrong_command, "Unavailable functionality");
    struct Case {
        const char *name;
        std::function<void()> call;
        Outcome outcome;
    };
    const Case cases[] = {
        {"controller response 3", [&] { core->Set_PressureResponse(p, 3); }, ok()},
        {"controller response 0", [&] { core->Set_PressureResponse(p, 0); }, kOutOfRange},
        {"chain response 1", [&] { core->Set_PressureResponse(chain, 1); }, ok()},
        {"chain response 2", [&] { core->Set_PressureResponse(chain, 2); },
         plain(E::Wrong_parameter)},
        {"controller valve 0", [&] { core->Set_Manual(p, 0, 100.0f); }, ok()},
        {"controller valve 1", [&] { core->Set_Manual(p, 1, 50.0f); }, kOutOfRange},
        {"controller above 100 %", [&] { core->Set_Manual(p, 0, 100.5f); }, kOutOfRange},
        {"chain valve 0", [&] { core->Set_Manual(chain, 0, 0.0f); }, ok()},
        {"chain valve 1", [&] { core->Set_Manual(chain, 1, 50.0f); }, unavailable},
        {"chain below 0 %", [&] { core->Set_Manual(chain, 0, -0.5f); }, kOutOfRange},
        {"controller inlet", [&] { core->Get_InletPressure(p); }, unavailable},
        {"chain inlet", [&] { core->Get_InletPressure(chain); }, ok()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome_of(c.call), c.outcome);
    }
    // The module's inlet reads 1.1 times its 15 psi scale.
    core->Set_PressureUnit(chain, "psi");
    EXPECT_NEAR(core->Get_InletPressure(chain), 1.1 * 15.0 * 68.946 / 68.9476, 0.02);
}

// The controller's recorded failure wins over the channel's; the information
// code is the chain module's local-control bit, and 0 when it cannot be read.
TEST_F(CorePressureRequests, StatusReportsTheControllersFailureFirstAndTheLocalControlBit) {
    constexpr uint16_t kSerial = 0x1105;
    const auto chain = test::open_relayed_chain(kSerial, test::flowvx_module(4, 0));
    register_handle(chain.handle);
    const uint32_t p = pressure(kSerial);
    ChannelStatus status = core->Get_PressureStatus(p);
    EXPECT_EQ(status.type, kvn_INSTRUMENT_TYPE::Tessel);
    EXPECT_EQ(status.controllerSerial, kSerial);
    EXPECT_EQ(status.infoCode, 0);
    EXPECT_FALSE(status.lastError.has_value());

    EXPECT_EQ(outcome_of([&] { core->Set_PressureResponse(p, 2); }), plain(E::Wrong_parameter));
    status = core->Get_PressureStatus(p);
    ASSERT_TRUE(status.lastError.has_value());
    EXPECT_EQ(status.lastError->code(), E::Wrong_parameter);
    EXPECT_EQ(status.lastError->message(), "Parameter is out of range");

    // Digital outputs belong to the OEM chain: the controller records 2, and
    // its record wins over the channel's.
    EXPECT_EQ(outcome_of([&] { core->Set_DigitalOutput(0, 0, 1); }).code, E::Wrong_command);
    status = core->Get_PressureStatus(p);
    ASSERT_TRUE(status.lastError.has_value());
    EXPECT_EQ(status.lastError->code(), E::Wrong_command);
    // The channel's own record is clear again (a request with the controller
    // check would clear the controller's too: its status query is recorded).
    core->Set_PressureUnit(p, "mbar");
    status = core->Get_PressureStatus(p);
    ASSERT_TRUE(status.lastError.has_value());
    EXPECT_EQ(status.lastError->code(), E::Wrong_command);

    chain.relay->set_edit([](Bytes &report) {
        if (report[0] == 0x5A) {
            report[14] |= 0x02;  // slot 0: local control
        }
    });
    EXPECT_TRUE(wait_for([&] { return core->Get_PressureStatus(p).infoCode == 1; }));

    chain.relay->set_edit([](Bytes &) { throw connection_lost_error(); });
    EXPECT_TRUE(wait_for([&] { return !chain.handle->get_is_connected(); }));
    status = core->Get_PressureStatus(p);
    EXPECT_EQ(status.infoCode, 0) << "an unreadable code is 0";
    EXPECT_EQ(status.controllerSerial, kSerial);
}

}  // namespace
}  // namespace kvn
