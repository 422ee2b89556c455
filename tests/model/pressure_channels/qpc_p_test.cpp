// The pressure controller's channel on its simulator: ranges, response
// modes, the manual valve, the time stamp and the zero calibration.
#include "model/pressure_channels/qpc_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "model/pressure_channels/pressure_channel_factory.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"
#include "support/outcome.h"
#include "support/relayed_instruments.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::message;
using test::outcome_of;
using test::wait_for;

const test::Outcome kOutOfRange =
    message(kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range");
using Command = std::array<uint8_t, 4>;

class QpcPTest : public testing::Test {
protected:
    void TearDown() override { close(); }
    void close() {
        channels.clear();
        handle.reset();
        relay.reset();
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

    // The same on a device that records the frames and holds channel 0's
    // raw reading at held_raw while it is not kFree.
    void open_on_relay(const std::vector<int>& codes) {
        auto held = held_raw;
        auto relayed = test::open_relayed_qpc(serial, codes, false, [held](Bytes& report) {
            const int raw = held->load();
            if (raw != kFree && report.size() >= 8 && report[0] == 0xA0) {  // module 0, measured
                report[4] = static_cast<uint8_t>(raw >> 8);
                report[5] = static_cast<uint8_t>(raw & 0xFF);
            }
        });
        relay = relayed.relay;
        handle = relayed.handle;
        for (const uint8_t number : handle->GetChannelNumbers()) {
            channels.push_back(make_pressure_channel(handle, serial, number));
        }
    }

    // The set point, manual and zero commands written to channel 0.
    std::vector<Command> channel_0_commands() const {
        std::vector<Command> found;
        for (const Command& c : test::qpc_commands(*relay)) {
            if (c[0] == 0xA0 && (c[1] == 0x05 || c[1] == 0x0F || c[1] == 0x35)) {
                found.push_back(c);
            }
        }
        return found;
    }

    static constexpr int kFree = -1;
    uint16_t serial = 0x0640;
    std::shared_ptr<QPC_handle> handle;
    std::vector<std::shared_ptr<PressureChannel_Framework>> channels;
    std::shared_ptr<test::RelayDevice> relay;
    std::shared_ptr<std::atomic<int>> held_raw = std::make_shared<std::atomic<int>>(kFree);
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
        // The compact pass runs under 0x0641, so its ids differ from the regular pass in serial as
        // well as in type.
        ++serial;
    }
}

TEST_F(QpcPTest, UpdateRangeKeepsTheUserLimits) {
    open({4});
    PressureChannel_Framework& channel = *channels[0];
    channel.set_LimitMin(100.0);
    channel.set_LimitMax(800.0);
    // Both limits lie strictly inside 0 to 1034, so a refresh that reset them to the range would
    // show.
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
    // 65535 leaves 35 after 25 full turns of 2620, and 35 * 25 = 875.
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

// The settle rule of the zero calibration, pass by pass: from pass 21 on,
// eight samples within one count give their middle (with a spread of one,
// that is the lower of the two values, never the higher).
TEST(QpcPZeroTest, SamplesSettleFromPassTwentyOneWithinOneCountOnTheirMiddle) {
    using Samples = QPC_P::ZeroSamples;
    constexpr uint16_t w = 2300;
    const Samples constant = {w, w, w, w, w, w, w, w};
    const Samples alternating = {w, w + 1, w, w + 1, w, w + 1, w, w + 1};
    const Samples one_low = {w + 1, w + 1, w + 1, w, w + 1, w + 1, w + 1, w + 1};
    const Samples spread_of_two = {w, w + 1, w + 2, w + 1, w, w + 1, w + 2, w + 1};
    const Samples top_of_scale = {65535, 65534, 65535, 65534, 65535, 65534, 65535, 65534};
    struct Case {
        const char* name;
        int pass;
        Samples samples;
        std::optional<uint16_t> zero;
    };
    const Case cases[] = {
        {"nothing sampled yet", 0, Samples{}, std::nullopt},
        {"constant before pass 21", 20, constant, std::nullopt},
        {"constant at pass 21", 21, constant, w},
        {"constant at the last pass", 69, constant, w},
        {"alternating before pass 21", 20, alternating, std::nullopt},
        {"alternating", 21, alternating, w},
        {"one sample lower", 40, one_low, w},
        {"spread of two", 21, spread_of_two, std::nullopt},
        {"top of the raw scale", 21, top_of_scale, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QPC_P::settled_zero(c.pass, c.samples), c.zero);
    }
    // A spread of two never settles, however long it lasts.
    for (int pass = 0; pass < 70; ++pass) {
        EXPECT_EQ(QPC_P::settled_zero(pass, spread_of_two), std::nullopt) << pass;
    }
}

TEST_F(QpcPTest, EveryChannelIsSentResponseFactorFiveWhenItOpens) {
    open_on_relay({4, 4, 3});
    ASSERT_EQ(channels.size(), 3u);
    const auto alphas = [&] {
        std::vector<Command> found;
        for (const Command& c : test::qpc_commands(*relay)) {
            if ((c[1] & 0x7F) == 0x0A) {
                found.push_back(c);
            }
        }
        return found;
    };
    ASSERT_TRUE(wait_for([&] { return alphas().size() >= 3; }));
    // Channel 1 is module 0's B channel (0x80), channel 2 module 1's A.
    const std::vector<Command> expected = {
        {0xA0, 0x0A, 0x00, 0x05}, {0xA0, 0x8A, 0x00, 0x05}, {0xA2, 0x0A, 0x00, 0x05}};
    EXPECT_EQ(alphas(), expected);
}

// The channel is opened to 0 % and its raw reading sampled; the reading, held
// at a word that neither a set point nor the opening gives, becomes the new
// zero once it has settled, not before pass 21 (2.1 s), and nothing else is
// commanded meanwhile.
TEST_F(QpcPTest, ZeroCalibrationSendsTheSettledRawReadingAsTheNewZero) {
    open_on_relay({4});
    PressureChannel_Framework& channel = *channels[0];
    constexpr uint16_t kSettled = 0x04D3;
    held_raw->store(kSettled);
    ASSERT_TRUE(wait_for([&] { return handle->GetChanData(0).measured == kSettled; }));
    relay->clear_written();

    const auto start = std::chrono::steady_clock::now();
    channel.calibrateSensor();
    const auto zero_sent = [&] {
        const std::vector<Command> commands = channel_0_commands();
        return std::any_of(commands.begin(), commands.end(),
                           [](const Command& c) { return c[1] == 0x35; });
    };
    ASSERT_TRUE(wait_for(zero_sent, 20s));
    // 21 waits of at least 100 ms each came first.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(channel_0_commands(),
              (std::vector<Command>{{0xA0, 0x0F, 0x00, 0x00}, {0xA0, 0x35, 0x04, 0xD3}}));
    EXPECT_TRUE(wait_for([&] { return handle->GetChanData(0).zero == kSettled; }));
    EXPECT_TRUE(
        wait_for([&] { return outcome_of([&] { channel.get_pressure(); }) == test::ok(); }));
}

}  // namespace
}  // namespace kvn
