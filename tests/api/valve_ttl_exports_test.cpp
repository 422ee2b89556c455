// The valve and TTL exports on simulated valve/switch boxes, chains and
// air-flow modules: ranges, moves with and without waiting, the directions a
// move takes, bypass valves that the loop takes back, the one command that
// sets several valves, the box switches that give no channel, a switch that
// is still moving, and the modes of the TTL lines.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_sim.h"
#include "simulated_set.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn::test {
namespace {

class ValveTtlExportsTest : public SimulatedSetTest {
protected:
    void SetUp() override {
        SimulatedSetTest::SetUp();
        register_box();
        register_chain();
        register_airflow_module();
        register_pressure_controller();
    }

    static int32_t position_of(uint32_t valve) {
        int32_t position = -1;
        EXPECT_EQ(kvn_get_valvePosition(valve, &position), kvn_OK);
        return position;
    }
};

struct Valve {
    const char* name;
    uint32_t id;
    int32_t highest;
    bool bypass;  // managed by the regulation loop as well
};

const Valve kValves[] = {
    {"box rotary, 10 positions", kBoxRotary10, 9, false},
    {"box rotary, 2 positions", kBoxRotary2, 1, false},
    {"box two-position", kBoxTwoPosition0, 1, false},
    {"chain rotary, 10 positions", kChainRotaryValve, 9, false},
    {"chain two-way", kChainTwoWayValve, 1, false},
    {"chain electro-valve", kChainElectroValve, 1, false},
    {"chain bypass", kChainBypassValve, 1, true},
    {"air-flow module bypass", kAirflowValve, 1, true},
};

// Only the highest position is written, as four bytes.
TEST_F(ValveTtlExportsTest, RangeGivesTheHighestPosition) {
    for (const Valve& v : kValves) {
        SCOPED_TRACE(v.name);
        int32_t area[2] = {0x5A5A5A5A, 0x5A5A5A5A};
        ASSERT_EQ(kvn_get_valveRange(v.id, &area[0]), kvn_OK);
        EXPECT_EQ(area[0], v.highest);
        EXPECT_EQ(area[1], 0x5A5A5A5A);
    }
}

// Any nonzero wait waits: the valve reports its new position when the call
// returns. Positions outside the range are refused and nothing moves. (The
// loop may close a bypass valve at any time, so those are only refused.)
TEST_F(ValveTtlExportsTest, MovesWaitForTheValveWhenAskedTo) {
    for (const Valve& v : kValves) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(kvn_set_valvePosition(v.id, v.highest + 1, 0, 0), kvn_Wrong_parameter);
        EXPECT_EQ(kvn_set_valvePosition(v.id, -1, 0, 0), kvn_Wrong_parameter);
        if (v.bypass) {
            continue;
        }
        const int32_t target = v.highest;
        ASSERT_EQ(kvn_set_valvePosition(v.id, target, 0, 7), kvn_OK);
        if (v.id == kBoxTwoPosition0) {
            // The box's two-position switches wait without ever failing.
            EXPECT_TRUE(wait_for([&] { return position_of(v.id) == target; }));
        } else {
            EXPECT_EQ(position_of(v.id), target);
        }
        EXPECT_EQ(kvn_set_valvePosition(v.id, v.highest + 1, 0, 0), kvn_Wrong_parameter);
        EXPECT_EQ(position_of(v.id), target);
    }
    // Without waiting the move is only under way.
    ASSERT_EQ(kvn_set_valvePosition(kBoxRotary10, 4, 0, 0), kvn_OK);
    EXPECT_TRUE(wait_for([] { return position_of(kBoxRotary10) == 4; }));
}

// A move that uses the direction refuses, at its full width, one that it
// cannot take (256 included: not mode 0), and moves with one it takes; a
// valve that does not use it moves whatever it is.
TEST_F(ValveTtlExportsTest, DirectionIsCheckedAtFullWidthWhereAMoveUsesIt) {
    constexpr int32_t kUnused = -1;
    // The highest direction each valve takes; kUnused: it does not use one.
    const std::map<uint32_t, int32_t> highest_direction = {
        {kBoxRotary10, 2},          {kBoxRotary2, kUnused},
        {kBoxTwoPosition0, kUnused}, {kChainRotaryValve, 255},
        {kChainTwoWayValve, 255},   {kChainElectroValve, kUnused},
        {kChainBypassValve, kUnused}, {kAirflowValve, kUnused},
    };
    for (const Valve& v : kValves) {
        SCOPED_TRACE(v.name);
        const int32_t highest = highest_direction.at(v.id);
        const int32_t target = v.bypass ? 1 : (position_of(v.id) == 0 ? 1 : 0);
        if (highest != kUnused) {
            for (const int32_t refused : {highest + 1, 256, -1, 65536}) {
                EXPECT_EQ(kvn_set_valvePosition(v.id, target, refused, 7), kvn_Wrong_parameter)
                    << refused;
            }
            EXPECT_NE(position_of(v.id), target) << "nothing moved";
        }
        const int32_t taken = highest != kUnused ? highest : 256;
        EXPECT_EQ(kvn_set_valvePosition(v.id, target, taken, v.bypass ? 0 : 7), kvn_OK);
        if (!v.bypass) {  // the loop may close a bypass valve at any time
            EXPECT_TRUE(wait_for([&] { return position_of(v.id) == target; }));
        }
    }
}

// A bypass valve set as a valve stays the regulation loop's: the chain's
// module is sent the opening, then, with no call, the loop's closing.
TEST_F(ValveTtlExportsTest, TheLoopTakesBackABypassValveSetAsAValve) {
    SentFrames frames;
    const std::string opened = frame_text({0xF0, 0x01, 0x02, 0x31}, 8);  // slot 1, sent as 2
    const std::string closed = frame_text({0xF0, 0x01, 0x02, 0x30}, 8);
    const auto first_after = [&](const std::vector<std::string>& sent, const std::string& command,
                                 std::size_t from) {
        for (std::size_t k = from; k < sent.size(); ++k) {
            for (std::size_t at = 0; at + command.size() <= sent[k].size(); at += command.size()) {
                if (sent[k].compare(at, command.size(), command) == 0) {
                    return k;
                }
            }
        }
        return sent.size();
    };
    ASSERT_EQ(kvn_set_valvePosition(kChainBypassValve, 1, 0, 0), kvn_OK);
    EXPECT_TRUE(wait_for([&] {
        const std::vector<std::string> sent = frames.starting_with("");
        const std::size_t open = first_after(sent, opened, 0);
        return open < sent.size() && first_after(sent, closed, open + 1) < sent.size();
    }));
}

// One command per controller: the box sets its usable two-position
// switches, the chain the electro-valves of one module; a pressure controller
// has no such command.
TEST_F(ValveTtlExportsTest, AllValvesOfAControllerInOneCommand) {
    ASSERT_EQ(kvn_set_allValves(kBoxController, 0, 1), kvn_OK);
    EXPECT_TRUE(wait_for(
        [] { return position_of(kBoxTwoPosition0) == 1 && position_of(kBoxTwoPosition1) == 1; }));

    // The simulated chain does not apply this command: its frame shows it,
    // all eight valves of the module in slot 2 (sent as slot 3) on.
    Logging::set_verbosity(5);
    ASSERT_EQ(kvn_set_allValves(kChainController, 2, 1), kvn_OK);
    const std::string all_on = " 81 03 03 00 ff ff";
    EXPECT_TRUE(wait_for([&] {
        for (const std::string& text : texts()) {
            if (text.rfind("FRAME_OUT\t", 0) == 0 &&
                text.compare(text.rfind('\t') + 1, all_on.size(), all_on) == 0) {
                return true;
            }
        }
        return false;
    }));
    Logging::set_verbosity(4);
    texts();
    EXPECT_EQ(kvn_set_allValves(kControllerOfPressure, 0, 1), kvn_Wrong_command);
    EXPECT_EQ(texts().back(), "API_ERROR\tWrong_command: Unavailable functionality");
    EXPECT_EQ(kvn_set_allValves(kBoxController, 0, 2), kvn_Wrong_parameter);
}

// Of the box simulator's configuration words, a rotary switch in error
// (kind 2) and two-position switches present but unusable (kinds 1 and 3)
// give no channel.
TEST_F(SimulatedSetTest, BoxSwitchesInErrorOrUnusableGiveNoChannel) {
    constexpr uint16_t kSerial = 0x0A08;
    const std::vector<int32_t> words = {0x101, 0x102, 0x103, 0,  // rotary switches A to D
                                        0x101, 0x102, 0x103, 0x202};
    ASSERT_EQ(kvn_create_simulated_instr(kvn_INSTR_QVS, kSerial, 0, words.data(),
                                         static_cast<int32_t>(words.size())),
              kvn_OK);
    ASSERT_EQ(kvn_init(), kvn_OK);
    kvn_CHANNEL_INFO info[kvn_MAX_LIST_ENTRIES] = {};
    ::kvn_VALVE_TYPE types[kvn_MAX_LIST_ENTRIES] = {};
    ASSERT_EQ(kvn_get_valveChannelsInfo(info, types), kvn_OK);
    std::map<uint32_t, int32_t> listed;  // position -> type
    for (std::size_t k = 0; k < std::size(info); ++k) {
        if (info[k].controllerSerial == kSerial) {
            listed[info[k].position] = types[k];
        }
    }
    EXPECT_EQ(listed, (std::map<uint32_t, int32_t>{{1, kvn_VALVE_TWO_POSITION},
                                                   {3, kvn_VALVE_TWO_POSITION},
                                                   {16, kvn_VALVE_ROTARY},
                                                   {18, kvn_VALVE_ROTARY}}));
}

// Unplugged, the box answers 1 to the command that sets all its switches,
// which no operation records, as it does to every call that records.
TEST_F(ValveTtlExportsTest, AnUnpluggedBoxAnswersOneToTheCommandOfAllItsSwitches) {
    ASSERT_EQ(kvn_set_allValves(kBoxController, 0, 1), kvn_OK);
    ASSERT_EQ(kvn_remove_simulated_instr(kvn_INSTR_QVS, kBoxSerial), kvn_OK);
    ::kvn_POWER power = kvn_POWER_ON;
    ASSERT_TRUE(wait_for([&] { return kvn_get_power(kBoxController, &power) == kvn_USB_error; }));
    texts();
    EXPECT_EQ(kvn_set_allValves(kBoxController, 0, 0), kvn_USB_error);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "API_CALL\tkvn_set_allValves(" + std::to_string(kBoxController) +
                               ", 0, 0)",
                           "API_ERROR\tUSB_error: USB connection not initialized or closed"}));
}

// A lost instrument is never a missing dependency (15), whichever call
// meets it, recorded or not: every call that takes an index, on every
// channel and controller of every family, once all are unplugged.
TEST_F(ValveTtlExportsTest, NoCallOnLostInstrumentsAnswersFifteen) {
    register_board();
    register_inline_sensor();
    ASSERT_EQ(kvn_init(), kvn_OK);
    uint8_t counts[4] = {};
    ASSERT_EQ(kvn_get_pressureChannelCount(&counts[0]), kvn_OK);
    ASSERT_EQ(kvn_get_sensorChannelCount(&counts[1]), kvn_OK);
    ASSERT_EQ(kvn_get_TtlChannelCount(&counts[2]), kvn_OK);
    ASSERT_EQ(kvn_get_valveChannelCount(&counts[3]), kvn_OK);
    kvn_CONTROLLER_INFO controllers[255];
    ASSERT_EQ(kvn_get_controllersInfo(controllers), kvn_OK);
    constexpr std::size_t kControllers = 6;
    for (std::size_t c = 0; c < kControllers; ++c) {
        ASSERT_EQ(kvn_remove_simulated_instr(controllers[c].instrumentType, controllers[c].serial),
                  kvn_OK);
    }
    for (std::size_t c = 0; c < kControllers; ++c) {
        ::kvn_POWER state = kvn_POWER_ON;
        ASSERT_TRUE(wait_for([&] {
            return kvn_get_power(static_cast<uint32_t>(c), &state) == kvn_USB_error;
        })) << c;
    }
    Outputs o;
    ::kvn_POWER power = kvn_POWER_ON;
    kvn_CHANNEL_INFO infos[255];
    int32_t types[255];
    kvn_CONTROLLER_INFO records[255];
    ::kvn_INSTRUMENT_TYPE type = kvn_INSTR_NONE;
    uint16_t serial = 0;
    uint8_t byte = 0;
    char detail[256];
    using Call = std::function<uint8_t(uint32_t)>;
    struct Family {
        std::size_t count;
        std::vector<std::pair<const char*, Call>> calls;
    };
    const Family families[] = {
        {1,
         {{"kvn_get_controllersInfo", [&](uint32_t) { return kvn_get_controllersInfo(records); }},
          {"kvn_get_pressureChannelsInfo",
           [&](uint32_t) { return kvn_get_pressureChannelsInfo(infos); }},
          {"kvn_get_sensorChannelsInfo",
           [&](uint32_t) { return kvn_get_sensorChannelsInfo(infos, types); }},
          {"kvn_get_TtlChannelsInfo", [&](uint32_t) { return kvn_get_TtlChannelsInfo(infos); }},
          {"kvn_get_valveChannelsInfo",
           [&](uint32_t) { return kvn_get_valveChannelsInfo(infos, types); }},
          {"kvn_set_sessionPressureUnit",
           [](uint32_t) { return kvn_set_sessionPressureUnit("mbar"); }},
          {"kvn_set_customSensorRegulation",
           [](uint32_t) { return kvn_set_customSensorRegulation(1.0f, 2.0f, 10.0f, 0); }},
          {"kvn_init", [](uint32_t) { return kvn_init(); }}}},
        {kControllers,
         {{"kvn_set_power", [](uint32_t i) { return kvn_set_power(i, kvn_POWER_ON); }},
          {"kvn_get_power", [&](uint32_t i) { return kvn_get_power(i, &power); }},
          {"kvn_set_purge", [](uint32_t i) { return kvn_set_purge(i, 0); }},
          {"kvn_set_digitalOutput", [](uint32_t i) { return kvn_set_digitalOutput(i, 0, 0); }},
          {"kvn_set_allValves", [](uint32_t i) { return kvn_set_allValves(i, 0, 0); }}}},
        {counts[0],
         {{"kvn_set_pressure", [](uint32_t i) { return kvn_set_pressure(i, 10.0f); }},
          {"kvn_get_pressure", [&](uint32_t i) { return kvn_get_pressure(i, &o.first); }},
          {"kvn_get_pressureEx",
           [&](uint32_t i) { return kvn_get_pressureEx(i, &o.first, &o.stamp); }},
          {"kvn_set_pressureUnit", [](uint32_t i) { return kvn_set_pressureUnit(i, "mbar"); }},
          {"kvn_get_pressureUnit", [&](uint32_t i) { return kvn_get_pressureUnit(i, o.text); }},
          {"kvn_calibratePressure", [](uint32_t i) { return kvn_calibratePressure(i); }},
          {"kvn_get_pressureRange",
           [&](uint32_t i) { return kvn_get_pressureRange(i, &o.first, &o.second); }},
          {"kvn_set_pressureLimit",
           [](uint32_t i) { return kvn_set_pressureLimit(i, 0.0f, 500.0f); }},
          {"kvn_set_pressureResponse", [](uint32_t i) { return kvn_set_pressureResponse(i, 1); }},
          {"kvn_set_manual", [](uint32_t i) { return kvn_set_manual(i, 10.0f); }},
          {"kvn_get_inletPressure",
           [&](uint32_t i) { return kvn_get_inletPressure(i, &o.first); }},
          {"kvn_get_pressureStatus",
           [&](uint32_t i) { return kvn_get_pressureStatus(i, &type, &serial, &byte, detail); }},
          {"kvn_set_customSensorRegulation",
           [](uint32_t i) { return kvn_set_customSensorRegulation(1.0f, 2.0f, 10.0f, i); }}}},
        {counts[1],
         {{"kvn_get_sensorValue", [&](uint32_t i) { return kvn_get_sensorValue(i, &o.first); }},
          {"kvn_get_sensorValueEx",
           [&](uint32_t i) { return kvn_get_sensorValueEx(i, &o.first, &o.stamp); }},
          {"kvn_get_sensorTemperature",
           [&](uint32_t i) { return kvn_get_sensorTemperature(i, &o.first); }},
          {"kvn_get_sensorAirBubbleFlag",
           [&](uint32_t i) { return kvn_get_sensorAirBubbleFlag(i, &o.byte); }},
          {"kvn_set_sensorUnit", [](uint32_t i) { return kvn_set_sensorUnit(i, "ul/min"); }},
          {"kvn_get_sensorUnit", [&](uint32_t i) { return kvn_get_sensorUnit(i, o.text); }},
          {"kvn_set_sensorCalibration", [](uint32_t i) { return kvn_set_sensorCalibration(i, 1); }},
          {"kvn_get_sensorCalibration",
           [&](uint32_t i) { return kvn_get_sensorCalibration(i, &o.number); }},
          {"kvn_set_sensorCustomScale",
           [](uint32_t i) { return kvn_set_sensorCustomScale(i, 1.0f, 0.0f, 0.0f); }},
          {"kvn_set_sensorCustomScaleEx",
           [](uint32_t i) { return kvn_set_sensorCustomScaleEx(i, 1.0f, 0.0f, 0.0f, 50.0f); }},
          {"kvn_get_sensorRange",
           [&](uint32_t i) { return kvn_get_sensorRange(i, &o.first, &o.second); }},
          {"kvn_get_differentialPressureRange",
           [&](uint32_t i) { return kvn_get_differentialPressureRange(i, &o.first, &o.second); }},
          {"kvn_get_differentialPressure",
           [&](uint32_t i) { return kvn_get_differentialPressure(i, &o.first); }},
          {"kvn_get_absolutePressureRange",
           [&](uint32_t i) { return kvn_get_absolutePressureRange(i, &o.first, &o.second); }},
          {"kvn_get_absolutePressure",
           [&](uint32_t i) { return kvn_get_absolutePressure(i, &o.first); }},
          {"kvn_get_sensorBypassValve",
           [&](uint32_t i) { return kvn_get_sensorBypassValve(i, &o.byte); }},
          {"kvn_set_sensorBypassValve", [](uint32_t i) { return kvn_set_sensorBypassValve(i, 1); }},
          {"kvn_set_sensorRegulation",
           [](uint32_t i) { return kvn_set_sensorRegulation(i, 0, 1.0f); }},
          {"kvn_set_sensorRegulationResponse",
           [](uint32_t i) { return kvn_set_sensorRegulationResponse(i, 3); }},
          {"kvn_get_sensorStatus",
           [&](uint32_t i) { return kvn_get_sensorStatus(i, &type, &serial, &byte, detail); }}}},
        {counts[2],
         {{"kvn_set_TtlMode", [](uint32_t i) { return kvn_set_TtlMode(i, kvn_TTL_OUTPUT_2); }},
          {"kvn_read_Ttl", [&](uint32_t i) { return kvn_read_Ttl(i, &o.state); }},
          {"kvn_trigger_Ttl", [](uint32_t i) { return kvn_trigger_Ttl(i); }}}},
        {counts[3],
         {{"kvn_get_valvePosition", [&](uint32_t i) { return kvn_get_valvePosition(i, &o.number); }},
          {"kvn_set_valvePosition", [](uint32_t i) { return kvn_set_valvePosition(i, 1, 0, 1); }},
          {"kvn_get_valveRange", [&](uint32_t i) { return kvn_get_valveRange(i, &o.number); }}}},
    };
    for (const Family& family : families) {
        for (uint32_t i = 0; i < family.count; ++i) {
            for (const auto& [name, call] : family.calls) {
                EXPECT_NE(call(i), kvn_Dll_dependency_error) << name << "(" << i << ")";
            }
        }
    }
    for (const std::string& text : texts()) {
        EXPECT_EQ(text.find("std::exception"), std::string::npos) << text;
    }
}

// While an unplugged chain comes back, its channels answer 1 as while it
// was away, until its head unit has reported its modules again: a script
// that reads 3 as a wrong index or 5 as a sleeping module would be misled.
TEST_F(ValveTtlExportsTest, AChainThatComesBackAnswersOneUntilItHasReportedItsModules) {
    float value = 0.0f;
    int32_t position = 0;
    const std::pair<const char*, std::function<uint8_t()>> calls[] = {
        {"pressure", [&] { return kvn_get_pressure(kChainPressure, &value); }},
        {"flow", [&] { return kvn_get_sensorValue(kChainFlow, &value); }},
        {"electro-valve", [&] { return kvn_get_valvePosition(kChainElectroValve, &position); }},
        {"rotary valve", [&] { return kvn_get_valvePosition(kChainRotaryValve, &position); }},
        {"two-way valve", [&] { return kvn_get_valvePosition(kChainTwoWayValve, &position); }},
    };
    std::vector<std::string> others;  // every answer but 0 and 1
    // Whether every call answers `wanted`, noting the answers that are
    // neither 0 nor 1.
    const auto all_answer = [&](uint8_t wanted) {
        bool all = true;
        for (const auto& [name, call] : calls) {
            const uint8_t answer = call();
            all = all && answer == wanted;
            if (answer != kvn_OK && answer != kvn_USB_error) {
                others.push_back(std::string(name) + " " + std::to_string(answer));
            }
        }
        return all;
    };
    ASSERT_TRUE(all_answer(kvn_OK));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(kvn_remove_simulated_instr(kvn_INSTR_TESSEL, kChainSerial), kvn_OK);
        ASSERT_TRUE(wait_for([&] { return all_answer(kvn_USB_error); }));
        register_chain();
        EXPECT_TRUE(wait_for([&] { return all_answer(kvn_OK); }));
    }
    EXPECT_TRUE(others.empty()) << testing::PrintToString(others);
}

// A box whose rotary switch reports that it is still moving.
TEST(MovingSwitchTest, ASwitchStillMovingGives16) {
    constexpr uint16_t kSerial = 0x0A07;
    capture_log_in_queue(4);
    qvs::RotaryArray rotary{};
    rotary[0].present = 1;
    rotary[0].type = 1;
    rotary[0].moving = 1;
    rotary[0].position = 3;
    qvs::family().create(kSerial, false, [&] {
        return std::make_shared<QVS_sim>(kSerial, 256, rotary, qvs::TwoSwitchArray{});
    });
    const uint32_t valve = id_of(kvn_INSTR_QVS, kSerial, kValveKind, 16);
    int32_t position = -1;
    EXPECT_EQ(kvn_get_valvePosition(valve, &position), kvn_Processing);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(kvn_set_valvePosition(valve, 5, 0, 1), kvn_Processing);
    int32_t highest = -1;
    EXPECT_EQ(kvn_get_valveRange(valve, &highest), kvn_OK);
    EXPECT_EQ(highest, 9);
    kvn_close();
    remove_all_simulators();
    Logging::set_verbosity(0);
}

// A line reads only in an input mode and triggers only in an output mode;
// modes above 3 are refused and leave the mode as it was.
TEST_F(ValveTtlExportsTest, TtlLinesReadAsInputsAndTriggerAsOutputs) {
    // A new line is an input that has seen no edge: all four bytes are 0.
    uint32_t state = 0xFFFFFFFFu;
    ASSERT_EQ(kvn_read_Ttl(kChainTtl0, &state), kvn_OK);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(kvn_trigger_Ttl(kChainTtl0), kvn_Wrong_command);

    EXPECT_EQ(kvn_set_TtlMode(kChainTtl0, 4), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_TtlMode(kChainTtl0, -1), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_read_Ttl(kChainTtl0, &state), kvn_OK);

    ASSERT_EQ(kvn_set_TtlMode(kChainTtl0, kvn_TTL_OUTPUT_2), kvn_OK);
    EXPECT_EQ(kvn_trigger_Ttl(kChainTtl0), kvn_OK);
    texts();
    state = 0x5A5A5A5Au;
    EXPECT_EQ(kvn_read_Ttl(kChainTtl0, &state), kvn_Wrong_command);
    EXPECT_EQ(state, 0x5A5A5A5Au);
    EXPECT_EQ(texts().back(), "API_ERROR\tWrong_command: TTL channel is in output mode");
    // Each line has its own mode.
    EXPECT_EQ(kvn_read_Ttl(kChainTtl1, &state), kvn_OK);

    ASSERT_EQ(kvn_set_TtlMode(kChainTtl0, kvn_TTL_INPUT_FALLING_EDGE), kvn_OK);
    EXPECT_EQ(kvn_trigger_Ttl(kChainTtl0), kvn_Wrong_command);
    EXPECT_EQ(texts().back(), "API_ERROR\tWrong_command: TTL channel is in input mode");
    EXPECT_EQ(kvn_read_Ttl(kChainTtl0, &state), kvn_OK);
}

}  // namespace
}  // namespace kvn::test
