// The box's switches through the valve factory, on a simulated box behind a
// relay: the relay shows the commands sent, holds them back for the waits
// that must time out, and reports a rotary switch as moving.
#include "model/valve_channels/switch_qvs_v.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "model/valve_channels/valve_channel_factory.h"
#include "protocols/qvs/qvs_frames.h"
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
using Command = std::pair<uint8_t, uint8_t>;

constexpr uint16_t kSerial = 0x1234;
// Rotary A-D: 10, 6 and 2 positions, then an unknown sub-type; two-position
// switches 0 (usable), 1 (present, not usable), 2 (absent), 3 (usable).
const std::vector<int> kBox = {0x101, 0x201, 0x301, 0x401, 0x002, 0x001, 0x000, 0x102};
constexpr uint8_t kA = 16, kB = 17, kC = 18;

class SwitchQvsVTest : public testing::Test {
protected:
    void SetUp() override { box = test::open_relayed_box(kSerial, kBox); }

    std::shared_ptr<ValveChannel_Framework> open(uint8_t index) {
        return make_valve_channel(box.handle, kSerial, index);
    }
    std::vector<Command> sent() { return test::box_commands(*box.relay); }
    bool was_sent(Command command) {
        return wait_for([&] {
            for (const Command& c : sent()) {
                if (c == command) return true;
            }
            return false;
        });
    }

    test::Relayed<QVS_handle> box;
};

TEST_F(SwitchQvsVTest, TypeRangeAndIdentityOfEverySwitch) {
    struct Case {
        uint8_t index;
        kvn_VALVE_TYPE type;  // None: construction fails with 3
        int highest;
    };
    const Case cases[] = {
        {kA, kvn_VALVE_TYPE::Rotary, 9},     {kB, kvn_VALVE_TYPE::Rotary, 5},
        {kC, kvn_VALVE_TYPE::Rotary2, 1},    {19, kvn_VALVE_TYPE::None, 0},
        {0, kvn_VALVE_TYPE::TwoPosition, 1}, {1, kvn_VALVE_TYPE::None, 0},
        {2, kvn_VALVE_TYPE::None, 0},        {3, kvn_VALVE_TYPE::TwoPosition, 1},
        {20, kvn_VALVE_TYPE::None, 0},       {255, kvn_VALVE_TYPE::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.index});
        if (c.type == kvn_VALVE_TYPE::None) {
            EXPECT_EQ(outcome_of([&] { open(c.index); }),
                      plain(kvn_ERROR_CODE::No_module_at_index));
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
                  make_id(kvn_INSTRUMENT_TYPE::QVS, kSerial, ChannelKind::Valve, c.index));
        EXPECT_EQ(valve->get_serial(), kSerial);
        EXPECT_EQ(valve->get_version(), 256);
    }
}

TEST_F(SwitchQvsVTest, PositionsAreSentAndReadBackWithTheRotationModeOfTenAndSixPositionSwitches) {
    struct Move {
        uint8_t index;
        int position;
        int direction;
        Command command;
    };
    const Move moves[] = {
        {0, 1, 0, {0x18, 0x01}},   // two-position switch 0 to 1
        {kA, 7, 2, {0x12, 0x07}},  // mode 2
        {kB, 5, 1, {0x11, 0x15}},  // mode 1
        {kC, 1, 5, {0x10, 0x21}},  // a 2-position switch has mode 0 only
        {0, 0, 0, {0x18, 0x00}},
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

// Checked as full-width integers before they become bytes: 256 is not
// position 0 and direction 257 is not mode 1.
TEST_F(SwitchQvsVTest, PositionsOutsideTheRangeAndDirectionsBeyondAByteAreRefusedWithEight) {
    const auto a = open(kA);
    const auto b = open(kB);
    const std::pair<std::shared_ptr<ValveChannel_Framework>, std::pair<int, int>> refused[] = {
        {b, {6, 0}},   {a, {10, 0}},   {a, {-1, 0}},  {a, {256, 0}},
        {a, {3, 257}}, {a, {3, -255}}, {a, {3, 256}},
    };
    for (const auto& [valve, move] : refused) {
        SCOPED_TRACE(move.first);
        SCOPED_TRACE(move.second);
        ValveChannel_Framework& channel = *valve;
        const std::pair<int, int> command = move;
        EXPECT_EQ(outcome_of([&] { channel.set_ValvePosition(command.first, command.second, false); }),
                  plain(kvn_ERROR_CODE::Wrong_parameter));
        EXPECT_EQ(valve->get_detail(), "Parameter is out of range");
    }
    a->set_ValvePosition(4, 0, true);
    // Only the accepted move went out.
    EXPECT_EQ(sent(), (std::vector<Command>{{0x10, 0x04}}));
}

TEST_F(SwitchQvsVTest, ARotarySwitchAlreadyThereIsNotCommandedAgain) {
    const auto a = open(kA);
    a->set_ValvePosition(6, 0, true);
    a->set_ValvePosition(6, 1, true);
    open(0)->set_ValvePosition(1, 0, true);  // a later command shows what went out
    EXPECT_EQ(sent(), (std::vector<Command>{{0x10, 0x06}, {0x18, 0x01}}));
}

TEST_F(SwitchQvsVTest, AMovingRotarySwitchRefusesReadsAndMovesWithSixteen) {
    const auto a = open(kA);
    box.relay->set_edit([](Bytes& report) { report[9] |= 0x80; });  // A reports moving
    ASSERT_TRUE(wait_for([&] {
        return outcome_of([&] { a->get_ValvePosition(); }).code == kvn_ERROR_CODE::Processing;
    }));
    EXPECT_EQ(a->get_detail(), "Switch is currently changing position");
    // Its position (0) is not even compared while it moves.
    for (const int position : {3, 0}) {
        EXPECT_EQ(outcome_of([&] { a->set_ValvePosition(position, 0, false); }),
                  plain(kvn_ERROR_CODE::Processing));
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(SwitchQvsVTest, ARotaryWaitFreesTheClassMutexWhileItSleepsAndEndsWithSixteen) {
    const auto c = open(kC);
    const auto a = open(kA);
    box.relay->hold();  // the box never gets the command
    test::ValveWaiter wait([&] { c->set_ValvePosition(1, 0, true); });
    ASSERT_TRUE(was_sent({0x10, 0x21}));
    // Other switches of the class are served during the wait (25 checks,
    // about 1.25 s).
    EXPECT_EQ(a->get_ValvePosition(), 0);
    EXPECT_FALSE(wait.done());
    EXPECT_EQ(wait.result(), plain(kvn_ERROR_CODE::Processing));
    EXPECT_EQ(c->get_detail(), "Switch is currently changing position");
    EXPECT_EQ(c->get_ValvePosition(), 0);
}

// The box reports a rotary switch at its target before it has stopped there:
// the wait goes on until it has.
TEST_F(SwitchQvsVTest, ARotaryWaitGoesOnWhileTheSwitchStillMovesAtItsTarget) {
    const auto a = open(kA);
    box.relay->hold();  // the box never moves itself: the edit below reports the move
    test::ValveWaiter wait([&] { a->set_ValvePosition(7, 0, true); });
    ASSERT_TRUE(was_sent({0x10, 0x07}));
    struct Move {
        std::atomic<bool> stopped{false};
        std::atomic<int> moving_reports{0};
    };
    const auto move = std::make_shared<Move>();
    box.relay->set_edit([move](Bytes& report) {
        std::optional<qvs::StatusReport> status = qvs::decode_status_report(report);
        if (!status) return;
        status->rotary[0].position = 7;
        status->rotary[0].moving = move->stopped ? 0 : 1;
        report = qvs::encode_status_report(*status);
        if (!move->stopped) ++move->moving_reports;
    });
    // Reports enough for many checks of the wait (one each 50 ms).
    ASSERT_TRUE(wait_for([&] { return move->moving_reports >= 100; }));
    EXPECT_FALSE(wait.done());
    move->stopped = true;
    EXPECT_EQ(wait.result(), ok());
    EXPECT_EQ(a->get_ValvePosition(), 7);
}

// Each check of a rotary wait is made with the class mutex taken back: while
// another thread holds it, a switch that has arrived does not end the wait.
TEST_F(SwitchQvsVTest, ARotaryWaitChecksOnlyWithTheClassMutexTakenBack) {
    const auto a = open(kA);
    box.relay->hold();
    test::ValveWaiter wait([&] { a->set_ValvePosition(7, 0, true); });
    ASSERT_TRUE(was_sent({0x10, 0x07}));
    {
        std::scoped_lock held(SwitchQVS_V::instanceMutex());  // free while the wait sleeps
        box.relay->release();
        EXPECT_TRUE(wait_for([&] {
            const RotSwitchData r = box.handle->GetDataRotSwitch(0);
            return r.position == 7 && r.moving == 0;
        }));
        std::this_thread::sleep_for(150ms);  // checks the wait would have made
        EXPECT_FALSE(wait.done());
    }
    EXPECT_EQ(wait.result(), ok());
    EXPECT_EQ(a->get_ValvePosition(), 7);
}

// A switch whose refresh fails (absent, in error, unusable or of an unknown
// sub-type now) keeps its type, range and limits.
TEST_F(SwitchQvsVTest, AFailedRefreshChangesNothing) {
    struct Case {
        uint8_t index;
        kvn_VALVE_TYPE type;
        int highest;
        void (*spoil)(qvs::StatusReport&);
    };
    const Case cases[] = {
        {kA, kvn_VALVE_TYPE::Rotary, 9, [](qvs::StatusReport& s) { s.rotary[0].type = 5; }},
        {kB, kvn_VALVE_TYPE::Rotary, 5, [](qvs::StatusReport& s) { s.rotary[1].error = 1; }},
        {kC, kvn_VALVE_TYPE::Rotary2, 1, [](qvs::StatusReport& s) { s.rotary[2].present = 0; }},
        {0, kvn_VALVE_TYPE::TwoPosition, 1,
         [](qvs::StatusReport& s) { s.two_switch[0].usable = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.index});
        const auto valve = open(c.index);
        const auto spoil = c.spoil;
        box.relay->set_edit([spoil](Bytes& report) {
            if (std::optional<qvs::StatusReport> status = qvs::decode_status_report(report)) {
                spoil(*status);
                report = qvs::encode_status_report(*status);
            }
        });
        EXPECT_TRUE(wait_for([&] {
            return outcome_of([&] { valve->update_valve_type(); }) ==
                   plain(kvn_ERROR_CODE::No_module_at_index);
        }));
        EXPECT_EQ(valve->get_ValveType(), c.type);
        EXPECT_EQ(valve->get_rangeMin(), 0.0);
        EXPECT_EQ(valve->get_rangeMax(), c.highest);
        EXPECT_EQ(valve->get_limitMin(), 0.0);
        EXPECT_EQ(valve->get_limitMax(), c.highest);
        box.relay->set_edit({});
    }
}

TEST_F(SwitchQvsVTest, ATenPositionSwitchIsAwaitedLongerThanATwoPositionOne) {
    const auto a = open(kA);
    box.relay->hold();
    test::ValveWaiter wait([&] { a->set_ValvePosition(7, 0, true); });
    ASSERT_TRUE(was_sent({0x10, 0x07}));
    std::this_thread::sleep_for(2s);  // beyond the 2-position switch's wait
    EXPECT_FALSE(wait.done());
    box.relay->release();
    EXPECT_EQ(wait.result(), ok());
    EXPECT_EQ(a->get_ValvePosition(), 7);
}

// Kept as the box has always done it: the wait makes its ten checks (about
// 500 ms) with the class mutex held throughout, and gives up quietly.
TEST_F(SwitchQvsVTest, ATwoPositionWaitHoldsTheClassMutexAndEndsWithoutAnError) {
    const auto s = open(0);
    box.relay->hold();  // the box never reports the new state
    std::chrono::steady_clock::duration lasted{};
    test::ValveWaiter wait([&] {
        const auto start = std::chrono::steady_clock::now();
        s->set_ValvePosition(1, 0, true);
        lasted = std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE(was_sent({0x18, 0x01}));
    // The mutex comes free only once the wait no longer needs it: taking it
    // then does not hold the wait up.
    std::unique_lock mutex(SwitchQVS_V::instanceMutex(), std::defer_lock);
    EXPECT_TRUE(wait_for([&] { return mutex.try_lock(); }));
    EXPECT_TRUE(wait_for([&] { return wait.done(); })) << "the wait let the mutex go";
    if (mutex.owns_lock()) {
        mutex.unlock();
    }
    EXPECT_EQ(wait.result(), ok());
    // One check, or a few, would have ended it within about 50 ms each.
    EXPECT_GE(lasted, 300ms) << "the wait gave up before its ten checks";
    EXPECT_EQ(s->get_errorCode(), kvn_ERROR_CODE::OK);
    EXPECT_EQ(s->get_ValvePosition(), 0);
}

}  // namespace
}  // namespace kvn
