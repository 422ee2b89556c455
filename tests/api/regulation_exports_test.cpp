// The regulation exports on a simulated chain whose flow follows its
// pressure: a closed-loop regulation that settles on its set point in the
// sensor's unit, and a custom regulation that lives eleven passes after the
// client's last value.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "simulated_set.h"
#include "support/wait_for.h"

namespace kvn::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kSettling{60000};

// The pressure channel of the chain's module in slot 1 (-1000 to 1000 mbar).
constexpr uint32_t kChainPressure1 = id_of(kvn_INSTR_TESSEL, kChainSerial, kPressureKind, 1);

// The set-point command of the chain's pressure module in a slot (sent as
// the slot + 1), as the frame log writes it: one of a frame's eight-byte
// sub-commands, three characters a byte.
std::string set_point_command(uint8_t slot) {
    return " 80 01 0" + std::to_string(slot + 1);
}
constexpr std::size_t kSubCommandText = 8 * 3;

class RegulationExportsTest : public SimulatedSetTest {
protected:
    void SetUp() override {
        SimulatedSetTest::SetUp();
        register_chain();
    }

    // Every line written so far, in order.
    const std::vector<std::string>& lines() {
        for (std::string& text : texts()) {
            lines_.push_back(std::move(text));
        }
        return lines_;
    }
    std::size_t lines_saying(const std::string& text) { return count_of(lines(), text); }
    // The set points sent to the module in that slot so far (the frame log
    // is written at verbosity 5).
    std::size_t set_point_frames(uint8_t slot = 0) {
        const std::string command = set_point_command(slot);
        std::size_t n = 0;
        for (const std::string& text : lines()) {
            if (text.rfind("FRAME_OUT\t", 0) != 0) {
                continue;
            }
            const std::size_t bytes = text.rfind('\t') + 1;
            for (std::size_t at = bytes; at < text.size(); at += kSubCommandText) {
                n += text.compare(at, command.size(), command) == 0 ? 1 : 0;
            }
        }
        return n;
    }

    // The flow stays within 10 % of the target for a whole second.
    static bool settles_on(float target) {
        auto in_band_since = steady_clock::time_point::max();
        return wait_for(
            [&] {
                float flow = 0;
                if (kvn_get_sensorValue(kChainFlow, &flow) != kvn_OK ||
                    std::fabs(flow - target) > 0.1f * target) {
                    in_band_since = steady_clock::time_point::max();
                    return false;
                }
                const auto now = steady_clock::now();
                if (in_band_since == steady_clock::time_point::max()) {
                    in_band_since = now;
                }
                return now - in_band_since >= milliseconds(1000);
            },
            kSettling);
    }

private:
    std::vector<std::string> lines_;
};

TEST_F(RegulationExportsTest, ClosedLoopSettlesOnTheSetPointInTheSensorUnit) {
    ASSERT_EQ(kvn_set_sensorRegulation(kChainFlow, kChainPressure, 40), kvn_OK);
    EXPECT_TRUE(settles_on(40));
    // The same pair again only moves the set point.
    ASSERT_EQ(kvn_set_sensorRegulation(kChainFlow, kChainPressure, 70), kvn_OK);
    EXPECT_TRUE(settles_on(70));
    EXPECT_EQ(lines_saying("REG\tStarting sensor regulation"), 1u);

    // The longest response time holds the regulator's command: twenty passes
    // after a new set point the flow has hardly moved. A short one lets it
    // settle again.
    ASSERT_EQ(kvn_set_sensorRegulationResponse(kChainFlow, 65535), kvn_OK);
    Logging::set_verbosity(5);  // a set point a pass
    const std::size_t passes = set_point_frames();
    ASSERT_EQ(kvn_set_sensorRegulation(kChainFlow, kChainPressure, 40), kvn_OK);
    ASSERT_TRUE(wait_for([&] { return set_point_frames() >= passes + 20; }));
    Logging::set_verbosity(4);
    float held = 0;
    ASSERT_EQ(kvn_get_sensorValue(kChainFlow, &held), kvn_OK);
    EXPECT_GT(held, 63.0f) << "the flow went on towards 40";
    ASSERT_EQ(kvn_set_sensorRegulationResponse(kChainFlow, 10), kvn_OK);
    EXPECT_TRUE(settles_on(40));

    // 1.8 ml/h is 30 ul/min: the set point is read in the sensor's unit.
    ASSERT_EQ(kvn_set_sensorUnit(kChainFlow, "ml/h"), kvn_OK);
    ASSERT_EQ(kvn_set_sensorRegulation(kChainFlow, kChainPressure, 1.8f), kvn_OK);
    EXPECT_TRUE(settles_on(1.8f));

    // A custom regulation of the same pressure channel ends it.
    ASSERT_EQ(kvn_set_customSensorRegulation(0, 1, 100, kChainPressure), kvn_OK);
    const std::vector<std::string>& all = lines();
    const std::vector<std::string> last(all.end() - 2, all.end());
    EXPECT_EQ(last,
              (std::vector<std::string>{"REG\tStopping sensor regulation due to function call",
                                        "REG\tStarting custom regulation"}));
    // With no sensor regulation left the response time is simply not kept.
    ASSERT_EQ(kvn_set_sensorRegulationResponse(kChainFlow, 10), kvn_OK);
}

// One call: the regulator commands the pressure in eleven passes, then the
// loop stops it once and commands nothing more. A sensor regulation of the
// module in slot 1 counts the passes, a set point each.
TEST_F(RegulationExportsTest, CustomRegulationStopsElevenPassesAfterTheLastCall) {
    Logging::set_verbosity(5);  // the frames the chain is sent
    ASSERT_EQ(kvn_set_sensorRegulation(kChainFlow, kChainPressure1, 10), kvn_OK);
    ASSERT_TRUE(wait_for([&] { return set_point_frames(1) >= 3; }));
    ASSERT_EQ(kvn_set_customSensorRegulation(0, 50, 120, kChainPressure), kvn_OK);
    const std::string timeout = "REG\tStopping custom regulation due to timeout";
    ASSERT_TRUE(wait_for([&] { return lines_saying(timeout) == 1; }));
    const std::size_t passes = set_point_frames(1);
    ASSERT_TRUE(wait_for([&] { return set_point_frames(1) >= passes + 5; }));
    EXPECT_EQ(set_point_frames(0), 11u);
    EXPECT_EQ(lines_saying(timeout), 1u);
    EXPECT_EQ(lines_saying("REG\tStarting custom regulation"), 1u);
}

// A limit of 0 bounds every reading to 0: the range says so, and a
// regulation of that sensor is refused, as the same scale given while one
// runs ends it.
TEST_F(RegulationExportsTest, AScaleLimitOfZeroLeavesNothingToRegulate) {
    ASSERT_EQ(kvn_set_sensorCustomScaleEx(kChainFlow, 1, 0, 0, 0), kvn_OK);
    float low = -1;
    float high = -1;
    ASSERT_EQ(kvn_get_sensorRange(kChainFlow, &low, &high), kvn_OK);
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 0.0f);
    EXPECT_EQ(kvn_set_sensorRegulation(kChainFlow, kChainPressure, 10), kvn_Wrong_parameter);
    EXPECT_EQ(lines_saying("REG\tStarting sensor regulation"), 0u);

    ASSERT_EQ(kvn_set_sensorCustomScale(kChainFlow, 1, 0, 0), kvn_OK);
    ASSERT_EQ(kvn_get_sensorRange(kChainFlow, &low, &high), kvn_OK);
    EXPECT_EQ(high, 120.0f);
    ASSERT_EQ(kvn_set_sensorRegulation(kChainFlow, kChainPressure, 10), kvn_OK);
    ASSERT_EQ(kvn_set_sensorCustomScaleEx(kChainFlow, 1, 0, 0, 0), kvn_OK);
    EXPECT_EQ(lines_saying("REG\tStopping sensor regulation due to function call"), 1u);
}

// A client that feeds the measured flow every 100 ms keeps the regulation
// running far beyond one lifetime and brings the flow to its set point;
// when the values stop, so does the regulation.
TEST_F(RegulationExportsTest, CustomRegulationRunsWhileTheClientFeedsIt) {
    Logging::set_verbosity(5);
    const std::string timeout = "REG\tStopping custom regulation due to timeout";
    const float target = 30;
    auto in_band_since = steady_clock::time_point::max();
    const auto deadline = steady_clock::now() + kSettling;
    bool settled = false;
    while (!settled && steady_clock::now() < deadline) {
        float flow = 0;
        ASSERT_EQ(kvn_get_sensorValue(kChainFlow, &flow), kvn_OK);
        ASSERT_EQ(kvn_set_customSensorRegulation(flow, target, 120, kChainPressure), kvn_OK);
        const auto now = steady_clock::now();
        if (std::fabs(flow - target) > 0.1f * target) {
            in_band_since = steady_clock::time_point::max();
        } else if (in_band_since == steady_clock::time_point::max()) {
            in_band_since = now;
        }
        settled = now - in_band_since >= milliseconds(1000);
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(settled);
    EXPECT_EQ(lines_saying(timeout), 0u);
    EXPECT_GT(set_point_frames(), 11u);
    EXPECT_EQ(lines_saying("REG\tStarting custom regulation"), 1u);
    EXPECT_TRUE(wait_for([&] { return lines_saying(timeout) == 1; }));
}

}  // namespace
}  // namespace kvn::test
