/*
 * Drives the simulated SNB board through its 64-byte reads and 65-byte written frames. A write
 * applies its commands in order and queues a reply for an info request; a read hands out queued
 * replies first and otherwise builds a status report, which advances the counter. Most tests hold
 * a board directly, while the last ones go through the registry, where a board is created,
 * detected and removed by serial, so they must remove what they create.
 */
#include "protocols/snb/snb_sim.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/errors.h"
#include "protocols/snb/snb_family.h"

namespace kvn {
namespace {

// The default serial and version show up high byte first in the report headers, as 12 34 and 01
// 05. The board is built directly instead of through create_simulated_snb.
std::shared_ptr<SNB_sim> make_board(const std::vector<int>& models, uint16_t serial = 0x1234,
                                    uint16_t version = 0x0105) {
    return std::make_shared<SNB_sim>(serial, version, SNB_sim::channels_of_models(models));
}

// A written frame: report id 0, then the commands, zero-padded to 64 bytes.
Bytes frame_of(std::initializer_list<snb::Command> commands) {
    Bytes frame = snb::command_frame(commands);
    frame.insert(frame.begin(), 0x00);
    return frame;
}

TEST(SnbSim, StatusReportCarriesTheCounterAfterItsIncrement) {
    auto board = make_board({4, 0, 1});
    EXPECT_TRUE(board->read(63).empty());  // too small: nothing, counter unchanged

    const Bytes report = board->read(64);
    ASSERT_EQ(report.size(), 64u);
    // The counter byte is 1 because the refused 63-byte read before it did not count.
    const uint8_t header[] = {0x5A, 0x01, 0x12, 0x34, 0x01, 0x05, 0x00, 0x00};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), report.begin()));
    // Seven bytes per channel: a unit byte, then divisor 0x03E8 = 1000, temperature 0x00D2 = 210
    // and the signed raw value 0xFC18 = -1000. The unit byte differs by one between volume unit 1
    // (0x99, model 4) and volume unit 0 (0x98, model 1).
    const uint8_t microlitres[] = {0x99, 0x03, 0xE8, 0x00, 0xD2, 0xFC, 0x18};
    const uint8_t nanolitres[] = {0x98, 0x03, 0xE8, 0x00, 0xD2, 0xFC, 0x18};
    EXPECT_TRUE(std::equal(std::begin(microlitres), std::end(microlitres), report.begin() + 8));
    // Absent units carry the raw value too.
    const uint8_t absent[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x18};
    EXPECT_TRUE(std::equal(std::begin(absent), std::end(absent), report.begin() + 15));
    EXPECT_TRUE(std::equal(std::begin(nanolitres), std::end(nanolitres), report.begin() + 22));
    // Channels 3 to 7 start at 29, 36, 43, 50 and 57, so the eighth record ends exactly at byte
    // 64.
    for (std::size_t offset = 29; offset < 64; offset += 7) {
        EXPECT_TRUE(std::equal(std::begin(absent), std::end(absent), report.begin() + offset));
    }

    EXPECT_EQ(board->read(64)[1], 0x02);
    // Two reports have been read so far; 253 more bring the counter to 255, and the next one takes
    // it to 0.
    for (int i = 0; i < 253; ++i) {
        board->read(64);
    }
    EXPECT_EQ(board->read(64)[1], 0x00);  // wraps at 256
}

TEST(SnbSim, InfoRequestIsAnsweredBeforeTheNextStatusReport) {
    auto board = make_board({0, 0, 0, 3});
    board->read(64);
    // For the two set commands the high nibble is the value and the low nibble the channel: 0x53
    // stores setting 5 and 0x13 calibration 1, both on channel 3.
    board->write(frame_of({{snb::kStoreSetting, 0x53}, {snb::kSetCalibration, 0x13}, {0x80, 3}}));
    EXPECT_EQ(board->channel(3).setting, 5);
    EXPECT_EQ(board->channel(3).calibration, 1);

    const Bytes reply = board->read(64);
    ASSERT_EQ(reply.size(), 64u);
    // Composed when the request came, with the counter of that moment.
    const uint8_t header[] = {0x83, 0x01, 0x12, 0x34, 0x01, 0x05};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), reply.begin()));
    EXPECT_EQ(reply[9], 0x10);
    EXPECT_EQ(reply[10], 0x00);  // the stored setting is not reported
    const std::string name(reply.begin() + 24, reply.begin() + 41);
    EXPECT_EQ(name, "KVN_SNB_S_IPA_01 ");
    EXPECT_TRUE(std::all_of(reply.begin() + 41, reply.end(), [](uint8_t b) { return b == 0; }));

    // One request queues one reply, so status reports resume at once.
    EXPECT_EQ(board->read(64)[0], 0x5A);
}

TEST(SnbSim, WritesThatHoldNoWholeReportAreIgnored) {
    auto board = make_board({2});
    Bytes frame = frame_of({{0x80, 0}});
    // The frame shrinks to 64 bytes, one short of the report id plus a full report, so the request
    // in it must queue nothing.
    frame.pop_back();
    board->write(frame);
    EXPECT_EQ(board->read(64)[0], 0x5A);
}

TEST(SnbSim, InfoRequestForAChannelAboveSevenFailsAfterTheCommandsBeforeIt) {
    auto board = make_board({2});
    // Commands take effect one by one with no rollback: the calibration stays set, channel 8
    // throws, and the valid request after it is not reached.
    EXPECT_THROW(board->write(frame_of({{snb::kSetCalibration, 0x10}, {0x80, 8}, {0x80, 0}})),
                 std::out_of_range);
    EXPECT_EQ(board->channel(0).calibration, 1);
    EXPECT_EQ(board->read(64)[0], 0x5A);  // no reply was queued
}

TEST(SnbSim, UnreadRepliesAreBounded) {
    auto board = make_board({2});
    Bytes all_requests(65, 0);
    for (std::size_t i = 1; i < all_requests.size(); i += 2) {
        all_requests[i] = 0x80;  // 32 requests for channel 0
    }
    // Ten writes make 320 requests, so the check shows a limit as long as the bound is below that
    // number.
    for (int i = 0; i < 10; ++i) {
        board->write(all_requests);
    }
    std::size_t replies = 0;
    // The first status report ends the loop, since it begins with 0x5A.
    while (board->read(64)[0] == 0x80) {
        ++replies;
    }
    EXPECT_EQ(replies, SNB_sim::kMaxPendingReplies);
}

TEST(SnbSim, EveryModelHasItsPaddedNameAndUnits) {
    struct Case {
        int model;
        const char* name;
        uint8_t volume_unit;
    };
    const Case cases[] = {
        {1, "KVN_SNB_XS_01    ", 0},    {2, "KVN_SNB_S_01     ", 1},
        {3, "KVN_SNB_S_IPA_01 ", 1},    {4, "KVN_SNB_M _01    ", 1},
        {5, "KVN_SNB_M_IPA_01 ", 1},    {6, "KVN_SNB_L_01     ", 1},
        {7, "KVN_SNB_L_IPA_01 ", 1},    {8, "KVN_SNB_XL_01    ", 1},
        {12, "KVN_SNB_M+_IPA_1 ", 1},   {13, "KVN_SNB_L+_IPA_1 ", 1},
    };
    for (const Case& c : cases) {
        // Names are compared at their full 17 characters, padding included. The space inside model
        // 4's name is part of it and matters to the flow range rules.
        const SensorData unit = SNB_sim::channels_of_models({c.model})[0];
        EXPECT_EQ(unit.name, c.name) << c.model;
        EXPECT_EQ(unit.volume_unit, c.volume_unit) << c.model;
        EXPECT_EQ(unit.time_unit, 3);
        EXPECT_EQ(unit.divisor, 1000);
        EXPECT_EQ(unit.temperature, 210);
        EXPECT_EQ(unit.calibration, 0);
    }
    // Channels past the list are absent; entries past the eighth are not read.
    const auto channels = SNB_sim::channels_of_models({0, 2, 2, 2, 2, 2, 2, 2, 99});
    EXPECT_EQ(channels[0].divisor, 0);
    EXPECT_TRUE(channels[0].name.empty());
    EXPECT_EQ(SNB_sim::channels_of_models({2})[1].divisor, 0);
}

TEST(SnbSim, UnknownModelIsRefusedAndLeavesNoBoardOfThatSerial) {
    for (int model : {9, 10, 11, 14, -1, 1000}) {
        // A valid board goes in first, so the failing call has something to leave behind. The
        // removal count of 0 below shows that the refused call also dropped this earlier board.
        create_simulated_snb(0x0777, 0, {2});
        try {
            create_simulated_snb(0x0777, 0, {2, model});
            ADD_FAILURE() << "model " << model << " accepted";
        } catch (const sdk_error& e) {
            EXPECT_EQ(e.code(), kvn_ERROR_CODE::Wrong_parameter) << model;
        }
        EXPECT_EQ(remove_simulated_snb(0x0777), 0u) << model;
    }
}

// Channels take their nibble of the low byte in turn, low nibble first. For 0x0312, bits 8-10 give
// three channels, nibble 2 selects model 3 and nibble 1 model 5, hence 3, 5, 3. In 0x0B21 bit 11
// overrides the count of 3 held in bits 8-10.
TEST(SnbSim, DefaultBoardFollowsTheSerialBits) {
    struct Case {
        uint16_t serial;
        std::vector<int> models;
    };
    const Case cases[] = {
        {0x0B21, {5, 3, 5, 3, 5, 3, 5, 3}},  // bit 11: eight channels
        {0x0312, {3, 5, 3}},                 // bits 8-10: three channels
        {0x0700, {1, 1, 1, 1, 1, 1, 1}},
        {0x08FF, {8, 8, 8, 8, 8, 8, 8, 8}},  // nibbles above 4 use the last model
        {0x0045, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SNB_sim::default_models(c.serial), c.models) << std::hex << c.serial;
    }
}

TEST(SnbSim, RemovedBoardNoLongerAnswers) {
    create_simulated_snb(0x0ABC, 0, {2});
    // The registry hands out the board it holds.
    auto board = snb::initialize(snb::detect().back());
    EXPECT_EQ(board->GetVersion(), 256);  // version 0 stands for 256
    EXPECT_FALSE(board->read(64).empty());

    // The test still owns the board through its shared pointer, so the object outlives the removal
    // and the calls below must fail because it was removed. The empty frame has full length, which
    // rules out its size as the reason for silence.
    EXPECT_EQ(remove_simulated_snb(0x0ABC), 1u);
    EXPECT_THROW(board->read(64), connection_lost_error);
    EXPECT_THROW(board->write(frame_of({})), connection_lost_error);
}

}  // namespace
}  // namespace kvn
