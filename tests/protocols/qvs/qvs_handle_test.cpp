// The handle on a simulated box, through the real device thread.
#include "protocols/qvs/qvs_handle.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "protocols/qvs/qvs_family.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::wait_for;

constexpr uint16_t kSerial = 0x0ABC;

// Turns the outcome of a call into a comparable code, with OK for no exception. Only sdk_error is
// caught; anything else escapes and fails the test.
kvn_ERROR_CODE code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const sdk_error& e) {
        return e.code();
    }
    return kvn_ERROR_CODE::OK;
}

// Each test opens its own simulated box under the same serial, so the box has to be gone before
// the next test creates one.
class QvsHandleTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The handle goes first, so that it is closed before its box is taken away.
        handle_.reset();
        remove_simulated_qvs(kSerial);
    }

    QVS_handle& open(uint16_t version, const std::vector<int>& configs) {
        // The box must exist before the handle is built, because the constructor throws when no
        // box has the serial.
        create_simulated_qvs(kSerial, version, configs);
        handle_ = std::make_unique<QVS_handle>(kSerial);
        return *handle_;
    }

    std::unique_ptr<QVS_handle> handle_;
};

// One switch of each configuration word: rotary A-D, then two-position 0-8.
const std::vector<int> kEveryWord = {0x101, 0x202, 0x003, 0x000, 0x002, 0x102, 0x202,
                                     0x302, 0x001, 0x003, 0x203, 0x000, 0x703};

TEST_F(QvsHandleTest, ReportsEverySwitchOfEveryConfigurationWord) {
    QVS_handle& box = open(0x0123, kEveryWord);
    EXPECT_EQ(box.GetSerial(), kSerial);
    EXPECT_EQ(box.GetVersion(), 0x0123);

    struct Rotary {
        bool connected;
        uint8_t type;
    };
    // Where the high byte of a configuration word is not zero, it is the type: 0x101 is a
    // connected switch of type 1, and 0x202 a rotary switch of type 2 that does not count as
    // connected. 0x003 has no high byte and still shows type 3.
    const Rotary rotary[] = {{true, 1}, {false, 2}, {true, 3}, {false, 0}};
    for (uint8_t i = 0; i < 4; ++i) {
        // Widened to int, since a uint8_t would be printed as a character.
        SCOPED_TRACE(int{i});
        EXPECT_EQ(box.IsRotSwitchConnected(i), rotary[i].connected);
        if (rotary[i].connected) {
            EXPECT_EQ(box.GetDataRotSwitch(i).type, rotary[i].type);
        } else {
            EXPECT_EQ(code_of([&] { box.GetDataRotSwitch(i); }),
                      kvn_ERROR_CODE::No_module_at_index);
            EXPECT_EQ(code_of([&] { box.SetRotSwitch(i, 0, 0); }),
                      kvn_ERROR_CODE::No_module_at_index);
        }
    }

    struct Two {
        bool connected;
        uint8_t type;
    };
    // The same word can mean different things for the two kinds: 0x202 is unusable as a rotary
    // switch but connected as a two-position one. The types of unconnected entries are not
    // compared, because reading their data has to fail.
    const Two two[] = {{true, 3},  {true, 1},  {true, 2},  {true, 3},  {false, 1},
                       {false, 3}, {false, 2}, {false, 0}, {false, 7}};
    for (uint8_t k = 0; k < 16; ++k) {
        SCOPED_TRACE(int{k});
        // The table has nine entries; testing k < 9 first keeps switches 9-15 from reading past
        // it, and they must be unconnected.
        const bool connected = k < 9 && two[k].connected;
        EXPECT_EQ(box.IsTwoSwitchConnected(k), connected);
        if (connected) {
            EXPECT_EQ(box.GetDataTwoSwitch(k).type, two[k].type);
        } else {
            EXPECT_EQ(code_of([&] { box.GetDataTwoSwitch(k); }),
                      kvn_ERROR_CODE::No_module_at_index);
            EXPECT_EQ(code_of([&] { box.SetTwoSwitch(k, 1); }),
                      kvn_ERROR_CODE::No_module_at_index);
        }
    }
    // An index past the last switch is answered with false, not an exception, while reading its
    // data fails as for an absent switch.
    EXPECT_FALSE(box.IsRotSwitchConnected(4));
    EXPECT_FALSE(box.IsTwoSwitchConnected(16));
    EXPECT_EQ(code_of([&] { box.GetDataRotSwitch(4); }), kvn_ERROR_CODE::No_module_at_index);
    EXPECT_EQ(code_of([&] { box.GetDataTwoSwitch(16); }), kvn_ERROR_CODE::No_module_at_index);
}

// The setters only hand the command over; the device thread delivers it and the new state comes
// back in a later status report. Each result is therefore polled for instead of read right after
// the call.
TEST_F(QvsHandleTest, MovesSingleSwitchesAndAllAtOnce) {
    // Rotary switches of types 1, 2, 3, 1 and six usable two-position ones.
    QVS_handle& box = open(256, QVS_sim::default_configuration(0x4600));

    box.SetTwoSwitch(0, 1);
    box.SetTwoSwitch(4, 1);
    box.SetRotSwitch(0, 9, 2);
    box.SetRotSwitch(1, 5, 1);
    box.SetRotSwitch(2, 1, 0);
    EXPECT_TRUE(wait_for([&] {
        return box.GetDataTwoSwitch(0).state == 1 && box.GetDataTwoSwitch(4).state == 1 &&
               box.GetDataRotSwitch(0).position == 9 && box.GetDataRotSwitch(1).position == 5 &&
               box.GetDataRotSwitch(2).position == 1;
    }));
    // Checked after the wait, when the commanded switches have moved, so a command that strayed to
    // another switch would show.
    EXPECT_EQ(box.GetDataTwoSwitch(1).state, 0);
    EXPECT_EQ(box.GetDataRotSwitch(3).position, 0);
    EXPECT_EQ(box.GetDataRotSwitch(0).moving, 0);

    // Switches 0 and 4 are already at 1; the loop covers the six usable ones.
    box.SetAllTwoSwitch(1);
    EXPECT_TRUE(wait_for([&] {
        for (uint8_t k = 0; k < 6; ++k) {
            if (box.GetDataTwoSwitch(k).state != 1) {
                return false;
            }
        }
        return true;
    }));

    // The types are not consulted here: the 2-position switch C is sent 4 too.
    box.SetAllRotSwitch(4, 0);
    EXPECT_TRUE(wait_for([&] {
        for (uint8_t i = 0; i < 4; ++i) {
            if (box.GetDataRotSwitch(i).position != 4) {
                return false;
            }
        }
        return true;
    }));
}

// The type sets the limits of a single rotary command: type 1 takes positions 0-9, type 2
// positions 0-5, both with modes up to 2, and type 3 takes positions 0-1 with mode 0 only. A type
// without a name is held to positions 0-15 and modes 0-3. The command for all rotary switches uses
// 0-9 and 0-2 whatever the types are.
TEST_F(QvsHandleTest, RefusesValuesTheSwitchDoesNotTake) {
    // Rotary A-D of types 1, 2, 3 and 5 (a type the box does not name), one
    // usable two-position switch 0 and an unusable one 1.
    QVS_handle& box = open(256, {0x101, 0x201, 0x301, 0x501, 0x002, 0x001});
    // The call is stored, not made, so that code_of can run it and catch what it throws.
    struct Case {
        const char* what;
        std::function<void()> call;
        kvn_ERROR_CODE code;
    };
    const auto ok = kvn_ERROR_CODE::OK;
    const auto wrong = kvn_ERROR_CODE::Wrong_parameter;
    const auto missing = kvn_ERROR_CODE::No_module_at_index;
    // The order of the checks shows in the codes. SetTwoSwitch tests its arguments before the
    // switch, so switch 9 with state 2 is a wrong parameter though it is absent too. Index 16 is
    // also a wrong parameter there, while SetRotSwitch reports index 4 as a missing module.
    const Case cases[] = {
        {"10-position 9, mode 2", [&] { box.SetRotSwitch(0, 9, 2); }, ok},
        {"10-position 10", [&] { box.SetRotSwitch(0, 10, 0); }, wrong},
        {"10-position mode 3", [&] { box.SetRotSwitch(0, 0, 3); }, wrong},
        {"6-position 5", [&] { box.SetRotSwitch(1, 5, 2); }, ok},
        {"6-position 6", [&] { box.SetRotSwitch(1, 6, 0); }, wrong},
        {"2-position 1, mode 0", [&] { box.SetRotSwitch(2, 1, 0); }, ok},
        {"2-position 2", [&] { box.SetRotSwitch(2, 2, 0); }, wrong},
        {"2-position mode 1", [&] { box.SetRotSwitch(2, 1, 1); }, wrong},
        {"unnamed type 15, mode 3", [&] { box.SetRotSwitch(3, 15, 3); }, ok},
        {"unnamed type 16", [&] { box.SetRotSwitch(3, 16, 0); }, wrong},
        {"unnamed type mode 4", [&] { box.SetRotSwitch(3, 0, 4); }, wrong},
        {"rotary switch 4", [&] { box.SetRotSwitch(4, 0, 0); }, missing},
        {"two-position state 2", [&] { box.SetTwoSwitch(0, 2); }, wrong},
        {"two-position switch 16", [&] { box.SetTwoSwitch(16, 0); }, wrong},
        {"bad state before absence", [&] { box.SetTwoSwitch(9, 2); }, wrong},
        {"unusable two-position", [&] { box.SetTwoSwitch(1, 0); }, missing},
        {"all rotary 10", [&] { box.SetAllRotSwitch(10, 0); }, wrong},
        {"all rotary mode 3", [&] { box.SetAllRotSwitch(9, 3); }, wrong},
        {"all rotary 9, mode 2", [&] { box.SetAllRotSwitch(9, 2); }, ok},
        {"all two-position 2", [&] { box.SetAllTwoSwitch(2); }, wrong},
        {"all two-position 0", [&] { box.SetAllTwoSwitch(0); }, ok},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code_of(c.call), c.code) << c.what;
    }
}

// The command reports the handle wrote, in order, as the frame log shows them.
std::vector<std::string> frames_out() {
    std::vector<std::string> frames;
    // Reading the log uses it up: lines without the tag are dropped, and a second call would
    // return only newer frames.
    while (auto line = Logging::get_next_log()) {
        const auto tag = line->find("FRAME_OUT\t");
        if (tag != std::string::npos) {
            // The bytes are the text after the last tab, each written as a space and two hex
            // digits.
            frames.push_back(line->substr(line->rfind('\t') + 1));
        }
    }
    return frames;
}

std::string hex_report(const std::string& leading) {
    std::string text = leading;
    // Three characters stand for one byte, so a full report is 192 characters; \" 18 31\" is 2
    // bytes and gets 62 times \" 00\".
    while (text.size() < 64 * 3) {
        text += " 00";
    }
    return text;
}

TEST_F(QvsHandleTest, SingleCommandsGoOutInTheReplyToAStatusReport) {
    // Logging is set up before the box is opened, so that no frame can leave unrecorded.
    Logging::set_output_mode(false, false, true);
    Logging::set_verbosity(5);
    QVS_handle& box = open(256, QVS_sim::default_configuration(0x4600));

    // Queued in this order, the two-position command goes out alone, whatever
    // status report comes between the calls; the rotary one goes out later.
    box.SetTwoSwitch(3, 1);
    box.SetRotSwitch(0, 7, 1);
    // The rotary command leaves last, so once its position has arrived both frames have been
    // written.
    EXPECT_TRUE(wait_for([&] { return box.GetDataRotSwitch(0).position == 7; }));
    // Turned down before the log is read, as the device thread is still running while frames_out
    // empties it.
    Logging::set_verbosity(0);

    // 0x18, 0x31 sets two-position switch 3 to state 1; 0x11, 0x07 sends rotary switch 0 to
    // position 7 in mode 1.
    const std::vector<std::string> expected = {hex_report(" 18 31"), hex_report(" 11 07")};
    EXPECT_EQ(frames_out(), expected);
}

// One handle lives through the whole test: it loses its box, refuses data and commands, and later
// picks up the new box without being reopened.
TEST_F(QvsHandleTest, RemovalDisconnectsAndRecreationReconnects) {
    QVS_handle& box = open(256, {0x101, 0, 0, 0, 0x002});
    box.SetTwoSwitch(0, 1);
    ASSERT_TRUE(wait_for([&] { return box.GetDataTwoSwitch(0).state == 1; }));

    EXPECT_EQ(remove_simulated_qvs(kSerial), 1u);
    // The device thread notices the removal on its own time, so the calls below may only be
    // checked once the handle reports the loss.
    ASSERT_TRUE(wait_for([&] { return !box.get_is_connected(); }));
    EXPECT_THROW(box.GetDataTwoSwitch(0), connection_lost_error);
    EXPECT_THROW(box.GetDataRotSwitch(0), connection_lost_error);
    EXPECT_THROW(box.SetTwoSwitch(0, 0), connection_lost_error);
    EXPECT_THROW(box.SetAllRotSwitch(0, 0), connection_lost_error);
    // The last known state is kept and still answered without a connection test.
    EXPECT_TRUE(box.IsTwoSwitchConnected(0));
    EXPECT_EQ(box.GetSerial(), kSerial);

    // A new box under the same serial, with another version and layout.
    create_simulated_qvs(kSerial, 0x0300, {0, 0x203, 0, 0, 0x001, 0x002});
    // The version is part of the condition so that the checks below see the new box's state; the
    // old box had version 256.
    ASSERT_TRUE(wait_for([&] { return box.get_is_connected() && box.GetVersion() == 0x0300; }));
    // Switch 0 was usable in the old box and is not in the new one, so nothing of the old layout
    // may survive the reconnection.
    EXPECT_FALSE(box.IsTwoSwitchConnected(0));
    EXPECT_TRUE(box.IsTwoSwitchConnected(1));
    EXPECT_FALSE(box.IsRotSwitchConnected(0));
    EXPECT_EQ(box.GetDataRotSwitch(1).type, 2);
    box.SetTwoSwitch(1, 1);
    EXPECT_TRUE(wait_for([&] { return box.GetDataTwoSwitch(1).state == 1; }));
}

// Forgetting the simulators takes them out of detection but, unlike remove_simulated_qvs, does not
// disconnect a handle that is already open.
TEST_F(QvsHandleTest, ForgettingEverySimulatorKeepsOpenBoxesWorking) {
    QVS_handle& box = open(256, {0, 0, 0, 0, 0x002});
    remove_all_simulated_qvs();
    EXPECT_TRUE(QVS_handle::Detect().empty());
    box.SetTwoSwitch(0, 1);
    EXPECT_TRUE(wait_for([&] { return box.GetDataTwoSwitch(0).state == 1; }));
    EXPECT_TRUE(box.get_is_connected());
}

// Another box is present, so the failure comes from the serial that does not match and not from an
// empty list. There is no fixture here, so the test removes its box itself.
TEST(QvsHandleOpen, UnknownSerialFailsToConnect) {
    create_simulated_qvs(0x0111);
    EXPECT_THROW(QVS_handle(0x0112), connection_failed_error);
    EXPECT_EQ(remove_simulated_qvs(0x0111), 1u);
}

}  // namespace
}  // namespace kvn
