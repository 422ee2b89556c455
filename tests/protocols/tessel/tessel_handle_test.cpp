// The chain handle on its simulator, through the real device thread: chains
// of every module kind and both variants are detected, opened, initialised,
// read and commanded; losing the simulator disconnects, re-creating it
// reconnects.
#include "protocols/tessel/tessel_handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "protocols/tessel/tessel_family.h"
#include "support/instrument_sims.h"
#include "support/relayed_instruments.h"
#include "support/wait_for.h"
#include "tessel_test_reports.h"

namespace kvn {
namespace {

namespace t = kvn::test::tessel;
using kvn::test::wait_for;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Builds chain configurations from ten integers per slot, creates a simulator from them and opens
// a handle on it. Commands and reports then pass through the handle's own thread, so effects are
// awaited with wait_for, while refusals are checked at once through code_of. Where exact report
// contents matter, a test feeds parse_frame by hand, mostly after end_thread so that no simulator
// report interferes. The reconnection test goes through a relay instead, whose gate decides which
// reports arrive. A simulator has to exist before its handle is constructed.
constexpr auto kRegular = kvn_INSTRUMENT_TYPE::Tessel;
constexpr auto kOem = kvn_INSTRUMENT_TYPE::Tessel_OEM;

// Order of the ten integers: module type 1, serial, firmware version, pressure model, flow model,
// then unused zeros. In the chains below, flow model 0 means no flow sensor, and 14 and 15 give an
// air-flow sensor.
std::vector<int> flowvx(int pressure_model, int flow_model, int version, int serial = 0x10) {
    return {1, serial, version, pressure_model, flow_model, 0, 0, 0, 0, 0};
}
std::vector<int> rvo() { return {3, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}; }
// The six entries are valves 0 to 5, and a zero means that no valve is fitted there: {1, 0x202, 3,
// 0, 0, 0x705} is reported as valves 0, 1, 2 and 5.
std::vector<int> switchvx(std::array<int, 6> v) {
    return {4, 0x30, 0, v[0], v[1], v[2], v[3], v[4], v[5], 0};
}
// Holds a place in the chain, so that the modules after it keep their slot numbers.
std::vector<int> empty_slot() { return std::vector<int>(10, 0); }
// Joins the blocks in order, so a block's place in the list is its slot. This holds only while
// each block has exactly ten integers; a shorter one would shift the fields of the modules after
// it.
std::vector<int> chain(std::initializer_list<std::vector<int>> modules) {
    std::vector<int> config;
    for (const auto& m : modules) {
        config.insert(config.end(), m.begin(), m.end());
    }
    return config;
}

// Reduces a call to its error code, with OK when nothing is thrown. Only sdk_error and types
// derived from it are caught; another exception escapes and fails the test.
template <class F>
kvn_ERROR_CODE code_of(F&& f) {
    try {
        f();
    } catch (const sdk_error& e) {
        return e.code();
    }
    return kvn_ERROR_CODE::OK;
}

class TesselHandleTest : public testing::Test {
protected:
    // Removing the simulators does not end an open handle, as RemoveAllKeepsOpenHandlesWorking
    // shows, so the handle is released explicitly and first.
    void TearDown() override {
        handle.reset();
        remove_all_simulated_tessel();
    }

    // Creates the simulator first, because the handle's constructor throws when it finds no chain
    // of that serial and variant. The reference stays valid until the handle is reset or open is
    // called again. A second call constructs the new handle before the assignment releases the old
    // one, so a test that wants one at a time resets it in between.
    Tessel_handle& open(uint16_t serial, const std::vector<int>& config, bool oem = false,
                        uint16_t version = 0) {
        create_simulated_tessel(serial, version, config, oem);
        handle = std::make_unique<Tessel_handle>(serial, oem ? kOem : kRegular);
        return *handle;
    }

    std::unique_ptr<Tessel_handle> handle;
};

// What each slot of a chain should look like once the handle is ready.
struct Expected {
    // The defaults describe an empty slot, so {} in a list of slots stands for a gap.
    ModuleType type = ModuleType::None;
    bool sensor = false;
    bool airflow = false;
    // Lowest and highest pressure; compared for pressure modules only.
    std::pair<double, double> range{};
    // Indexes of the fitted valves; compared for valve modules only.
    std::vector<uint8_t> valves{};
};

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The slots list may be shorter than the chain's ten slots; those left out are expected to be
// empty.
struct ChainCase {
    const char* name;
    bool oem;
    std::vector<int> config;
    std::vector<Expected> slots;
};

class ChainConfigurations : public TesselHandleTest,
                            public testing::WithParamInterface<ChainCase> {};

// Nothing here waits, so the constructor must not return before each module has described itself
// and sent its first values.
TEST_P(ChainConfigurations, OpensInitialisesAndDescribesEveryModule) {
    const ChainCase& c = GetParam();
    Tessel_handle& h = open(0x0500, c.config, c.oem);
    EXPECT_EQ(h.instrument_type(), c.oem ? kOem : kRegular);
    EXPECT_EQ(h.GetAnkorSerial(), 0x0500);
    // The simulator was created with version 0 and reads back as 264, so 0 selects a default and
    // is not reported as it stands.
    EXPECT_EQ(h.GetAnkorVersion(), 264);
    EXPECT_EQ(h.GetAnkorStatus(), 1);
    std::vector<ModuleType> types(10, ModuleType::None);
    for (std::size_t m = 0; m < c.slots.size(); ++m) {
        types[m] = c.slots[m].type;
    }
    EXPECT_THAT(h.GetModuleTypes(), ElementsAreArray(types));
    for (uint8_t m = 0; m < c.slots.size(); ++m) {
        const Expected& e = c.slots[m];
        SCOPED_TRACE(testing::Message() << "slot " << int(m));
        if (e.type == ModuleType::None) {
            // An empty slot is an error for this query, although GetModuleTypes lists it as None.
            EXPECT_EQ(code_of([&] { h.GetModuleInfo(m); }), kvn_ERROR_CODE::No_module_at_index);
            continue;
        }
        EXPECT_EQ(h.GetModuleInfo(m).type, e.type);
        if (e.type == ModuleType::FlowVX) {
            EXPECT_EQ(h.GetHasRheocell(m), e.sensor);
            EXPECT_EQ(h.IsAirflowSensor(m), e.airflow);
            const FlowVxModuleConfig config = h.GetFlowvxModuleConfigEx(m);
            EXPECT_EQ(std::make_pair(config.pressure_min, config.pressure_max), e.range);
            EXPECT_EQ(config.article_code.size(), 17u);
            const FlowVxReading r = h.GetFlowvxModuleRead(m);
            EXPECT_TRUE(r.status.IsRunning());
            EXPECT_NEAR(r.pressure, 0.0, 1.0);
        } else if (e.type == ModuleType::SwitchVX) {
            EXPECT_EQ(h.GetSwvxValves(m), e.valves);
        } else if (e.type == ModuleType::RVO) {
            EXPECT_EQ(h.GetRvoPos(m, 0), 0);
        }
    }
}

// The range follows the pressure model given to flowvx: model 3 spans 0 to 345, model 11 spans
// -1000 to 1000, and model 10 is negative-only, -800 to 0. The flags are sensor, then airflow; an
// air-flow module has both set.
const Expected kPlainModule{ModuleType::FlowVX, false, false, {0, 345}};
const Expected kSensorModule{ModuleType::FlowVX, true, false, {-1000, 1000}};
const Expected kAirflowModule{ModuleType::FlowVX, true, true, {-1000, 1000}};
const Expected kNegativeModule{ModuleType::FlowVX, true, false, {-800, 0}};
const Expected kRvoModule{ModuleType::RVO};
const Expected kValveModule{ModuleType::SwitchVX, false, false, {}, {0, 1, 2, 5}};

// Firmware versions 1279 and 1280 are neighbours, 0x4FF and 0x500, so the first case covers both
// sides of a step in the high byte. The second case has a gap at slot 1, which shows that modules
// behind an empty slot keep their numbers. The lambda at the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Tessel, ChainConfigurations,
    testing::Values(ChainCase{"PressureModulesOfEveryFirmwareClass",
                              false,
                              chain({flowvx(3, 0, 511), flowvx(11, 5, 516), flowvx(11, 14, 1280),
                                     flowvx(10, 7, 1023), flowvx(11, 12, 1279),
                                     flowvx(11, 15, 848)}),
                              {kPlainModule, kSensorModule, kAirflowModule, kNegativeModule,
                               kSensorModule, kAirflowModule}},
                    ChainCase{"ValveModulesAndGaps",
                              false,
                              chain({rvo(), empty_slot(), switchvx({1, 0x202, 3, 0, 0, 0x705}),
                                     flowvx(3, 0, 0)}),
                              {kRvoModule, {}, kValveModule, kPlainModule}},
                    ChainCase{"OemChain",
                              true,
                              chain({flowvx(11, 13, 257), flowvx(11, 14, 258), rvo(),
                                     switchvx({1, 0x202, 3, 0, 0, 0x705})}),
                              {kSensorModule, kAirflowModule, kRvoModule, kValveModule}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TesselHandleTest, DefaultChainsBySerial) {
    // Ten modules, head unit 264: every module answers.
    create_simulated_tessel(0x2A00, false);
    // This overload takes no configuration; the serial alone decides which modules the simulated
    // chain has. The handles in this test are locals, open side by side on different serials, and
    // are gone before TearDown runs.
    Tessel_handle full(0x2A00, kRegular);
    EXPECT_THAT(
        full.GetModuleTypes(),
        ElementsAre(ModuleType::FlowVX, ModuleType::FlowVX, ModuleType::RVO, ModuleType::SwitchVX,
                    ModuleType::RVO, ModuleType::FlowVX, ModuleType::FlowVX, ModuleType::SwitchVX,
                    ModuleType::FlowVX, ModuleType::FlowVX));
    EXPECT_EQ(full.GetAnkorModuleNumber(), 10);
    // Module serials follow the head unit's: serial + slot + 1, so slot 9 has 0x2A00 + 10 =
    // 0x2A0A, and slot 1 of the next chain has 0x0312 + 2 = 0x0314.
    EXPECT_EQ(full.GetModuleInfo(9).serial, 0x2A0A);

    // Head unit 260: the electro-valve module never answers and is given up.
    create_simulated_tessel(0x0312, false);
    Tessel_handle three(0x0312, kRegular);
    EXPECT_EQ(three.GetAnkorVersion(), 260);
    EXPECT_THAT(three.GetModuleTypes(),
                ElementsAre(ModuleType::FlowVX, ModuleType::FlowVX, ModuleType::None,
                            ModuleType::None, ModuleType::None, ModuleType::None, ModuleType::None,
                            ModuleType::None, ModuleType::None, ModuleType::None));
    // Slot 2 reads as None in the type list just like an empty slot, but the error differs:
    // Wrong_module for a module that never described itself, No_module_at_index for a slot with
    // nothing in it.
    EXPECT_EQ(code_of([&] { three.GetModuleInfo(2); }), kvn_ERROR_CODE::Wrong_module);
    EXPECT_EQ(three.GetModuleInfo(1).serial, 0x0314);

    create_simulated_tessel(0x00FF, true);
    Tessel_handle none(0x00FF, kOem);
    EXPECT_THAT(none.GetModuleTypes(), testing::Each(ModuleType::None));
}

TEST_F(TesselHandleTest, DetectionAndMatchingByVariant) {
    create_simulated_tessel(0x0101, false);
    create_simulated_tessel(0x0102, true);
    EXPECT_THAT(Tessel_handle::Detect(), testing::Contains(0x0101));
    EXPECT_THAT(Tessel_handle::Detect(), testing::Not(testing::Contains(0x0102)));
    EXPECT_THAT(Tessel_handle::Detect_OEM(), testing::Contains(0x0102));
    EXPECT_THAT(Tessel_handle::Detect_OEM(), testing::Not(testing::Contains(0x0101)));
    // An instrument type that is not a chain is an error here, not an empty list.
    EXPECT_THROW(tessel::detect_as_integer(kvn_INSTRUMENT_TYPE::ZDR), connection_failed_error);
    // Three ways to miss: the serial exists but as the other variant, the type is not a chain at
    // all, and the serial was never created.
    EXPECT_THROW(Tessel_handle(0x0101, kOem), connection_failed_error);
    EXPECT_THROW(Tessel_handle(0x0101, kvn_INSTRUMENT_TYPE::QPC), connection_failed_error);
    EXPECT_THROW(Tessel_handle(0x0103, kRegular), connection_failed_error);
    // A refused configuration leaves no simulator of that serial behind.
    EXPECT_THROW(create_simulated_tessel(0x0101, 0, flowvx(12, 0, 0), false), sdk_error);
    // The chain created at the start of the test had this serial, so the refused call has removed
    // it as well.
    EXPECT_THAT(Tessel_handle::Detect(), testing::Not(testing::Contains(0x0101)));
}

TEST_F(TesselHandleTest, SetPointsAreFollowed) {
    Tessel_handle& h =
        open(0x0600, chain({flowvx(3, 3, 516), flowvx(10, 0, 1280), flowvx(11, 5, 511)}));
    h.SetFlowvxPressure(0, 150.0);
    h.SetFlowvxPressure(1, -200.0);  // negative-only: travels as its magnitude
    h.SetFlowvxPressure(2, -500.0);
    // Polls until the reading is within 1.0 of the target. The command is sent by the device
    // thread and the simulated pressure needs time to follow, so a single read would come too
    // early.
    const auto near = [&](uint8_t slot, double target) {
        return wait_for(
            [&] { return std::fabs(h.GetFlowvxModuleRead(slot).pressure - target) < 1.0; });
    };
    EXPECT_TRUE(near(0, 150.0));
    EXPECT_TRUE(near(1, -200.0));
    EXPECT_TRUE(near(2, -500.0));
    // The flow follows the pressure: ratio * 100 ul/min on these sensors.
    EXPECT_TRUE(wait_for([&] {
        // Full scale of this module is 5 * 68.946 = 344.73, so a pressure of 150 gives 150 /
        // 344.73 * 100, about 43.5. The flow needs its own wait: the pressure check accepts an
        // error of 1.0, which is about 0.29 in flow and more than the 0.2 allowed here.
        return std::fabs(h.GetFlowvxModuleRead(0).flow - 150.0 / (5 * 68.946) * 100) < 0.2;
    }));
    EXPECT_EQ(h.GetFlowvxTemperature(0), std::nullopt);  // no alternate status asked
    // The expected inlet pressure is 1.1 times full scale, about 379.2, and does not depend on the
    // set point.
    EXPECT_NEAR(h.GetFlowvxInletPressure(0), 1.1 * 5 * 68.946, 1.0);
    // A stop must not block later set points: the module is still expected to go from 150 back to
    // 0.
    h.StopFlowvxRegulation(0);
    h.SetFlowvxPressure(0, 0.0);
    EXPECT_TRUE(near(0, 0.0));
}

TEST_F(TesselHandleTest, ModuleCommandsReachTheModules) {
    Tessel_handle& h = open(0x0700, chain({flowvx(11, 14, 1280), flowvx(3, 5, 1280), rvo(),
                                           switchvx({1, 0x202, 0, 0, 0, 0})}));
    // Bypass of the air-flow sensor: opens, and the gauge rises toward the set point.
    h.SetFlowvxPressure(0, 100.0);
    h.SetFlowvxBypassValve(0, 1);
    EXPECT_TRUE(wait_for([&] { return h.GetFlowvxBypassValve(0) == 1; }));
    // At rest the gauge stays within 1000 Pa of 101325, as
    // AirFlowValuesAreThereOnceTheHandleIsReady checks, so a rise of 9000 cannot be met before the
    // pressure gets through the bypass.
    EXPECT_TRUE(wait_for([&] { return h.GetQlyAbsolutePressure(0) > 101325.0f + 9000.0f; }));
    EXPECT_EQ(h.GetQlyBypass(0), 1);

    // Calibration table 1 of a sensor that has one.
    h.SetFlowvxCalibtableQ(1, 1);
    EXPECT_TRUE(wait_for([&] { return h.GetFlowvxModuleConfigEx(1).calibration == 1; }));
    // Read without a wait of its own, so the maximum must already match once the table number has
    // changed.
    EXPECT_EQ(h.GetFlowvxModuleConfigEx(1).qmax, 600.0);

    // An electro-valve.
    h.SetRvoPos(2, 5, 1);
    EXPECT_TRUE(wait_for([&] { return h.GetRvoPos(2, 5) == 1; }));
    // The neighbouring electro-valve must not move: the command addresses one valve, not the
    // module's whole output byte.
    EXPECT_EQ(h.GetRvoPos(2, 4), 0);

    // A rotary and a two-position valve; the second command replaces the first.
    const auto rotary = h.GetSwvxData(3, 0).second;
    const auto two_way = h.GetSwvxData(3, 1).second;
    // The configured code 0x202 comes back split into type 1 and kind 2. A move has to repeat both
    // values, and one that does not match the valve is refused with Wrong_command, as
    // RefusedOperations shows.
    EXPECT_EQ(two_way.two_way, 1);
    EXPECT_EQ(two_way.kind, 2);
    h.SetSwvxPos(3, 0, rotary.two_way, rotary.kind, 4, 0);
    // Sent without waiting for position 4, so the chain must end at 7 whether or not the first
    // move has begun.
    h.SetSwvxPos(3, 0, rotary.two_way, rotary.kind, 7, 1);
    h.SetSwvxPos(3, 1, two_way.two_way, two_way.kind, 1, 0);
    EXPECT_TRUE(wait_for([&] {
        return h.GetSwvxData(3, 0).second.position == 7 && h.GetSwvxData(3, 1).second.position == 1;
    }));

    // Commands the simulator only accepts still leave without error.
    h.SetFlowvxPressureMode(1, 1);
    h.SetFlowvxCalibration(1);
    h.SetFlowvxOnOffValve(1, FlowVxValve::First, true);
    h.SetFlowvxPropValve(1, FlowVxValve::Second, 0.5);
    h.SetAllRvo(2, 1);
}

TEST_F(TesselHandleTest, RefusedOperations) {
    // Each slot serves certain refusals: slot 0 has old firmware and a range of 0 to 345, slot 1
    // holds electro-valves, slot 2 has valve 0 only, slot 3 is empty and slot 4 is negative-only
    // with newer firmware.
    Tessel_handle& h = open(0x0800, chain({flowvx(3, 3, 511), rvo(), switchvx({1, 0, 0, 0, 0, 0}),
                                           empty_slot(), flowvx(10, 0, 1280)}));
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::function<void()> call;
        kvn_ERROR_CODE code;
    };
    // Limits are tested one step outside: slot 10 after the last slot 9, 346 above 345,
    // electro-valve 8 after 7, valve 6 after 5. A module of the wrong type answers
    // No_module_at_index, the same as an empty slot. Valve 0 of slot 2 has type 0 and kind 1, so
    // kind 3 and type 1 are each refused on their own.
    const Case cases[] = {
        {"info of slot 10", [&] { h.GetModuleInfo(10); }, kvn_ERROR_CODE::No_module_at_index},
        {"read slot 10", [&] { h.GetFlowvxModuleRead(10); }, kvn_ERROR_CODE::No_module_at_index},
        {"read empty slot", [&] { h.GetFlowvxModuleRead(3); }, kvn_ERROR_CODE::No_module_at_index},
        {"pressure op on a valve module", [&] { h.StopFlowvxRegulation(1); },
         kvn_ERROR_CODE::No_module_at_index},
        {"valve op on a pressure module", [&] { h.SetRvoPos(0, 1, 1); },
         kvn_ERROR_CODE::No_module_at_index},
        {"NaN set point", [&] { h.SetFlowvxPressure(0, nan); }, kvn_ERROR_CODE::Wrong_parameter},
        {"infinite set point", [&] { h.SetFlowvxPressure(0, HUGE_VAL); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"set point above range", [&] { h.SetFlowvxPressure(0, 346.0); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"set point below range", [&] { h.SetFlowvxPressure(0, -0.5); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"NaN valve opening", [&] { h.SetFlowvxPropValve(0, FlowVxValve::First, nan); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"table 2 on old firmware", [&] { h.SetFlowvxCalibtableQ(0, 2); },
         kvn_ERROR_CODE::Wrong_command},
        {"table 5", [&] { h.SetFlowvxCalibtableQ(4, 5); }, kvn_ERROR_CODE::Wrong_command},
        {"electro-valve bit 8", [&] { h.GetRvoPos(1, 8); }, kvn_ERROR_CODE::Wrong_command},
        {"valve 6", [&] { h.GetSwvxData(2, 6); }, kvn_ERROR_CODE::No_module_at_index},
        {"absent valve", [&] { h.GetSwvxData(2, 1); }, kvn_ERROR_CODE::No_module_at_index},
        {"move valve 6", [&] { h.SetSwvxPos(2, 6, 0, 1, 1, 0); },
         kvn_ERROR_CODE::No_module_at_index},
        {"wrong valve kind", [&] { h.SetSwvxPos(2, 0, 0, 3, 1, 0); },
         kvn_ERROR_CODE::Wrong_command},
        {"wrong valve type", [&] { h.SetSwvxPos(2, 0, 1, 1, 1, 0); },
         kvn_ERROR_CODE::Wrong_command},
        {"digital output on a regular chain", [&] { h.SetDigitalOutput(0, 1); },
         kvn_ERROR_CODE::Wrong_command},
        {"TTL line 2 mode", [&] { h.SetAnkorModeTTLSingle(2, 0); },
         kvn_ERROR_CODE::Wrong_parameter},
        {"TTL line 2 trigger", [&] { h.TrigAnkorTTL(2); }, kvn_ERROR_CODE::Wrong_parameter},
        {"TTL rearm 2", [&] { h.GetAnkorStateTTLSingle(2, 0); }, kvn_ERROR_CODE::Wrong_command},
        {"TTL line 2 state", [&] { h.GetAnkorStateTTLSingle(0, 2); },
         kvn_ERROR_CODE::Wrong_command},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code_of(c.call), c.code) << c.name;
    }
    // Written out instead of using code_of because the message is checked too. ADD_FAILURE is
    // needed since without it a call that throws nothing would pass unnoticed.
    try {
        h.GetFlowvxInletPressure(4);  // negative-only modules have no inlet sensor
        ADD_FAILURE() << "an inlet pressure without sensor";
    } catch (const sdk_error_message& e) {
        EXPECT_EQ(e.code(), kvn_ERROR_CODE::Wrong_command);
        EXPECT_EQ(e.message(), "Module has no inlet pressure sensor");
    }
    // The lower limit itself is allowed. Likewise, the next line shows that the old firmware which
    // refuses calibration table 2 accepts table 1.
    EXPECT_NO_THROW(h.SetFlowvxPressure(4, -800.0));
    EXPECT_NO_THROW(h.SetFlowvxCalibtableQ(0, 1));
    EXPECT_NO_THROW(h.throw_if_wrong_module_type(0, 1));
    EXPECT_EQ(code_of([&] { h.throw_if_wrong_instrument_type(kOem); }),
              kvn_ERROR_CODE::Wrong_command);
}

TEST_F(TesselHandleTest, OemChainHeadUnitCommands) {
    // The chain has no modules; the commands below concern the head unit alone.
    Tessel_handle& h = open(0x0900, {}, true);
    // The variant is checked before the arguments.
    EXPECT_EQ(code_of([&] { h.SetAnkorPower(9); }), kvn_ERROR_CODE::Wrong_command);
    EXPECT_EQ(code_of([&] { h.SetAnkorModeTTLSingle(5, 0); }), kvn_ERROR_CODE::Wrong_command);
    EXPECT_EQ(code_of([&] { h.TrigAnkorTTL(0); }), kvn_ERROR_CODE::Wrong_command);
    EXPECT_EQ(code_of([&] { h.GetAnkorStateTTLSingle(1, 0); }), kvn_ERROR_CODE::Wrong_command);
    // Digital outputs are the reverse case: refused as a command on a regular chain, they reach
    // the argument check here. Both the output number and its state must be 0 or 1.
    EXPECT_EQ(code_of([&] { h.SetDigitalOutput(2, 0); }), kvn_ERROR_CODE::Wrong_parameter);
    EXPECT_EQ(code_of([&] { h.SetDigitalOutput(0, 2); }), kvn_ERROR_CODE::Wrong_parameter);
    EXPECT_NO_THROW(h.SetDigitalOutput(1, 1));
}

TEST_F(TesselHandleTest, HeadPowerAndRawAccess) {
    Tessel_handle& h = open(0x0A01, chain({flowvx(3, 0, 1280)}));
    h.SetAnkorPower(0);
    EXPECT_TRUE(wait_for([&] { return h.GetAnkorStatus() == 0; }));
    Tessel_handle::RawReport raw{};
    h.read_USB(raw);
    // Status and module reports arrive mixed, so the first byte may be that of any of them.
    EXPECT_TRUE(raw[0] == 0x5A || raw[0] == 0x80 || raw[0] == 0x81);
    // 64 raw bytes leave as one frame.
    Tessel_handle::RawReport frame{0xA3, 0x01};
    // The frame holds the same bytes as head_power_command(1) followed by zeros, so it undoes the
    // power-off above. The status returning to 1 proves that the raw bytes reached the head unit.
    h.write_USB(frame);
    EXPECT_TRUE(wait_for([&] { return h.GetAnkorStatus() == 1; }));
}

TEST_F(TesselHandleTest, TtlEdgeIsKeptUntilReadWithRearm) {
    Tessel_handle& h = open(0x0B00, {});
    h.SetAnkorModeTTLSingle(0, 0);  // rising edges
    // The simulator samples line 0 low; one report of ours samples it high.
    h.parse_frame(t::status(0, 0x80, {}));
    h.parse_frame(t::status(0, 0x81, {}));
    EXPECT_EQ(h.GetAnkorStateTTLSingle(0, 0), 1);  // peek
    EXPECT_EQ(h.GetAnkorStateTTLSingle(0, 0), 1);
    // A first argument of 1 returns the kept edge and clears it; with 0, as above, the edge stays
    // for the next read.
    EXPECT_EQ(h.GetAnkorStateTTLSingle(1, 0), 1);  // read and re-arm
    // Only "not 1" is certain right after re-arming. The value settles to 0 once a later report
    // has sampled the line, which the next line waits for.
    EXPECT_NE(h.GetAnkorStateTTLSingle(1, 0), 1);
    EXPECT_TRUE(wait_for([&] { return h.GetAnkorStateTTLSingle(1, 0) == 0; }));

    // A mode change forgets an edge seen before it.
    h.parse_frame(t::status(0, 0x80, {}));
    h.parse_frame(t::status(0, 0x81, {}));
    EXPECT_EQ(h.GetAnkorStateTTLSingle(0, 0), 1);
    h.SetAnkorModeTTLSingle(0, 1);
    EXPECT_NE(h.GetAnkorStateTTLSingle(0, 0), 1);  // re-armed, or already re-sampled
    h.TrigAnkorTTL(1);
}

TEST_F(TesselHandleTest, RemovalDisconnectsAndRecreationReconnects) {
    const auto config = chain({flowvx(3, 3, 1280), rvo()});
    Tessel_handle& h = open(0x0C00, config);
    h.SetFlowvxPressure(0, 100.0);
    ASSERT_TRUE(
        wait_for([&] { return std::fabs(h.GetFlowvxModuleRead(0).pressure - 100.0) < 1.0; }));
    // The result is the number of simulators removed. Unlike remove_all_simulated_tessel, this
    // call disconnects the open handle.
    ASSERT_EQ(remove_simulated_tessel(0x0C00, false), 1u);
    EXPECT_TRUE(wait_for([&] { return !h.get_is_connected(); }));
    EXPECT_THROW(h.GetAnkorStatus(), connection_lost_error);
    EXPECT_THROW(h.SetFlowvxPressure(0, 50.0), connection_lost_error);
    // The listing queries answer "no sensor" for an empty or sleeping slot, but a lost chain must
    // not look like one without sensors, so they throw here.
    EXPECT_THROW(h.HasRheocellForListing(0), connection_lost_error);
    EXPECT_THROW(h.IsAirflowSensorForListing(0), connection_lost_error);
    EXPECT_THROW(h.GetSwvxValvesForListing(0), connection_lost_error);
    // Module information differs from the other queries: without a connection the slot counts as
    // empty.
    EXPECT_EQ(code_of([&] { h.GetModuleInfo(0); }), kvn_ERROR_CODE::No_module_at_index);

    create_simulated_tessel(0x0C00, 0, config, false);
    // Until the chain has reported its modules again they read as lost.
    EXPECT_TRUE(wait_for([&] {
        try {
            // Slot 1 is the electro-valve module, so seeing its type shows that the chain has
            // described itself again. The handle was not reopened; it found the new simulator by
            // itself.
            return h.GetModuleTypes()[1] == ModuleType::RVO;
        } catch (const connection_lost_error&) {
            return false;
        }
    }));
    EXPECT_TRUE(h.get_is_connected());
    EXPECT_TRUE(h.get_is_initialized());
    // A fresh simulator has no set point.
    EXPECT_NEAR(h.GetFlowvxModuleRead(0).pressure, 0.0, 1.0);
    // The earlier set point is not sent again by the handle, so the caller has to repeat it.
    h.SetFlowvxPressure(0, 100.0);
    EXPECT_TRUE(
        wait_for([&] { return std::fabs(h.GetFlowvxModuleRead(0).pressure - 100.0) < 1.0; }));
}

// Which reports a reconnecting chain lets through to the handle; the others
// are cut short, which the handle ignores (so they count no query either).
struct ReconnectionGate {
    // kAll passes each report. kOneStatus passes the first status report and no module report.
    // kOneStatusThenModules passes one status report and all module reports.
    enum Phase { kAll, kOneStatus, kOneStatusThenModules };
    // Atomic because the test changes the phase while reports are passing through edit.
    std::atomic<int> phase{kAll};
    std::atomic<int> statuses{0};     // status reports let through in this phase
    std::atomic<unsigned> slots{0};   // bit m: slot m's module report let through

    // The counters are cleared before the new phase is set. The other way round, a status report
    // could be counted in the new phase and then forgotten, which would let a second one through.
    void enter(Phase next) {
        statuses = 0;
        slots = 0;
        phase = next;
    }
    void edit(Bytes& report) {
        const bool status = report[0] == 0x5A || report[0] == 0x6A;
        // Read once, so that a phase change in the middle cannot judge one report by two phases.
        const int now = phase.load();
        bool pass = now == kAll;
        if (status && now != kAll) {
            // fetch_add returns the count before adding, so only the first status report of the
            // phase sees 0 and passes.
            pass = statuses.fetch_add(1) == 0;
        } else if (!status && now == kOneStatusThenModules) {
            pass = true;
            // Only 0x81 reports mark their slot; the check against 10 keeps the shift within the
            // chain's slots.
            if (report[0] == 0x81 && report[2] < 10) {
                slots |= 1u << report[2];
            }
        }
        if (!pass) {
            report.resize(8);
        }
    }
};

// After a reconnection the module operations answer as while unplugged (a
// lost connection) until the chain has reported its modules again: never
// "no module" while the status report names a slot whose module has not
// described itself yet, never "asleep" while a described module has not
// reported its status yet.
TEST(TesselReconnectionTest, ModulesReadAsLostUntilTheChainHasReportedThemAgain) {
    // Shared with the relay's callback, whose copy keeps the gate alive for as long as reports may
    // pass through it.
    auto gate = std::make_shared<ReconnectionGate>();
    const test::Relayed<Tessel_handle> chain = test::open_relayed_chain(
        0x0C10, test::chain_of({test::flowvx_module(3, 3, 1280), test::rvo_module(),
                                test::switchvx_module({1, 0x202, 0, 0, 0, 0})}),
        false, [gate](Bytes& report) { gate->edit(report); });
    Tessel_handle& h = *chain.handle;
    // Each call addresses a slot that holds the right module (0 pressure, 1 electro-valves, 2
    // valves), so once the chain has reported, all of them must succeed.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"pressure", [&] { h.GetFlowvxPressureRead(0); }},
        {"inlet", [&] { h.GetFlowvxInletPressure(0); }},
        {"sensor listing", [&] { h.HasRheocellForListing(0); }},
        {"module types", [&] { h.GetModuleTypes(); }},
        {"electro-valve", [&] { h.GetRvoPos(1, 0); }},
        {"valve", [&] { h.GetSwvxData(2, 1); }},
        {"valve listing", [&] { h.GetSwvxValvesForListing(2); }},
    };
    std::vector<std::string> seen;  // every answer other than 0 and "lost"
    // Makes each call once and reduces it to a number: 0 for success, 1 for a lost connection,
    // otherwise the error code. Lost connections are caught ahead of sdk_error to keep them apart.
    // An answer other than 0 or 1 is also stored in seen, with the moment it occurred.
    const auto expect_all = [&](const char* when, int expected) {
        for (const auto& [name, call] : calls) {
            int answer = 0;
            try {
                call();
            } catch (const connection_lost_error&) {
                answer = 1;
            } catch (const sdk_error& e) {
                answer = static_cast<int>(e.code());
            }
            if (answer != 0 && answer != 1) {
                seen.push_back(std::string(when) + ": " + name + " " + std::to_string(answer));
            }
            if (expected >= 0) {
                EXPECT_EQ(answer, expected) << when << ": " << name;
            }
        }
    };
    expect_all("connected", 0);
    chain.relay->unplug();
    ASSERT_TRUE(wait_for([&] { return !h.get_is_connected(); }));
    expect_all("unplugged", 1);

    // Back: one status report names the three slots, and the handle asks the
    // first module to describe itself; its answer never comes through.
    chain.relay->clear_written();
    // The gate closes before the chain is plugged in, so the first status report after the return
    // is already counted. The list of written reports was emptied just before, so the query found
    // below can only belong to this reconnection.
    gate->enter(ReconnectionGate::kOneStatus);
    chain.relay->plug();
    // 0xA0, 0x01 asks slot 0 for its description. Once it has been written, the handle must have
    // processed the status report that names the slots.
    ASSERT_TRUE(wait_for(
        [&] { return !test::chain_sub_commands(*chain.relay, {0xA0, 0x01}).empty(); }));
    expect_all("slots named", 1);

    // Every module has described itself, but no status report comes after.
    gate->enter(ReconnectionGate::kOneStatusThenModules);
    // 0x7 is bits 0, 1 and 2, one for each module. The gate sets a bit as the report passes,
    // perhaps just before the handle has read it; the expected answer is "lost" on either side of
    // that moment.
    ASSERT_TRUE(wait_for([&] { return gate->slots.load() == 0x7u; }));
    expect_all("modules described", 1);

    gate->enter(ReconnectionGate::kAll);
    // Reports now arrive while the calls run, so a round may mix successes and lost connections;
    // such a round is simply repeated. A different error is kept in seen, so even a brief wrong
    // answer fails the test after a later round has succeeded.
    EXPECT_TRUE(wait_for([&] {
        const std::size_t before = seen.size();
        bool all_zero = true;
        for (const auto& [name, call] : calls) {
            try {
                call();
            } catch (const connection_lost_error&) {
                all_zero = false;
            } catch (const sdk_error& e) {
                all_zero = false;
                seen.push_back(std::string("reporting: ") + name + " " +
                               std::to_string(static_cast<int>(e.code())));
            }
        }
        return all_zero && seen.size() == before;
    }));
    EXPECT_TRUE(seen.empty()) << testing::PrintToString(seen);
}

TEST_F(TesselHandleTest, RemoveAllKeepsOpenHandlesWorking) {
    Tessel_handle& h = open(0x0D00, chain({flowvx(3, 0, 1280)}));
    // Takes the chain out of detection only. The set point below must still travel to the
    // simulator and come back as a reading.
    remove_all_simulated_tessel();
    EXPECT_THAT(Tessel_handle::Detect(), testing::Not(testing::Contains(0x0D00)));
    h.SetFlowvxPressure(0, 80.0);
    EXPECT_TRUE(
        wait_for([&] { return std::fabs(h.GetFlowvxModuleRead(0).pressure - 80.0) < 1.0; }));
    EXPECT_TRUE(h.get_is_connected());
}

TEST_F(TesselHandleTest, AirFlowValuesAreThereOnceTheHandleIsReady) {
    // Opens three fresh chains one after another and reads at once, without wait_for, which gives
    // a constructor that returns too early several chances to show.
    for (uint16_t serial : {0x0E00, 0x0E01, 0x0E02}) {
        Tessel_handle& h = open(serial, chain({flowvx(3, 0, 1280), flowvx(11, 14, 1280)}));
        // Not the 0 Pa of values that have not arrived yet.
        EXPECT_NEAR(h.GetQlyAbsolutePressure(1), 101325.0f, 1000.0f) << serial;
        handle.reset();
    }
}

TEST_F(TesselHandleTest, PressureReadingsNeverWaitForTheFlow) {
    Tessel_handle& h = open(0x0E10, chain({flowvx(3, 0, 1280), flowvx(11, 14, 1280)}));
    // With the thread stopped, no simulator report can overwrite the values fed below.
    h.end_thread();  // the reports below come by hand
    const double nan = std::nan("");
    // Sends one full air-flow cycle, spread over five status reports with counters 0 to 4. Slot 0
    // repeats the same status and pressure bytes in each of them, and the last report leaves
    // counter 4 behind.
    const auto feed = [&](uint8_t status, const std::array<uint8_t, 10>& cycle) {
        for (uint8_t counter = 0; counter < 5; ++counter) {
            std::array<t::Slot, 10> slots{};
            slots[0] = {1, {status, 0x20, 0x00, 0x00, 0x00}};
            slots[1] = {1, t::airflow_slot(cycle, counter, 0x81)};
            h.parse_frame(t::status(counter, 0x80, slots));
        }
    };
    // Slot 0 now reports a sensor whose divisor it has not named yet; the
    // air-flow sensor of slot 1 sends a flow that is not a number.
    feed(0x81, t::airflow_cycle(static_cast<float>(nan), 0, 240, 0));
    for (uint8_t slot : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "slot " << int(slot));
        // The full reading fails for want of a usable flow, while the pressure reading of the same
        // slot succeeds and marks the flow as NaN.
        EXPECT_EQ(code_of([&] { h.GetFlowvxModuleRead(slot); }),
                  kvn_ERROR_CODE::No_module_at_index);
        const FlowVxReading r = h.GetFlowvxPressureRead(slot);
        EXPECT_TRUE(r.status.HasSensor());
        EXPECT_TRUE(std::isnan(r.flow));
        EXPECT_EQ(r.counter, 4);
    }
    // The raw pressure is half of full scale in both slots: 0.5 * 5 * 68.946 = 172.365 for slot 0
    // and 0.5 * 15 * 68.946 = 517.095 for slot 1.
    EXPECT_NEAR(h.GetFlowvxPressureRead(0).pressure, 0.5 * 5 * 68.946, 1e-9);
    EXPECT_NEAR(h.GetFlowvxPressureRead(1).pressure, 0.5 * 15 * 68.946, 1e-9);

    // The pressure errors stay.
    const struct {
        uint8_t status;
        kvn_ERROR_CODE code;
    } errors[] = {{0x91, kvn_ERROR_CODE::Underpressure},
                  {0xB1, kvn_ERROR_CODE::Underpressure},
                  {0xA1, kvn_ERROR_CODE::Overpressure},
                  {0x80, kvn_ERROR_CODE::Module_is_sleep}};
    // Compared with the running status 0x81, bit 0x10 adds underpressure and bit 0x20
    // overpressure. 0xB1 has both, and underpressure wins. In 0x80 bit 0 is clear, which means
    // asleep.
    for (const auto& e : errors) {
        feed(e.status, t::airflow_cycle(1.0f, 0, 240, 0));
        EXPECT_EQ(code_of([&] { h.GetFlowvxPressureRead(0); }), e.code) << int(e.status);
    }
    EXPECT_EQ(code_of([&] { h.GetFlowvxPressureRead(2); }), kvn_ERROR_CODE::No_module_at_index);
    EXPECT_EQ(code_of([&] { h.GetFlowvxPressureRead(10); }), kvn_ERROR_CODE::No_module_at_index);
}

TEST_F(TesselHandleTest, ListingQueriesAnswerNoSensorWhereTheOthersFail) {
    Tessel_handle& h =
        open(0x0E20, chain({flowvx(3, 3, 1280), flowvx(11, 14, 1280), rvo(),
                            switchvx({1, 0x202, 0, 0, 0, 3}), empty_slot(), flowvx(3, 0, 1280)}));
    // Covers each kind of slot: a flow sensor, an air-flow sensor (which counts as both),
    // electro-valves, valves, an empty slot, a pressure module without sensor, and slot 10 beyond
    // the chain. None of them may throw.
    const struct {
        uint8_t slot;
        bool rheocell;
        bool airflow;
        std::vector<uint8_t> valves;
    } slots[] = {{0, true, false, {}}, {1, true, true, {}},        {2, false, false, {}},
                 {3, false, false, {0, 1, 5}}, {4, false, false, {}}, {5, false, false, {}},
                 {10, false, false, {}}};
    for (const auto& c : slots) {
        SCOPED_TRACE(testing::Message() << "slot " << int(c.slot));
        EXPECT_EQ(h.HasRheocellForListing(c.slot), c.rheocell);
        EXPECT_EQ(h.IsAirflowSensorForListing(c.slot), c.airflow);
        EXPECT_EQ(h.GetSwvxValvesForListing(c.slot), c.valves);
    }
    // A sleeping module is no sensor for a listing, where the plain query fails.
    h.end_thread();
    // Slots left at their default are empty. Slot 0 is a pressure module and slot 3 a valve
    // module, both with bit 0 of their status byte clear and therefore asleep.
    std::array<t::Slot, 10> asleep{};
    asleep[0] = {1, {0x80, 0, 0, 0, 0}};
    asleep[3] = {4, {0x00, 0x01, 0x08, 0, 0x00}};
    h.parse_frame(t::status(0, 0x80, asleep));
    EXPECT_EQ(code_of([&] { h.GetHasRheocell(0); }), kvn_ERROR_CODE::Module_is_sleep);
    EXPECT_FALSE(h.HasRheocellForListing(0));
    EXPECT_EQ(code_of([&] { h.GetSwvxValves(3); }), kvn_ERROR_CODE::Module_is_sleep);
    EXPECT_TRUE(h.GetSwvxValvesForListing(3).empty());
    EXPECT_FALSE(h.HasRheocellForListing(1));  // its slot is empty now
}

}  // namespace
}  // namespace kvn
