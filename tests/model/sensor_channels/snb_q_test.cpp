// The flow channel of the sensor board, on the board simulator and, for what
// the simulator never reports (unknown names, air bubbles, readings past the
// full scale, tables it never confirms), on a scripted board.
#include "model/sensor_channels/snb_q.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "model/instrument.h"
#include "model/sensor_channels/sensor_type.h"
#include "protocols/snb/scripted_board.h"
#include "protocols/snb/snb_frames.h"
#include "sensor_test_support.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::code_of;
using test::expect_recorded;
using test::wait_for;
using E = kvn_ERROR_CODE;
using T = kvn_SENSOR_TYPE;
using K = kvn_SENSOR_CALIBRATION;

class SnbQTest : public testing::Test {
protected:
    void TearDown() override { remove_all_simulated_snb(); }
};

// Every model the simulator has, at calibration table 1.
TEST_F(SnbQTest, ModelsGiveTypeRangeLimitsIdAndArticleCode) {
    struct Case {
        int model;
        double full_scale;
        double flow;  // what the simulator reads
    };
    const Case cases[] = {
        {1, 1.65, -0.001},  {2, 8.0, -1.0},      {3, 8.0, -1.0},    {4, 120.0, -1.0},
        {5, 120.0, -1.0},   {6, 1100.0, -1.0},   {7, 1100.0, -1.0}, {8, 5500.0, -1.0},
        {12, 2000.0, -1.0}, {13, 40000.0, -1.0},
    };
    constexpr uint16_t kSerial = 0x0A31;
    std::vector<int> models;
    for (const Case& c : cases) {
        models.push_back(c.model);
    }
    // The board has eight channels: the last two models go on a second one.
    const auto first = test::open_board(kSerial, {models.begin(), models.begin() + 8});
    const auto second = test::open_board(kSerial + 1, {models.begin() + 8, models.end()});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.model);
        const uint8_t index = static_cast<uint8_t>(i % 8);
        const uint16_t serial = i < 8 ? kSerial : kSerial + 1;
        SNB_Q channel(i < 8 ? first : second, serial, index);
        const T type = static_cast<T>(c.model);
        EXPECT_EQ(channel.sensorType.load(), type);
        EXPECT_EQ(channel.get_Type(), type);
        EXPECT_EQ(channel.type, kvn_INSTRUMENT_TYPE::SNB);
        EXPECT_EQ(channel.id, 3u << 28 | uint32_t{serial} << 12 | 0x400u | index);
        EXPECT_EQ(channel.Get_MasterSN(), serial);
        EXPECT_EQ(channel.Get_Index(), index);
        EXPECT_DOUBLE_EQ(channel.get_rangeMax(), c.full_scale);
        EXPECT_DOUBLE_EQ(channel.get_rangeMin(), -c.full_scale);
        EXPECT_DOUBLE_EQ(channel.get_limitMax(), c.full_scale);
        EXPECT_DOUBLE_EQ(channel.get_limitMin(), -c.full_scale);
        EXPECT_EQ(channel.get_calibrationTable(), K::Table1);
        EXPECT_NEAR(channel.get_sensorValue(), c.flow, 1e-9);
        uint8_t unused = 0;
        EXPECT_NEAR(channel.get_sensorValueNoErr(unused), c.flow, 1e-9);
        EXPECT_DOUBLE_EQ(channel.get_temperature(), 21.0);
        EXPECT_EQ(channel.get_air_bubble(), 0);
        EXPECT_EQ(channel.get_version(), 0);
        EXPECT_EQ(channel.get_serial(), 0);
        // The board's 32-byte name, as it sent it: spaces to 17, then zeros.
        const std::string code = channel.get_articleCode();
        ASSERT_EQ(code.size(), snb::kNameLength);
        EXPECT_EQ(Get_flow_sensor_Type(code), type);
        EXPECT_EQ(code.substr(17), std::string(15, '\0'));
        EXPECT_EQ(code[16], ' ');
        EXPECT_EQ(channel.get_errorCode(), E::OK);
    }
}

TEST_F(SnbQTest, AbsentChannelOrLostBoardLeavesNoChannel) {
    const auto board = test::open_board(0x0A32, {2, 0});
    EXPECT_THROW(SNB_Q(board, 0x0A32, 1), missing_channel_error);
    EXPECT_THROW(SNB_Q(board, 0x0A32, 8), missing_channel_error);
    remove_simulated_snb(0x0A32);
    ASSERT_TRUE(wait_for([&] { return !board->get_is_connected(); }));
    EXPECT_THROW(SNB_Q(board, 0x0A32, 0), connection_lost_error);
}

TEST_F(SnbQTest, LostBoardIsRecordedAndTheRangeStaysAsItWas) {
    const auto board = test::open_board(0x0A33, {7});
    SNB_Q channel(board, 0x0A33, 0);
    remove_simulated_snb(0x0A33);
    ASSERT_TRUE(wait_for([&] { return !board->get_is_connected(); }));
    const std::string lost = "USB connection not initialized or closed";
    expect_recorded(
        channel, [&] { channel.get_sensorValue(); }, E::USB_error, lost);
    expect_recorded(
        channel, [&] { channel.get_Type(); }, E::USB_error, lost);
    expect_recorded(
        channel, [&] { channel.get_temperature(); }, E::USB_error, lost);
    expect_recorded(
        channel, [&] { channel.set_calibrationTable(K::Table2); }, E::USB_error, lost);
    EXPECT_DOUBLE_EQ(channel.get_rangeMax(), 1100.0);
    EXPECT_DOUBLE_EQ(channel.get_rangeMin(), -1100.0);
    // Unrecorded operations throw the handle's error as it is.
    channel.Get_Unit();
    EXPECT_THROW(channel.get_articleCode(), connection_lost_error);
    uint8_t unused = 0;
    EXPECT_THROW(channel.get_sensorValueNoErr(unused), connection_lost_error);
    EXPECT_THROW(channel.update_sensor_type(), connection_lost_error);
    EXPECT_EQ(channel.get_errorCode(), E::OK);
}

// The board switches the table, the task waits for it to report the new one
// and then takes the new full scale.
TEST_F(SnbQTest, CalibrationTableSwitchesAndTheRangeFollows) {
    const auto board = test::open_board(0x0A34, {3, 5, 2});
    SNB_Q s_ipa(board, 0x0A34, 0);
    EXPECT_DOUBLE_EQ(s_ipa.get_rangeMax(), 8.0);

    s_ipa.set_calibrationTable(K::Table2);
    // Refused while the task waits; the regulation's reading and the range work.
    const std::string busy = "Sensor is calibrating";
    expect_recorded(
        s_ipa, [&] { s_ipa.get_sensorValue(); }, E::Calibrating, busy);
    expect_recorded(
        s_ipa, [&] { s_ipa.get_sensorValueEx(); }, E::Calibrating, busy);
    expect_recorded(
        s_ipa, [&] { s_ipa.set_calibrationTable(K::Table1); }, E::Calibrating, busy);
    uint8_t unused = 0;
    EXPECT_NO_THROW(s_ipa.get_sensorValueNoErr(unused));
    EXPECT_EQ(s_ipa.get_Type(), T::Flow_S_IPA);
    ASSERT_TRUE(wait_for([&] { return code_of([&] { s_ipa.get_calibrationTable(); }) == E::OK; }));
    EXPECT_EQ(s_ipa.get_calibrationTable(), K::Table2);
    EXPECT_DOUBLE_EQ(s_ipa.get_rangeMax(), 100.0);
    EXPECT_DOUBLE_EQ(s_ipa.get_rangeMin(), -100.0);
    // The limits stay where the constructor put them.
    EXPECT_DOUBLE_EQ(s_ipa.get_limitMax(), 8.0);

    // The table in use: nothing is sent and no task starts.
    s_ipa.set_calibrationTable(K::Table2);
    EXPECT_NO_THROW(s_ipa.get_sensorValue());

    s_ipa.set_calibrationTable(K::Table1);
    ASSERT_TRUE(wait_for([&] { return code_of([&] { s_ipa.get_calibrationTable(); }) == E::OK; }));
    EXPECT_EQ(s_ipa.get_calibrationTable(), K::Table1);
    EXPECT_DOUBLE_EQ(s_ipa.get_rangeMax(), 8.0);
}

TEST_F(SnbQTest, CalibrationTablesTheBoardDoesNotTake) {
    const auto board = test::open_board(0x0A35, {3, 5, 2});
    const std::string unsupported = "Rheocell does not support calibration table";
    struct Case {
        uint8_t index;
        int32_t k;
        E code;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, E::Wrong_command, "Wrong command was sent"},
        {0, 3, E::Wrong_command, unsupported},
        {1, 3, E::Wrong_command, unsupported},  // the chain would take it
        {1, 5, E::Wrong_command, unsupported},
        {2, 2, E::Wrong_command, unsupported},
        // Whole width: cut to a byte, 257 would be table 1 and -255 table 2.
        {0, 257, E::Wrong_command, unsupported},
        {0, -255, E::Wrong_command, unsupported},
        {0, -1, E::Wrong_command, unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        SNB_Q channel(board, 0x0A35, c.index);
        expect_recorded(
            channel, [&] { channel.set_calibrationTable(static_cast<K>(c.k)); }, c.code, c.text);
        EXPECT_NO_THROW(channel.get_sensorValue());  // no task started
        EXPECT_EQ(channel.get_calibrationTable(), K::Table1);
    }
}

// A scripted board: it sends only the reports a test gives it and records
// every frame written to it.
class ScriptedSnbQTest : public testing::Test {
protected:
    static snb::ChannelBlock unit(int16_t raw = -1000, uint16_t divisor = 1000,
                                  uint8_t volume_unit = 1, uint8_t time_unit = 3,
                                  bool bubble = false) {
        snb::ChannelBlock block;
        block.present = true;
        block.volume_unit = volume_unit;
        block.time_unit = time_unit;
        block.divisor = divisor;
        block.raw = raw;
        block.temperature = 215;
        block.air_bubble = bubble;
        return block;
    }
    static Bytes status(const snb::ChannelBlock& block, uint8_t status_byte = 0) {
        snb::StatusReport report;
        report.status_byte = status_byte;
        report.channels[0] = block;
        return snb::encode_status(report);
    }
    static Bytes info(const std::string& name, uint8_t calibration = 0) {
        snb::ChannelInfo reply;
        reply.channel = 0;
        reply.calibration = calibration;
        reply.name = name;
        return snb::encode_channel_info(reply);
    }

    // A board with one unit on channel 0.
    std::shared_ptr<SNB_handle> open(const std::string& name, uint8_t calibration = 0,
                                     const snb::ChannelBlock& block = unit()) {
        board_->push(status(block));
        board_->push(info(name, calibration));
        DeviceInfo device;
        device.path = "scripted/snb";
        device.serial_number = L"77";
        return std::make_shared<SNB_handle>(
            77, device, [device] { return std::vector<DeviceInfo>{device}; },
            [board = board_](const DeviceInfo&) -> std::shared_ptr<IDevice> { return board; });
    }

    // Whether a frame with that report (report id first) has been written.
    bool written(const Bytes& report) const {
        Bytes frame = report;
        frame.insert(frame.begin(), 0x00);
        const auto frames = board_->written();
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    }

    std::shared_ptr<test::ScriptedBoard> board_ = std::make_shared<test::ScriptedBoard>();
};

TEST_F(ScriptedSnbQTest, UnknownNameIsNotSupportedAndHasNoTableToSwitchTo) {
    const auto board = open("KVN_SNB_XXL_01");
    SNB_Q channel(board, 77, 0);
    EXPECT_EQ(channel.sensorType.load(), T::None);
    EXPECT_DOUBLE_EQ(channel.get_rangeMax(), 9999.0);
    expect_recorded(
        channel, [&] { channel.get_Type(); }, E::No_instr_found, "Sensor is not supported");
    // The table in use is tested before the model.
    EXPECT_NO_THROW(channel.set_calibrationTable(K::Table1));
    EXPECT_FALSE(written(snb::calibration_request(0, 0)));
    expect_recorded(
        channel, [&] { channel.set_calibrationTable(K::Table2); }, E::Wrong_command,
        "Rheocell does not support calibration table");
}

// get_Type follows every change of the board's name: to one of the same
// length, to an unknown one and back, and to the name it had two changes ago.
TEST_F(ScriptedSnbQTest, TypeFollowsTheBoardsNameWheneverItChanges) {
    const auto board = open("KVN_SNB_S_01");
    SNB_Q channel(board, 77, 0);
    const struct {
        const char* name;
        T type;
    } names[] = {
        {"KVN_SNB_S_01", T::Flow_S},       {"KVN_SNB_S_01", T::Flow_S},
        {"KVN_SNB_L_01", T::Flow_L},       {"KVN_SNB_XL_01", T::Flow_XL},
        {"KVN_SNB_L_01", T::Flow_L},       {"KVN_SNB_XXL_01", T::None},
        {"KVN_SNB_XXL_01", T::None},       {"KVN_SNB_M+_IPA_1", T::Flow_M_plus_IPA},
        {"KVN_SNB_S_01", T::Flow_S},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        board->parse_frame(info(n.name));
        if (n.type == T::None) {
            expect_recorded(
                channel, [&] { channel.get_Type(); }, E::No_instr_found, "Sensor is not supported");
        } else {
            EXPECT_EQ(channel.get_Type(), n.type);
        }
    }
}

TEST_F(ScriptedSnbQTest, ReadingsPastTheFullScaleAreBoundedForTheTwoPlusModels) {
    // ul per microsecond: a raw count of 1 over a divisor of d is 6e7 / d ul/min.
    struct Case {
        std::string name;
        snb::ChannelBlock block;
        double value;
    };
    const Case cases[] = {
        {"KVN_SNB_L+_IPA_1", unit(1, 1200, 1, 0), 40000.0},  // 50000
        {"KVN_SNB_L+_IPA_1", unit(-1, 1200, 1, 0), -40000.0},
        {"KVN_SNB_M+_IPA_1", unit(-2500, 1), -2000.0},
        {"KVN_SNB_M+_IPA_1", unit(1500, 1), 1500.0},
        {"KVN_SNB_M_IPA_01", unit(-2500, 1), -2500.0},  // not bounded
    };
    const auto board = open(cases[0].name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        board->parse_frame(status(c.block));
        board->parse_frame(info(c.name));
        SNB_Q channel(board, 77, 0);
        EXPECT_DOUBLE_EQ(channel.get_sensorValue(), c.value);
        EXPECT_DOUBLE_EQ(channel.get_sensorValueEx().first, c.value);
    }
    // The regulation's reading is not bounded.
    board->parse_frame(status(unit(1, 1200, 1, 0)));
    board->parse_frame(info(cases[0].name));
    SNB_Q channel(board, 77, 0);
    uint8_t unused = 0;
    EXPECT_DOUBLE_EQ(channel.get_sensorValueNoErr(unused), 50000.0);
}

TEST_F(ScriptedSnbQTest, TimeStampBubbleAndTemperatureFromTheStatusReport) {
    const auto board = open("KVN_SNB_L_01");
    SNB_Q channel(board, 77, 0);
    const struct {
        uint8_t status_byte;
        uint16_t stamp;
    } stamps[] = {{0, 0}, {4, 100}, {255, 6375}};
    for (const auto& s : stamps) {
        board->parse_frame(status(unit(), s.status_byte));
        EXPECT_EQ(channel.get_sensorValueEx().second, s.stamp);
    }
    EXPECT_EQ(channel.get_air_bubble(), 0);
    board->parse_frame(status(unit(-1000, 1000, 1, 3, true)));
    EXPECT_EQ(channel.get_air_bubble(), 1);
    EXPECT_DOUBLE_EQ(channel.get_temperature(), 21.5);
}

TEST_F(ScriptedSnbQTest, UnitWithoutDivisorGivesNoValue) {
    const auto board = open("KVN_SNB_L_01", 0, unit(-1000, 0));
    SNB_Q channel(board, 77, 0);
    expect_recorded(
        channel, [&] { channel.get_sensorValue(); }, E::No_module_at_index,
        "There is no module at this index");
    uint8_t unused = 0;
    EXPECT_THROW(channel.get_sensorValueNoErr(unused), missing_channel_error);
    board->parse_frame(status(unit(-1000, 1000)));
    EXPECT_DOUBLE_EQ(channel.get_sensorValue(), -1.0);
}

// A board that never reports the new table: the task waits its full ten
// periods, then gives up and keeps the range of the table the board still
// reports. Each period lasts at least 100 ms whatever the load, so an end
// before 950 ms can only be a shorter wait.
TEST_F(ScriptedSnbQTest, UnconfirmedTableEndsTheTaskWithTheOldRange) {
    const auto board = open("KVN_SNB_L_IPA_01", 0);
    SNB_Q channel(board, 77, 0);
    const auto asked = std::chrono::steady_clock::now();
    channel.set_calibrationTable(K::Table2);
    EXPECT_EQ(code_of([&] { channel.get_sensorValue(); }), E::Calibrating);
    ASSERT_TRUE(wait_for([&] { return written(snb::calibration_request(0, 1)); }));
    ASSERT_TRUE(wait_for([&] { return code_of([&] { channel.get_sensorValue(); }) == E::OK; }));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(950));
    EXPECT_EQ(channel.get_calibrationTable(), K::Table1);
    EXPECT_DOUBLE_EQ(channel.get_rangeMax(), 1100.0);
}

// A sensor unit replaced on the board: a refresh stores the new unit's type,
// so the bound of the readings follows it. The core's refresh and the one
// the range makes both serve.
TEST_F(ScriptedSnbQTest, ARefreshStoresTheTypeOfAReplacedUnitAndTheReadingsFollowItsBound) {
    const auto board = open("KVN_SNB_M_IPA_01", 0, unit(-2500, 1));
    SNB_Q channel(board, 77, 0);
    EXPECT_DOUBLE_EQ(channel.get_sensorValue(), -2500.0);
    struct Step {
        std::string name;
        bool by_range;  // refreshed by get_rangeMax, else by update_sensor_type
        T type;
        double range;
        double value;
    };
    const Step steps[] = {
        {"KVN_SNB_M+_IPA_1", false, T::Flow_M_plus_IPA, 2000.0, -2000.0},
        {"KVN_SNB_L+_IPA_1", true, T::Flow_L_plus_IPA, 40000.0, -2500.0},
        {"KVN_SNB_M+_IPA_1", true, T::Flow_M_plus_IPA, 2000.0, -2000.0},
        {"KVN_SNB_M_IPA_01", false, T::Flow_M_IPA, 120.0, -2500.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        board->parse_frame(info(step.name));
        if (step.by_range) {
            EXPECT_DOUBLE_EQ(channel.get_rangeMax(), step.range);
        } else {
            channel.update_sensor_type();
        }
        EXPECT_EQ(channel.sensorType.load(), step.type);
        EXPECT_DOUBLE_EQ(channel.get_sensorValue(), step.value);
        EXPECT_DOUBLE_EQ(channel.get_sensorValueEx().first, step.value);
        EXPECT_DOUBLE_EQ(channel.get_rangeMax(), step.range);
    }
    EXPECT_EQ(channel.get_errorCode(), E::OK);
}

// The task holds no reference: destroying the channel mid-task cancels and
// joins it, and the handle is released at once.
TEST_F(ScriptedSnbQTest, ChannelDestroyedWhileCalibratingTakesItsTaskWithIt) {
    const auto board = open("KVN_SNB_S_IPA_01", 0);
    auto channel = std::make_unique<SNB_Q>(board, 77, 0);
    channel->set_calibrationTable(K::Table2);
    ASSERT_EQ(code_of([&] { channel->get_sensorValue(); }), E::Calibrating);
    EXPECT_EQ(board.use_count(), 2);  // the test's and the channel's
    channel.reset();
    EXPECT_EQ(board.use_count(), 1);
    // Another channel of the class takes the class mutex at once.
    SNB_Q other(board, 77, 0);
    EXPECT_NO_THROW(other.get_sensorValue());
}

}  // namespace
}  // namespace kvn
