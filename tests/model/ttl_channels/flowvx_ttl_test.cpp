// The TTL lines of the chain's head unit through their channels, on the
// chain simulator: the factory, modes with their refusals, edges read once,
// pulses, and a lost chain. The simulator ignores TTL commands and keeps its
// lines low, so commands are checked as frames and edges arrive as status
// reports handed to the handle.
#include "model/ttl_channels/flowvx_ttl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "model/ttl_channels/ttl_channel_factory.h"
#include "protocols/tessel/tessel_test_reports.h"
#include "support/instrument_sims.h"
#include "support/lock_kinds.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::expect_recorded;
using test::failure_of;
using testing::ElementsAre;
using testing::IsEmpty;

// Checks the TTL channels from both sides of one shared chain handle. Each test opens its own
// serial, which gives the fixture a handle and two channels, and works on the channels through
// their base class. What a channel sends is read back from the frame recorder, where text starting
// " a1" is a mode command and " a2" a pulse. What the head unit would report is put in by handing
// a status frame to the handle's parser. Sending and disconnecting are waited for before they are
// checked, because their effect need not be visible when the call returns.
constexpr uint8_t kHeadOn = 0x80;  // status flags: head unit on, both lines low

class FlowVxTtlTest : public testing::Test {
protected:
    // The channels go first, then the fixture's handle, and the simulators last, so that no
    // fixture object still uses a chain whose simulator is gone.
    void TearDown() override {
        lines[0].reset();
        lines[1].reset();
        handle.reset();
        test::remove_all_simulators();
    }

    // Both channels are built on the same handle, so one status report reaches both and the
    // commands of both land in the same recorder.
    void open(uint16_t serial) {
        handle = test::open_chain(serial, {});
        for (uint8_t i = 0; i < 2; ++i) {
            lines[i] = make_ttl_channel(handle, serial, i);
        }
    }

    // The head unit reports that line's level.
    void report_line(uint8_t line, bool high) {
        const auto bit = static_cast<uint8_t>(high ? 1u << line : 0u);
        handle->parse_frame(test::tessel::status(0, static_cast<uint8_t>(kHeadOn | bit), {}));
    }

    static std::string mode_frame(uint8_t line, uint8_t mode) {
        return test::frame_text({0xA1, line, mode}, 64);
    }

    // Declared first, so the recorder exists before any chain is opened and is destroyed after the
    // handle and channels.
    test::SentFrames frames;
    std::shared_ptr<Tessel_handle> handle;
    std::shared_ptr<TtlChannel_Framework> lines[2];
};

TEST_F(FlowVxTtlTest, FactoryBuildsBothLinesOfTheRegularChainOnly) {
    open(0x0C01);
    for (uint8_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(static_cast<int>(i));
        TtlChannel_Framework& line = *lines[i];
        EXPECT_NE(dynamic_cast<FlowVX_Ttl*>(&line), nullptr);
        EXPECT_EQ(line.type, kvn_INSTRUMENT_TYPE::Tessel);
        EXPECT_EQ(line.id, 0x40C01600u + i);
        EXPECT_EQ(line.Get_Index(), i);
        EXPECT_EQ(line.Get_MasterSN(), 0x0C01);
        EXPECT_EQ(line.get_TtlMode(), kvn_TTL_MODE::InputRisingEdge);
        EXPECT_EQ(line.get_version(), 0);
        EXPECT_EQ(line.get_serial(), 0);
    }
    EXPECT_THAT(frames.starting_with(" a1"), IsEmpty()) << "building sends nothing";

    const auto oem = test::open_chain(0x0C02, {}, true);
    create_simulated_qoz(842, 0, {}, false);
    const std::shared_ptr<Handle_Framework> others[] = {
        oem, std::make_shared<QOZ_handle>(842, false), nullptr};
    for (const auto& other : others) {
        // Compared with the count just before the call, since the array itself holds a copy of the
        // first handle. For the null entry the count is 0 before and after.
        const long owners = other.use_count();
        EXPECT_EQ(failure_of([&] { make_ttl_channel(other, 0x0C02, 0); }).code,
                  kvn_ERROR_CODE::Failed_init_all_instr);
        EXPECT_EQ(other.use_count(), owners) << "nothing may keep the handle";
    }
}

TEST_F(FlowVxTtlTest, ModesAreCheckedAtFullWidthAndKeptOnlyWhenSent) {
    open(0x0C03);
    TtlChannel_Framework& line = *lines[1];
    struct Case {
        // A plain integer, so that the table can hold values outside the enumeration; the cast
        // comes just before the call.
        int32_t mode;
        kvn_TTL_MODE kept;
    };
    // The order matters: a refused value must leave the mode of the last accepted row. After 2 is
    // accepted, 4 and 256 still read back as Output2, until 3 replaces it.
    const Case cases[] = {
        {2, kvn_TTL_MODE::Output2},
        {4, kvn_TTL_MODE::Output2},
        {256, kvn_TTL_MODE::Output2},  // its low byte would be mode 0
        {3, kvn_TTL_MODE::Output3},
        {-1, kvn_TTL_MODE::Output3},
        {1, kvn_TTL_MODE::InputFallingEdge},
        {std::numeric_limits<int32_t>::min(), kvn_TTL_MODE::InputFallingEdge},
        {0, kvn_TTL_MODE::InputRisingEdge},
        {std::numeric_limits<int32_t>::max(), kvn_TTL_MODE::InputRisingEdge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto mode = static_cast<kvn_TTL_MODE>(c.mode);
        if (c.mode >= 0 && c.mode < 4) {
            line.set_TtlMode(mode);
            // A success must read as OK even after refusals, as when 3 follows 4 and 256.
            EXPECT_EQ(line.get_errorCode(), kvn_ERROR_CODE::OK);
        } else {
            expect_recorded(
                line, [&] { line.set_TtlMode(mode); }, kvn_ERROR_CODE::Wrong_parameter,
                "Wrong parsed parameter");
        }
        EXPECT_EQ(line.get_TtlMode(), c.kept);
    }
    EXPECT_EQ(lines[0]->get_TtlMode(), kvn_TTL_MODE::InputRisingEdge) << "the other line";
    // Four of the nine values are valid, 2, 3, 1 and 0 in that order. A frame sent for a refused
    // value between them would break the exact sequence below.
    ASSERT_TRUE(frames.wait_for_count(" a1", 4));
    EXPECT_THAT(frames.starting_with(" a1"), ElementsAre(mode_frame(1, 2), mode_frame(1, 3),
                                                         mode_frame(1, 1), mode_frame(1, 0)));
}

TEST_F(FlowVxTtlTest, InputsAreReadAndOutputsTriggered) {
    open(0x0C04);
    TtlChannel_Framework& line = *lines[0];
    const char* input = "TTL channel is in input mode";
    const char* output = "TTL channel is in output mode";
    // A new line is an input.
    EXPECT_FALSE(line.read_Ttl());
    expect_recorded(
        line, [&] { line.trigger_Ttl(); }, kvn_ERROR_CODE::Wrong_command, input);
    // The refusal to pulse must hold for both input modes, not just for the one a new line starts
    // in.
    line.set_TtlMode(kvn_TTL_MODE::InputFallingEdge);
    expect_recorded(
        line, [&] { line.trigger_Ttl(); }, kvn_ERROR_CODE::Wrong_command, input);
    line.set_TtlMode(kvn_TTL_MODE::Output2);
    expect_recorded(
        line, [&] { line.read_Ttl(); }, kvn_ERROR_CODE::Wrong_command, output);
    line.trigger_Ttl();
    line.set_TtlMode(kvn_TTL_MODE::Output3);
    expect_recorded(
        line, [&] { line.read_Ttl(); }, kvn_ERROR_CODE::Wrong_command, output);
    line.trigger_Ttl();
    // A pulse from the second line shows that the frame carries the line's index.
    lines[1]->set_TtlMode(kvn_TTL_MODE::Output3);
    lines[1]->trigger_Ttl();
    ASSERT_TRUE(frames.wait_for_count(" a2", 3));
    const std::string pulse0 = test::frame_text({0xA2, 0x00}, 64);
    EXPECT_THAT(frames.starting_with(" a2"),
                ElementsAre(pulse0, pulse0, test::frame_text({0xA2, 0x01}, 64)));
}

TEST_F(FlowVxTtlTest, AnEdgeIsReadOnceAndOnlyOnItsLine) {
    open(0x0C05);
    struct Case {
        uint8_t line;
        kvn_TTL_MODE mode;
        bool rising;
    };
    const Case cases[] = {
        {0, kvn_TTL_MODE::InputRisingEdge, true},
        {1, kvn_TTL_MODE::InputRisingEdge, true},
        {0, kvn_TTL_MODE::InputFallingEdge, false},
        {1, kvn_TTL_MODE::InputFallingEdge, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << int(c.line) << " mode " << int(c.mode));
        TtlChannel_Framework& line = *lines[c.line];
        TtlChannel_Framework& other = *lines[1 - c.line];
        line.set_TtlMode(c.mode);
        // The other line must wait for rising edges here. Each report shows it low, so it may fall
        // from the level an earlier case left, but it cannot rise; in falling-edge mode such a
        // drop could count as an edge.
        other.set_TtlMode(kvn_TTL_MODE::InputRisingEdge);
        EXPECT_FALSE(line.read_Ttl()) << "no edge yet";
        // Low then high for a rising edge, high then low for a falling one.
        report_line(c.line, !c.rising);
        report_line(c.line, c.rising);
        EXPECT_TRUE(line.read_Ttl());
        EXPECT_FALSE(line.read_Ttl()) << "an edge is reported once";
        EXPECT_FALSE(other.read_Ttl());
    }
}

TEST_F(FlowVxTtlTest, ALostChainIsRecordedAndKeepsTheMode) {
    open(0x0C06);
    TtlChannel_Framework& line = *lines[0];
    remove_simulated_tessel(0x0C06, false);
    // The loss is noticed some time after the simulator is removed. Without this wait the mode
    // command could still go out and succeed.
    ASSERT_TRUE(test::wait_for([&] { return !handle->get_is_connected(); }));
    const std::string lost = "USB connection not initialized or closed";
    expect_recorded(
        line, [&] { line.set_TtlMode(kvn_TTL_MODE::Output2); }, kvn_ERROR_CODE::USB_error, lost);
    // The mode is kept only once its command is sent, so the failed change to Output2 leaves the
    // starting mode, which can still be read without a connection.
    EXPECT_EQ(line.get_TtlMode(), kvn_TTL_MODE::InputRisingEdge);
    expect_recorded(
        line, [&] { line.read_Ttl(); }, kvn_ERROR_CODE::USB_error, lost);
}

TEST_F(FlowVxTtlTest, EveryOperationButTheIndexTakesTheClassMutex) {
    open(0x0C07);
    using Case = test::LockCase<TtlChannel_Framework>;
    // Only locking is judged here: the lambdas drop the results, so a call that the line's mode
    // refuses still serves. Get_Index is the one listed call expected to run without the mutex.
    test::expect_lock_kinds<TtlChannel_Framework>(
        *lines[0], test::with_error_getters<TtlChannel_Framework>({
                       Case{"set_TtlMode", [](auto& l) { l.set_TtlMode(kvn_TTL_MODE::Output2); },
                            test::kLocks},
                       Case{"read_Ttl", [](auto& l) { l.read_Ttl(); }, test::kLocks},
                       Case{"get_TtlMode", [](auto& l) { l.get_TtlMode(); }, test::kLocks},
                       Case{"trigger_Ttl", [](auto& l) { l.trigger_Ttl(); }, test::kLocks},
                       Case{"Get_Index", [](auto& l) { l.Get_Index(); }, test::kFree},
                   }));
}

}  // namespace
}  // namespace kvn
