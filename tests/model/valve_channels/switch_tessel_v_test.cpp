// The chain's valves through the valve factory, on a simulated chain behind
// a relay: bypass valves of pressure modules, electro-valves and the valves
// of a valve module.
#include "model/valve_channels/switch_tessel_v.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/valve_channels/valve_channel_factory.h"
#include "protocols/tessel/tessel_test_reports.h"
#include "support/outcome.h"
#include "support/relayed_instruments.h"
#include "support/wait_for.h"
#include "valve_waiter.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::ok;
using test::outcome_of;
using test::plain;
using test::wait_for;
using SubCommand = std::vector<uint8_t>;

constexpr uint16_t kSerial = 0x2345;
// Slot 0: pressure module with an air-flow sensor (recent firmware reports
// its bypass); 1: electro-valve module; 2: valve module with a two-position
// valve, rotary valves of kinds 1, 2, 3 and 4 and a two-position valve of
// kind 7; 3: pressure module without air-flow sensor, whose bypass is never
// reported.
const std::vector<int> kChain = {
    1, 0x11, 1280, 11, 14,    0,     0,     0,     0,     0,  //
    3, 0x12, 0,    0,  0,     0,     0,     0,     0,     0,  //
    4, 0x13, 0,    2,  0x001, 0x201, 0x003, 0x401, 0x702, 0,  //
    1, 0x14, 516,  4,  0,     0,     0,     0,     0,     0,  //
};
constexpr uint8_t kBypass = 0x00, kElectroValve = 0x0B, kTwoWay = 0x10, kRotary10 = 0x11,
                  kRotary6 = 0x12, kSilentBypass = 0x18;

uint8_t slot_of(uint8_t index) { return index >> 3; }

class SwitchTesselVTest : public testing::Test {
protected:
    void SetUp() override { chain = test::open_relayed_chain(kSerial, kChain); }

    std::shared_ptr<ValveChannel_Framework> open(uint8_t index) {
        return make_valve_channel(chain.handle, kSerial, index);
    }
    std::vector<SubCommand> sent(const SubCommand& prefix) {
        return test::chain_sub_commands(*chain.relay, prefix);
    }
    bool was_sent(const SubCommand& prefix) {
        return wait_for([&] { return !sent(prefix).empty(); });
    }

    test::Relayed<Tessel_handle> chain;
};

TEST_F(SwitchTesselVTest, TypeRangeAndIdentityOfEveryKindOfValve) {
    struct Case {
        uint8_t index;
        kvn_VALVE_TYPE type;
        int highest;
        kvn_ERROR_CODE refused;  // when construction fails
    };
    constexpr auto kNone = kvn_VALVE_TYPE::None;
    const Case cases[] = {
        {kBypass, kvn_VALVE_TYPE::Bypass, 1, {}},
        {0x08, kvn_VALVE_TYPE::ElectroValve, 1, {}},
        {0x0F, kvn_VALVE_TYPE::ElectroValve, 1, {}},
        {kTwoWay, kvn_VALVE_TYPE::TwoPosition, 1, {}},
        {kRotary10, kvn_VALVE_TYPE::Rotary, 9, {}},
        {kRotary6, kvn_VALVE_TYPE::Rotary, 5, {}},
        {0x13, kvn_VALVE_TYPE::Rotary2, 1, {}},  // valve 3 of slot 2
        {0x14, kNone, 0, kvn_ERROR_CODE::No_instr_found},
        {0x15, kvn_VALVE_TYPE::TwoPosition, 1, {}},
        {0x16, kNone, 0, kvn_ERROR_CODE::No_module_at_index},  // no valve 6
        {kSilentBypass, kvn_VALVE_TYPE::Bypass, 1, {}},
        {0x20, kNone, 0, kvn_ERROR_CODE::No_module_at_index},  // empty slot
        {0xF8, kNone, 0, kvn_ERROR_CODE::No_module_at_index},  // slot 31
    };
    const uint16_t versions[] = {1280, 257, 258, 516};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.index});
        if (c.type == kNone) {
            EXPECT_EQ(outcome_of([&] { open(c.index); }), plain(c.refused));
            continue;
        }
        const auto valve = open(c.index);
        for (int pass = 0; pass < 2; ++pass) {  // as built, then as refreshed
            EXPECT_EQ(valve->get_ValveType(), c.type);
            EXPECT_EQ(valve->get_rangeMin(), 0.0);
            EXPECT_EQ(valve->get_rangeMax(), c.highest);
            EXPECT_EQ(valve->get_limitMin(), 0.0);
            EXPECT_EQ(valve->get_limitMax(), c.highest);
            valve->update_valve_type();
        }
        EXPECT_EQ(valve->Get_Index(), c.index);
        EXPECT_EQ(valve->id,
                  make_id(kvn_INSTRUMENT_TYPE::Tessel, kSerial, ChannelKind::Valve, c.index));
        EXPECT_EQ(valve->get_serial(), 0x11 + slot_of(c.index));
        EXPECT_EQ(valve->get_version(), versions[slot_of(c.index)]);
    }
}

TEST_F(SwitchTesselVTest, PositionsOfEveryKindAreSentAndReadBack) {
    struct Move {
        uint8_t index;
        int position;
        int direction;
        SubCommand command;
    };
    const Move moves[] = {
        {kBypass, 1, 0, {0xF0, 0x01, 0x01, '1'}},
        {kElectroValve, 1, 0, {0x80, 0x03, 0x02, 0x03, 0x01}},
        {kTwoWay, 1, 0, {0x81, 0x04, 0x03, 0x00, 0x01}},
        {kRotary10, 7, 2, {0x80, 0x04, 0x03, 0x01, 0x07, 0x02}},
        {kRotary6, 5, 255, {0x80, 0x04, 0x03, 0x02, 0x05, 0xFF}},
        {kElectroValve, 0, 0, {0x80, 0x03, 0x02, 0x03, 0x00}},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(int{m.index});
        const auto valve = open(m.index);
        EXPECT_EQ(outcome_of([&] { valve->set_ValvePosition(m.position, m.direction, true); }),
                  ok());
        EXPECT_EQ(valve->get_ValvePosition(), m.position);
        EXPECT_TRUE(was_sent(m.command));
    }
}

// A position is compared with the current one at full width, so 256 is not
// "already at 0"; positions out of range and directions beyond a byte are
// refused before anything is sent.
TEST_F(SwitchTesselVTest, OutOfRangePositionsAndDirectionsBeyondAByteAreRefusedWithEight) {
    const auto rotary = open(kRotary6);
    const std::pair<int, int> refused[] = {{6, 0}, {-1, 0}, {256, 0}, {-256, 0}, {3, 257}, {3, -1}};
    for (const auto& move : refused) {
        SCOPED_TRACE(move.first);
        SCOPED_TRACE(move.second);
        EXPECT_EQ(outcome_of([&] { rotary->set_ValvePosition(move.first, move.second, false); }),
                  plain(kvn_ERROR_CODE::Wrong_parameter));
    }
    EXPECT_EQ(outcome_of([&] { open(kElectroValve)->set_ValvePosition(2, 0, false); }),
              plain(kvn_ERROR_CODE::Wrong_parameter));
    rotary->set_ValvePosition(4, 0, true);
    EXPECT_EQ(sent({0x80, 0x04, 0x03, 0x02}),
              (std::vector<SubCommand>{{0x80, 0x04, 0x03, 0x02, 0x04, 0, 0, 0}}));
    EXPECT_TRUE(sent({0x80, 0x03}).empty());
}

// Kept as the chain has always done it: a valve already at the position is
// neither commanded nor are its arguments tested.
TEST_F(SwitchTesselVTest, AValveAlreadyThereIsNotCommandedAndItsArgumentsAreNotTested) {
    const auto rotary = open(kRotary10);
    rotary->set_ValvePosition(0, 999, true);
    rotary->set_ValvePosition(3, 0, true);  // a later command shows what went out
    EXPECT_EQ(sent({0x80, 0x04, 0x03, 0x01}).size(), 1u);
}

TEST_F(SwitchTesselVTest, AMovingValveRefusesReadsAndNewPositionsWithSixteen) {
    const auto rotary = open(kRotary10);
    chain.relay->set_edit([](Bytes& report) {
        if (report[0] == 0x5A) {
            report[26] |= 0x0F;  // slot 2, valve 1: a position above 9 means moving
        }
    });
    ASSERT_TRUE(wait_for([&] {
        return outcome_of([&] { rotary->get_ValvePosition(); }).code == kvn_ERROR_CODE::Processing;
    }));
    EXPECT_EQ(rotary->get_detail(), "Switch is currently changing position");
    EXPECT_EQ(outcome_of([&] { rotary->set_ValvePosition(3, 0, false); }),
              plain(kvn_ERROR_CODE::Processing));
    EXPECT_TRUE(sent({0x80, 0x04}).empty());
}

TEST_F(SwitchTesselVTest, AValveThatNeverArrivesEndsItsWaitWithSixteenServingOthersMeanwhile) {
    const auto silent = open(kSilentBypass);
    const auto other = open(kTwoWay);
    test::ValveWaiter wait([&] { silent->set_ValvePosition(1, 0, true); });
    ASSERT_TRUE(was_sent({0xF0, 0x01, 0x04, '1'}));
    // 20 checks, about 1 s, with the class mutex free during each sleep.
    EXPECT_EQ(other->get_ValvePosition(), 0);
    EXPECT_FALSE(wait.done());
    EXPECT_EQ(wait.result(), plain(kvn_ERROR_CODE::Processing));
    EXPECT_EQ(silent->get_detail(), "Switch is currently changing position");
}

// Each check of a wait is made with the class mutex taken back: while
// another thread holds it, a valve that has arrived does not end the wait.
TEST_F(SwitchTesselVTest, AWaitChecksOnlyWithTheClassMutexTakenBack) {
    const auto rotary = open(kRotary10);
    chain.relay->hold();
    test::ValveWaiter wait([&] { rotary->set_ValvePosition(7, 0, true); });
    ASSERT_TRUE(was_sent({0x80, 0x04, 0x03, 0x01, 0x07}));
    {
        std::scoped_lock held(SwitchTessel_V::instanceMutex());  // free while the wait sleeps
        chain.relay->release();
        EXPECT_TRUE(wait_for([&] { return chain.handle->GetSwvxData(2, 1).second.position == 7; }));
        std::this_thread::sleep_for(150ms);  // checks the wait would have made
        EXPECT_FALSE(wait.done());
    }
    EXPECT_EQ(wait.result(), ok());
}

// A valve whose module describes itself anew with a valve of a kind no
// channel takes keeps its type, range, limits and the module's version and
// serial.
TEST_F(SwitchTesselVTest, AFailedRefreshChangesNothing) {
    const auto rotary = open(kRotary10);
    std::array<std::array<uint8_t, 2>, 6> valves{};
    valves[1] = {0x04, 0};  // valve 1: a rotary valve of kind 4
    Bytes described = test::tessel::switchvx_info(slot_of(kRotary10), valves, 0x0999);
    described[11] = 0x00;  // another serial too
    described[12] = 0x77;
    chain.handle->parse_frame(described);
    EXPECT_EQ(chain.handle->GetModuleInfo(slot_of(kRotary10)).version, 0x0999);
    EXPECT_EQ(outcome_of([&] { rotary->update_valve_type(); }),
              plain(kvn_ERROR_CODE::No_instr_found));
    EXPECT_EQ(rotary->get_ValveType(), kvn_VALVE_TYPE::Rotary);
    EXPECT_EQ(rotary->get_rangeMin(), 0.0);
    EXPECT_EQ(rotary->get_rangeMax(), 9.0);
    EXPECT_EQ(rotary->get_limitMin(), 0.0);
    EXPECT_EQ(rotary->get_limitMax(), 9.0);
    EXPECT_EQ(rotary->get_version(), 258);
    EXPECT_EQ(rotary->get_serial(), 0x13);
}

TEST_F(SwitchTesselVTest, ARotaryValveOfTenPositionsIsAwaitedLongerThanOtherValves) {
    const auto rotary = open(kRotary10);
    chain.relay->hold();
    test::ValveWaiter wait([&] { rotary->set_ValvePosition(7, 0, true); });
    ASSERT_TRUE(was_sent({0x80, 0x04, 0x03, 0x01, 0x07}));
    std::this_thread::sleep_for(2s);  // beyond the 1 s of the other valves
    EXPECT_FALSE(wait.done());
    chain.relay->release();
    EXPECT_EQ(wait.result(), ok());
    EXPECT_EQ(rotary->get_ValvePosition(), 7);
}

}  // namespace
}  // namespace kvn
