// The handle's decoding and commands, on a scripted board that sends only
// the reports a test gives it.
#include "protocols/snb/snb_handle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "protocols/snb/scripted_board.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using snb::ChannelBlock;

// A present unit in ul/min. The defaults give a flow of -1000 / 1000 = -1.0 and, with temperatures
// in tenths of a degree, 21.0 degrees.
ChannelBlock unit(uint16_t divisor = 1000, int16_t raw = -1000, uint16_t temperature = 210,
                  bool bubble = false) {
    ChannelBlock block;
    block.present = true;
    block.volume_unit = 1;
    block.time_unit = 3;
    block.divisor = divisor;
    block.raw = raw;
    block.temperature = temperature;
    block.air_bubble = bubble;
    return block;
}

// Channels that are not named keep a default block and count as absent, so status({}) is the
// report of a board without units.
Bytes status(std::initializer_list<std::pair<int, ChannelBlock>> units, uint8_t status_byte = 0) {
    snb::StatusReport report;
    report.status_byte = status_byte;
    report.serial = 0x1234;
    report.version = 0x0203;
    for (const auto& [channel, block] : units) {
        report.channels[static_cast<std::size_t>(channel)] = block;
    }
    return snb::encode_status(report);
}

// The setting is fixed at 2, a value that InfoReplyGivesCalibrationSettingAndTheWholeName relies
// on.
Bytes info_reply(uint8_t channel, uint8_t calibration, const std::string& name) {
    snb::ChannelInfo info;
    info.channel = channel;
    info.calibration = calibration;
    info.setting = 2;
    info.name = name;
    return snb::encode_channel_info(info);
}

// Most tests hand reports straight to parse_frame on their own thread, so the effect can be
// checked at once. Waiting is needed only for what passes through the device thread: written
// frames, loss and reconnection.
class SnbHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The constructor waits until the board is ready, so a report must be queued before the
        // handle is opened. One without units leaves no info request to be answered.
        board_->push(status({}));
        handle_ = open(board_);
    }

    // The handle gets its own detection and opening functions, so the real device list plays no
    // part. Reconnection calls the opening function again and receives the same board, with its
    // recorded frames and queued reports.
    static std::unique_ptr<SNB_handle> open(const std::shared_ptr<test::ScriptedBoard>& board) {
        DeviceInfo info;
        info.path = "scripted/snb";
        info.serial_number = L"1234";
        return std::make_unique<SNB_handle>(
            1234, info, [info] { return std::vector<DeviceInfo>{info}; },
            [board](const DeviceInfo&) -> std::shared_ptr<IDevice> {
                // Refusing to open while the loss lasts keeps the handle disconnected until the
                // test calls set_lost(false).
                if (board->lost()) {
                    throw connection_failed_error();
                }
                return board;
            });
    }

    // The frames written so far (without report id), once everything queued
    // before this call has gone out: a marker report is queued behind them.
    std::vector<Bytes> sent() {
        snb::Report marker;
        // Frames equal to the marker are filtered out below, so no test may send a report filled
        // with this byte.
        marker.fill(0xEE);
        handle_->write_USB(marker);
        const Bytes written_marker = [&] {
            Bytes m(marker.begin(), marker.end());
            m.insert(m.begin(), 0x00);
            return m;
        }();
        std::vector<Bytes> frames;
        EXPECT_TRUE(test::wait_for([&] {
            const auto written = board_->written();
            // Markers of earlier calls stay in the board's record, so this call has to wait for
            // one more than markers_ already counts.
            return std::count(written.begin(), written.end(), written_marker) > markers_;
        }));
        ++markers_;
        // The whole record since opening is returned, not just what is new. The sizes that tests
        // compare are therefore running totals.
        for (const Bytes& frame : board_->written()) {
            if (frame != written_marker) {
                EXPECT_EQ(frame.at(0), 0x00);  // report id
                frames.emplace_back(frame.begin() + 1, frame.end());
            }
        }
        return frames;
    }

    std::shared_ptr<test::ScriptedBoard> board_ = std::make_shared<test::ScriptedBoard>();
    std::unique_ptr<SNB_handle> handle_;
    long markers_ = 0;
};

TEST_F(SnbHandleTest, AllAbsentReportMakesAnEmptyBoardReady) {
    EXPECT_TRUE(handle_->get_is_initialized());
    EXPECT_TRUE(handle_->GetChannelNumbers().empty());
    EXPECT_EQ(handle_->GetSerial(), 0x1234);
    EXPECT_EQ(handle_->GetVersion(), 0x0203);
    EXPECT_THROW(handle_->DataRCL(0), missing_channel_error);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SnbHandleTest, EachAppearanceGetsOneInfoRequest) {
    // Three reports show the same two units, yet one request for each goes out: a unit already
    // asked about is not asked again while its answer is pending.
    for (int i = 0; i < 3; ++i) {
        handle_->parse_frame(status({{1, unit()}, {4, unit()}}));
    }
    EXPECT_EQ(sent(), (std::vector<Bytes>{snb::info_request(1), snb::info_request(4)}));
    EXPECT_EQ(handle_->GetChannelNumbers(), (std::vector<uint8_t>{1, 4}));

    handle_->parse_frame(info_reply(1, 0, "KVN_SNB_S_01"));
    handle_->parse_frame(info_reply(4, 0, "KVN_SNB_L_01"));
    EXPECT_EQ(handle_->DataRCL(4).name.substr(0, 12), "KVN_SNB_L_01");

    handle_->parse_frame(status({{1, unit()}, {4, unit()}}));
    // Still the two requests from the start, so a unit whose info has arrived is not asked about
    // again either.
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(SnbHandleTest, UnitCountsAsGoneAfterTwoAbsentReportsInARow) {
    handle_->parse_frame(status({{3, unit(1000, 500, 250)}}));
    handle_->parse_frame(info_reply(3, 1, "KVN_SNB_M_IPA_01"));

    // After one absent report the channel is still listed with its last values, here 500 / 1000 =
    // 0.5. This keeps a single bad report from making a unit vanish.
    handle_->parse_frame(status({}));
    EXPECT_EQ(handle_->GetChannelNumbers(), (std::vector<uint8_t>{3}));
    EXPECT_DOUBLE_EQ(handle_->ReadFlow(3).first, 0.5);

    handle_->parse_frame(status({}));
    EXPECT_TRUE(handle_->GetChannelNumbers().empty());
    EXPECT_THROW(handle_->get_channel(3), missing_channel_error);
    EXPECT_TRUE(handle_->get_is_initialized());  // known absent

    // Back again: a fresh request, and the old identity until it is answered.
    handle_->parse_frame(status({{3, unit()}}));
    // A running total: the first request is from the first appearance, the second from the return.
    EXPECT_EQ(sent(), (std::vector<Bytes>{snb::info_request(3), snb::info_request(3)}));
    const SensorData data = handle_->DataRCL(3);
    EXPECT_EQ(data.calibration, 1);
    EXPECT_EQ(data.name.substr(0, 16), "KVN_SNB_M_IPA_01");
    // The flow is already that of the new report, while calibration and name are still those from
    // before the absence.
    EXPECT_DOUBLE_EQ(handle_->ReadFlow(3).first, -1.0);

    // Missing from a single report: back without a new request.
    handle_->parse_frame(info_reply(3, 1, "KVN_SNB_M_IPA_01"));
    handle_->parse_frame(status({}));
    handle_->parse_frame(status({{3, unit()}}));
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(SnbHandleTest, DecodesFlowTemperatureAndBubble) {
    struct Case {
        ChannelBlock block;
        double flow;
        double temperature;
        bool bubble;
    };
    // Volume index 0 is nanolitres, a factor of 0.001. Indexes 6 and 7 below have a neutral factor
    // of 1.0, so 2500 / 1000 stays 2.5.
    ChannelBlock nanolitres = unit();
    nanolitres.volume_unit = 0;
    ChannelBlock neutral_units = unit(1000, 2500);
    neutral_units.volume_unit = 6;
    neutral_units.time_unit = 7;
    const Case cases[] = {
        {unit(1000, -1000, 210, true), -1.0, 21.0, true},
        {nanolitres, -0.001, 21.0, false},
        {neutral_units, 2.5, 21.0, false},
        {unit(1, 32767, 0x7FFF), 32767.0, 3276.7, false},
        {unit(0xFFFF, -32768, 0), -32768.0 / 65535.0, 0.0, false},
    };
    for (const Case& c : cases) {
        // The same channel is used for each case, so every report must replace all values of the
        // one before, the bubble flag included.
        handle_->parse_frame(status({{5, c.block}}, 0x2A));
        const auto [flow, status_byte] = handle_->ReadFlow(5);
        EXPECT_NEAR(flow, c.flow, std::abs(c.flow) * 1e-6);
        EXPECT_EQ(status_byte, 0x2A);
        EXPECT_DOUBLE_EQ(handle_->ReadTemperature(5).first, c.temperature);
        EXPECT_EQ(handle_->ReadTemperature(5).second, 0x2A);
        EXPECT_EQ(handle_->ReadAirBubble(5), c.bubble);
    }
}

TEST_F(SnbHandleTest, UnitWithoutDivisorHasNoFlowUntilOneArrives) {
    handle_->parse_frame(status({{2, unit(0, -1000, 215)}}));
    // A divisor of 0 is treated as a missing flow only. The channel stays listed and its
    // temperature, 215 tenths, can be read.
    EXPECT_THROW(handle_->ReadFlow(2), missing_channel_error);
    const SensorData data = handle_->DataRCL(2);
    // DataRCL does not throw here, so its flow field must not carry an infinity or NaN from a
    // division by zero.
    EXPECT_TRUE(std::isfinite(data.flow));
    EXPECT_DOUBLE_EQ(handle_->ReadTemperature(2).first, 21.5);
    EXPECT_EQ(handle_->GetChannelNumbers(), (std::vector<uint8_t>{2}));

    handle_->parse_frame(status({{2, unit(1000, -1000)}}));
    EXPECT_DOUBLE_EQ(handle_->ReadFlow(2).first, -1.0);
    // The good flow from the report before is not kept as a substitute once the divisor is 0
    // again.
    handle_->parse_frame(status({{2, unit(0, -1000)}}));
    EXPECT_THROW(handle_->ReadFlow(2), missing_channel_error);
}

TEST_F(SnbHandleTest, InfoReplyGivesCalibrationSettingAndTheWholeName) {
    handle_->parse_frame(status({{6, unit()}}));
    handle_->parse_frame(info_reply(6, 1, "KVN_SNB_M _01    "));
    const SensorData data = handle_->DataRCL(6);
    EXPECT_EQ(data.calibration, 1);
    EXPECT_EQ(data.setting, 2);
    EXPECT_EQ(data.name, std::string("KVN_SNB_M _01    ") + std::string(15, '\0'));
}

TEST_F(SnbHandleTest, ShortAndForeignReportsChangeNothing) {
    handle_->parse_frame(status({{0, unit()}}, 7));
    // The cut report would change the status byte to 8, the flow to 4.0 and add channel 1, so
    // accepting any part of it shows in one of the checks below.
    Bytes short_status = status({{0, unit(1000, 4000)}, {1, unit()}}, 8);
    short_status.pop_back();
    handle_->parse_frame(short_status);
    handle_->parse_frame({});
    EXPECT_EQ(handle_->GetChannelNumbers(), (std::vector<uint8_t>{0}));
    EXPECT_DOUBLE_EQ(handle_->ReadFlow(0).first, -1.0);

    snb::Report last;
    // read_USB gives the last report that was taken in. Byte 1 is still 7, so the short and the
    // empty report were not stored either.
    handle_->read_USB(last);
    EXPECT_EQ(last[1], 7);

    // A long enough report of unknown kind is stored for read_USB, cut to the report size, but
    // decodes to nothing: the channel list stays the same.
    Bytes foreign(70, 0x11);  // unknown kind, longer than a report
    handle_->parse_frame(foreign);
    handle_->read_USB(last);
    EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](uint8_t b) { return b == 0x11; }));
    EXPECT_EQ(handle_->GetChannelNumbers(), (std::vector<uint8_t>{0}));
}

TEST_F(SnbHandleTest, SetCalibrationSelectsTheTableAndAsksForTheInfo) {
    handle_->parse_frame(status({{2, unit()}}));
    handle_->SetCalibration(2, 1);
    Bytes expected(64, 0);
    const uint8_t commands[] = {0xA0, 0x12, 0x80, 0x02};
    std::copy(std::begin(commands), std::end(commands), expected.begin());
    EXPECT_EQ(sent().back(), expected);

    // A table that does not fit its four bits is refused before anything is
    // queued; so is an absent channel.
    for (int calibration : {-1, 16, 255, 256, std::numeric_limits<int>::max()}) {
        try {
            handle_->SetCalibration(2, calibration);
            ADD_FAILURE() << calibration;
        } catch (const sdk_error& e) {
            EXPECT_EQ(e.code(), kvn_ERROR_CODE::Wrong_parameter);
        }
    }
    EXPECT_THROW(handle_->SetCalibration(3, 0), missing_channel_error);
    EXPECT_THROW(handle_->SetCalibration(8, 0), missing_channel_error);
    // Since sent() flushes the queue, this total shows that none of the refused calls queued a
    // frame.
    EXPECT_EQ(sent().size(), 2u);  // the info request and the one command
}

TEST_F(SnbHandleTest, ChannelsAboveSevenAreMissing) {
    // Channels 0 and 7 are present on purpose: if a number were cut to its low three bits, 8 and
    // 0x80 would find channel 0, and 255 would find channel 7.
    handle_->parse_frame(status({{0, unit()}, {7, unit()}}));
    for (uint8_t channel : {uint8_t{8}, uint8_t{0x80}, uint8_t{255}}) {
        EXPECT_THROW(handle_->ReadFlow(channel), missing_channel_error);
        EXPECT_THROW(handle_->ReadTemperature(channel), missing_channel_error);
        EXPECT_THROW(handle_->ReadAirBubble(channel), missing_channel_error);
        EXPECT_THROW(handle_->DataRCL(channel), missing_channel_error);
    }
    // Narrowed to a byte this would be channel 0, which exists, so the range check has to come
    // before any narrowing.
    EXPECT_THROW(handle_->get_channel(0x100), missing_channel_error);
    EXPECT_NO_THROW(handle_->get_channel(7));
}

TEST_F(SnbHandleTest, RawReportsPassUnchanged) {
    snb::Report raw;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Every byte has a different value, so a swapped, lost or shifted byte shows.
        raw[i] = static_cast<uint8_t>(i);
    }
    handle_->write_USB(raw);
    const auto frames = sent();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), Bytes(raw.begin(), raw.end()));
}

TEST_F(SnbHandleTest, LossForgetsWhatWasKnownAndReconnectionAsksAgain) {
    handle_->parse_frame(status({{1, unit()}}));
    handle_->parse_frame(info_reply(1, 0, "KVN_SNB_S_01"));
    // Also empties the write queue before the loss, so the count at the end is not blurred by a
    // request that was still waiting.
    EXPECT_EQ(sent().size(), 1u);

    board_->set_lost(true);
    ASSERT_TRUE(test::wait_for([&] { return !handle_->get_is_connected(); }));
    snb::Report report;
    EXPECT_THROW(handle_->read_USB(report), connection_lost_error);
    EXPECT_THROW(handle_->write_USB(report), connection_lost_error);
    EXPECT_THROW(handle_->ReadFlow(1), connection_lost_error);
    EXPECT_THROW(handle_->ReadTemperature(1), connection_lost_error);
    EXPECT_THROW(handle_->ReadAirBubble(1), connection_lost_error);
    EXPECT_THROW(handle_->DataRCL(1), connection_lost_error);
    // The calls above report the lost connection first. get_channel looks only at the channel
    // table, and the loss has emptied it.
    EXPECT_THROW(handle_->get_channel(1), missing_channel_error);

    board_->set_lost(false);
    ASSERT_TRUE(test::wait_for([&] { return handle_->get_is_connected(); }));
    // The report is pushed only after reconnection, so the channel can be known again only through
    // a report from the reopened board.
    board_->push(status({{1, unit()}}));
    ASSERT_TRUE(test::wait_for([&] { return board_->all_read(); }));
    // all_read becomes true when the report is taken from the queue; only the channel list shows
    // that it has been decoded.
    ASSERT_TRUE(test::wait_for([&] { return handle_->GetChannelNumbers().size() == 1; }));
    const auto frames = sent();
    // One request from before the loss and one after it. The loss alone counts as a disappearance,
    // without the two absent reports needed while connected.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), snb::info_request(1)), 2);
}

TEST(SnbHandleReadiness, UnansweredInfoRequestTimesTheOpeningOut) {
    // The request is not repeated: without its answer the board never
    // becomes ready.
    auto board = std::make_shared<test::ScriptedBoard>();
    // A present unit needs an info reply before the board counts as ready, and nothing here
    // answers. The test therefore lasts as long as the handle's opening timeout.
    board->push(status({{0, unit()}}));
    DeviceInfo info;
    info.path = "scripted/snb";
    EXPECT_THROW(SNB_handle(1, info, [info] { return std::vector<DeviceInfo>{info}; },
                            [board](const DeviceInfo&) -> std::shared_ptr<IDevice> { return board; }),
                 initialization_timeout_error);
    const auto written = board->written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(Bytes(written[0].begin() + 1, written[0].end()), snb::info_request(0));
}

}  // namespace
}  // namespace kvn
