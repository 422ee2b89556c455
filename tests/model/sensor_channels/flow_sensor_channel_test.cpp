// What the three flow channels share - unit, custom scale, range under the
// scale - run on each of them.
#include "model/sensor_channels/flow_sensor_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/sensor_channels/flowvx_q.h"
#include "model/sensor_channels/qoz_q.h"
#include "model/sensor_channels/snb_q.h"
#include "sensor_test_support.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::code_of;
using test::expect_recorded;
using test::wait_for;
using E = kvn_ERROR_CODE;

struct Kind {
    const char* name;
    // A channel whose flow is not 0 (its magnitude above 0.5).
    std::function<std::shared_ptr<FlowSensorChannel>(uint16_t serial)> open;
    double full_scale;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kKinds[] = {
    {"board",
     [](uint16_t serial) {
         return std::make_shared<SNB_Q>(test::open_board(serial, {6}), serial, 0);
     },
     1100.0},
    {"chain",
     [](uint16_t serial) {
         const auto chain = test::open_chain(serial, test::pressure_module(4, 6, 1280));
         // The simulated flow follows the pressure.
         chain->SetFlowvxPressure(0, 500.0);
         auto q = std::make_shared<FlowVX_Q>(chain, serial, 0);
         EXPECT_TRUE(wait_for([&] { return std::fabs(q->get_sensorValue()) > 1.0; }));
         return q;
     },
     1100.0},
    {"airflow",
     [](uint16_t serial) {
         return std::make_shared<QOZ_Q>(test::open_airflow(serial, false), serial, 0);
     },
     10000.0},
};

class FlowChannelTest : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override { channel_ = GetParam().open(0x0D01); }
    void TearDown() override {
        channel_.reset();
        remove_all_simulated_snb();
        remove_all_simulated_tessel();
        remove_all_simulated_qoz();
    }

    double full() const { return GetParam().full_scale; }
    void expect_range(double max) {
        EXPECT_DOUBLE_EQ(channel_->get_rangeMax(), max);
        EXPECT_DOUBLE_EQ(channel_->get_rangeMin(), -max);
    }

    std::shared_ptr<FlowSensorChannel> channel_;
};

TEST_P(FlowChannelTest, UnitTextsStoredAsGivenOrRefused) {
    // Six bytes: the one-byte micro sign, then l/min.
    EXPECT_EQ(channel_->Get_Unit(), std::string("\xB5l/min", 6));
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"ml/min", true},         {"NL per S", true},  {"ul/h", true},
        {"/min", true},           {"\xB5l/day", true}, {"microliters / minute", true},
        {"\xC2\xB5l/min", false},  // the two-byte UTF-8 micro sign
        {"bar", false},           {"ul", false},       {"", false},
        {"l/week", false},
    };
    std::string stored = channel_->Get_Unit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.accepted) {
            channel_->Set_Unit(c.text);
            stored = c.text;
        } else {
            expect_recorded(
                *channel_, [&] { channel_->Set_Unit(c.text); }, E::Wrong_parameter, "Invalid unit");
        }
        EXPECT_EQ(channel_->Get_Unit(), stored);
    }
}

TEST_P(FlowChannelTest, ScaleWithAndWithoutLimit) {
    expect_range(full());
    channel_->set_scaleFactor(2.0, 0.0, 0.0);
    expect_range(2.0 * full());
    EXPECT_GT(std::fabs(channel_->get_sensorValue()), 1.0);

    // The limit bounds the value and is the range; its sign does not matter.
    channel_->set_scaleFactorEx(2.0, 0.0, 0.0, -0.5);
    expect_range(0.5);
    EXPECT_DOUBLE_EQ(std::fabs(channel_->get_sensorValue()), 0.5);
    EXPECT_DOUBLE_EQ(std::fabs(channel_->get_sensorValueEx().first), 0.5);
    uint8_t unused = 0;
    EXPECT_DOUBLE_EQ(std::fabs(channel_->get_sensorValueNoErr(unused)), 0.5);

    // A scale without limit drops it; the range is the polynomial's largest
    // magnitude over the full scale: t - t^2 / F peaks at F / 4.
    channel_->set_scaleFactor(1.0, -1.0 / full(), 0.0);
    expect_range(full() / 4.0);
    EXPECT_GT(std::fabs(channel_->get_sensorValue()), 0.5);
}

// A limit of 0 bounds every value to 0, and the range says so instead of
// showing the scale's own (the regulation refuses a range of 0).
TEST_P(FlowChannelTest, LimitZeroBoundsValuesAndTheRange) {
    channel_->set_scaleFactorEx(3.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(channel_->get_sensorValue(), 0.0);
    expect_range(0.0);
    channel_->set_scaleFactor(3.0, 0.0, 0.0);
    expect_range(3.0 * full());
}

TEST_P(FlowChannelTest, RefusedScalesChangeNothing) {
    channel_->set_scaleFactorEx(1.0, 0.0, 0.0, 0.25);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double a, b, c, limit;
        bool with_limit;
    } not_finite[] = {
        {nan, 0.0, 0.0, 1.0, false}, {0.0, nan, 0.0, 1.0, false}, {1.0, 0.0, inf, 1.0, false},
        {-inf, 0.0, 0.0, 1.0, true}, {1.0, 0.0, 0.0, nan, true},  {1.0, 0.0, 0.0, inf, true},
    };
    for (const auto& s : not_finite) {
        expect_recorded(
            *channel_,
            [&] {
                if (s.with_limit) {
                    channel_->set_scaleFactorEx(s.a, s.b, s.c, s.limit);
                } else {
                    channel_->set_scaleFactor(s.a, s.b, s.c);
                }
            },
            E::Wrong_parameter, "Parameter is out of range");
    }
    expect_recorded(
        *channel_, [&] { channel_->set_scaleFactor(0.0, 0.0, 0.0); }, E::Wrong_parameter,
        "Invalid unit");
    expect_recorded(
        *channel_, [&] { channel_->set_scaleFactorEx(0.0, -0.0, 0.0, 3.0); }, E::Wrong_parameter,
        "Invalid unit");
    expect_range(0.25);
    EXPECT_DOUBLE_EQ(std::fabs(channel_->get_sensorValue()), 0.25);
}

// Finite coefficients whose result overflows: the value is no value, and
// the range saturates instead of becoming infinite.
TEST_P(FlowChannelTest, OverflowingScaleGivesNoValueAndAFiniteRange) {
    channel_->set_scaleFactor(1e308, 1e308, 0.0);
    expect_recorded(
        *channel_, [&] { channel_->get_sensorValue(); }, E::Wrong_command,
        "Unavailable functionality");
    expect_recorded(
        *channel_, [&] { channel_->get_sensorValueEx(); }, E::Wrong_command,
        "Unavailable functionality");
    uint8_t unused = 0;
    EXPECT_EQ(code_of([&] { channel_->get_sensorValueNoErr(unused); }), E::Wrong_command);
    expect_range(std::numeric_limits<double>::max());
    // inf - inf in the range search: the full scale stands in.
    channel_->set_scaleFactor(0.0, 1e308, -1e308);
    expect_range(full());
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowChannelTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& info) { return info.param.name; });

}  // namespace
}  // namespace kvn
