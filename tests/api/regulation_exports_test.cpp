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

// The set-point command of the chain's pressure module in slot 0 (sent as
// slot 1), as the frame log writes it.
const std::string kSetPointFrame = " 80 01 01";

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
    std::size_t set_point_frames() {
        std::size_t n = 0;
        for (const std::string& text : lines()) {
            if (text.rfind("FRAME_OUT\t", 0) == 0 &&
                text.compare(text.rfind('\t') + 1, kSetPointFrame.size(), kSetPointFrame) == 0) {
                ++n;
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
    EXPECT_EQ(kvn_set_sensorRegulationResponse(kChainFlow, 10), kvn_OK);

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

// One call: the regulator commands the pressure for at most eleven passes,
// then the loop stops it once and commands nothing more.
TEST_F(RegulationExportsTest, CustomRegulationStopsElevenPassesAfterTheLastCall) {
    Logging::set_verbosity(5);  // the frames the chain is sent
    ASSERT_EQ(kvn_set_customSensorRegulation(0, 50, 120, kChainPressure), kvn_OK);
    const std::string timeout = "REG\tStopping custom regulation due to timeout";
    ASSERT_TRUE(wait_for([&] { return lines_saying(timeout) == 1; }));
    // A command queued by the last pass reaches the frame log shortly after.
    std::this_thread::sleep_for(milliseconds(300));
    const std::size_t commands = set_point_frames();
    EXPECT_GE(commands, 1u);
    EXPECT_LE(commands, 11u);
    // Several passes later: nothing more sent, and no second stop.
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_EQ(set_point_frames(), commands);
    EXPECT_EQ(lines_saying(timeout), 1u);
    EXPECT_EQ(lines_saying("REG\tStarting custom regulation"), 1u);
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
