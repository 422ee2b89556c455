// The pressure controller's channel on its simulator: ranges, response
// modes, the manual valve, the time stamp and the zero calibration.
#include "model/pressure_channels/qpc_p.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "model/pressure_channels/pressure_channel_factory.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"
#include "support/outcome.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::message;
using test::outcome_of;
using test::wait_for;

const test::Outcome kOutOfRange =
    message(kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range");

class QpcPTest : public testing::Test {
protected:
    void TearDown() override { close(); }
    void close() {
        channels.clear();
        handle.reset();
        remove_simulated_qpc(serial, false);
        remove_simulated_qpc(serial, true);
    }
    void open(const std::vector<int>& codes, bool vx = false) {
        create_simulated_qpc(serial, 0, codes, vx);
        handle = std::make_shared<QPC_handle>(
            serial, vx ? kvn_INSTRUMENT_TYPE::QPCVX : kvn_INSTRUMENT_TYPE::QPC);
        for (uint8_t c = 0; c < codes.size(); ++c) {
            channels.push_back(make_pressure_channel(handle, serial, c));
        }
    }

    uint16_t serial = 0x0640;
    std::shared_ptr<QPC_handle> handle;
    std::vector<std::shared_ptr<PressureChannel_Framework>> channels;
};

TEST_F(QpcPTest, RangeLimitsAndIdentityOfEveryConfigurationOnBothVariants) {
    const double highest[] = {25, 69, 345, 1034, 2068, 7000};  // codes 1 to 6
    for (const bool vx : {false, true}) {
        SCOPED_TRACE(vx ? "compact" : "regular");
        open({1, 2, 3, 4, 5, 6}, vx);
        const auto type = vx ? kvn_INSTRUMENT_TYPE::QPCVX : kvn_INSTRUMENT_TYPE::QPC;
        for (uint8_t c = 0; c < channels.size(); ++c) {
            SCOPED_TRACE(int{c});
            PressureChannel_Framework& channel = *channels[c];
            EXPECT_EQ(channel.get_rangeMin(), 0.0);
            EXPECT_EQ(channel.get_rangeMax(), highest[c]);
            EXPECT_EQ(channel.get_limitMin(), 0.0);
            EXPECT_EQ(channel.get_limitMax(), highest[c]);
            EXPECT_EQ(channel.Get_Index(), c);
            EXPECT_EQ(channel.type, type);
            EXPECT_EQ(channel.id, make_id(type, serial, ChannelKind::Pressure, c));
            EXPECT_EQ(channel.Get_MasterSN(), serial);
            EXPECT_EQ(channel.get_version(), 0);
            EXPECT_EQ(channel.get_serial(), 0);
            EXPECT_EQ(channel.get_pressureMode(), 5);
            EXPECT_EQ(channel.get_information(), 0);
        }
        close();
        ++serial;
    }
}

TEST_F(QpcPTest, UpdateRangeKeepsTheUserLimits) {
    open({4});
    PressureChannel_Framework& channel = *channels[0];
    channel.set_LimitMin(100.0);
    channel.set_LimitMax(800.0);
    channel.update_range();
    EXPECT_EQ(channel.get_rangeMax(), 1034.0);
    EXPECT_EQ(channel.get_limitMin(), 100.0);
    EXPECT_EQ(channel.get_limitMax(), 800.0);
}

TEST_F(QpcPTest, ResponseModeManualValveAndInletPressure) {
    open({4});
    PressureChannel_Framework& channel = *channels[0];
    EXPECT_EQ(outcome_of([&] { channel.set_pressureMode(0); }), kOutOfRange);
    EXPECT_EQ(channel.get_pressureMode(), 5);
    channel.set_pressureMode(3);
    EXPECT_EQ(channel.get_pressureMode(), 3);

    for (const auto& manual : std::initializer_list<std::pair<unsigned, double>>{
             {1, 50.0}, {0, 100.5}, {0, -0.5}, {0, std::numeric_limits<double>::quiet_NaN()}}) {
        SCOPED_TRACE(manual.second);
        EXPECT_EQ(outcome_of([&] { channel.set_manual(manual.first, manual.second); }), kOutOfRange);
        EXPECT_EQ(channel.get_errorCode(), kvn_ERROR_CODE::Wrong_parameter);
    }
    // 50 % opens the valve to raw 2047 of 4095, which the simulator turns into
    // the pressure of that raw value.
    channel.set_manual(0, 50.0);
    const double expected = (2047.0 - 400.0) / 3800.0 * 15 * 68.946;
    EXPECT_TRUE(wait_for([&] { return std::fabs(channel.get_pressure() - expected) < 0.3; }));

    EXPECT_EQ(outcome_of([&] { channel.get_inletPressure(); }),
              message(kvn_ERROR_CODE::Wrong_command, "Unavailable functionality"));
}

TEST(QpcPTimeStampTest, TwentyFiveMillisecondStepsWrapAfter2620) {
    const std::pair<uint16_t, uint16_t> cases[] = {{0, 0},     {1, 25},   {2619, 65475}, {2620, 0},
                                                   {2621, 25}, {5240, 0}, {65535, 875}};
    for (const auto& [status, stamp] : cases) {
        EXPECT_EQ(QPC_P::time_stamp(status), stamp) << status;
    }
}

TEST_F(QpcPTest, ReadingsCarryTheStampOfTheirStatusWord) {
    open({4});
    const uint16_t stamp = channels[0]->get_pressureEx().second;
    EXPECT_EQ(stamp % 25, 0);
}

// The channel is opened to 0 % and sampled; a set point sent past the
// channel meanwhile holds the raw reading at w, and once eight samples
// agree the zero becomes w.
TEST_F(QpcPTest, ZeroCalibrationSendsTheSettledRawReadingAsTheNewZero) {
    open({4});
    PressureChannel_Framework& channel = *channels[0];
    channel.set_pressure(300.0);
    ASSERT_TRUE(wait_for([&] { return handle->GetChanData(0).measured > 400; }));
    channel.calibrateSensor();
    ASSERT_TRUE(wait_for([&] { return handle->GetChanData(0).measured == 0; }));
    handle->SetPressure(0, 517.0);
    ASSERT_TRUE(wait_for([&] { return handle->GetChanData(0).measured > 2000; }));
    const uint16_t settled = handle->GetChanData(0).measured;
    ASSERT_TRUE(wait_for(
        [&] { return outcome_of([&] { channel.get_pressure(); }).code == kvn_ERROR_CODE::OK; },
        20s));
    EXPECT_TRUE(wait_for([&] { return handle->GetChanData(0).zero == settled; }));
}

}  // namespace
}  // namespace kvn
