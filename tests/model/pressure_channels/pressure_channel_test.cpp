// What both pressure channels do alike, each on its simulator: set points
// within the user limits, the limits themselves, the unit text, and the
// calibration that refuses pressure traffic while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "model/pressure_channels/flowvx_p.h"
#include "model/pressure_channels/pressure_bench.h"
#include "model/pressure_channels/pressure_channel_factory.h"
#include "model/pressure_channels/qpc_p.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_handle.h"
#include "support/outcome.h"
#include "support/relayed_instruments.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::message;
using test::ok;
using test::outcome_of;
using test::plain;
using test::PressureBench;
using test::wait_for;

// NaN compares false with every number, so a check of the form value < min || value > max would
// let it pass; the refusals below prove that the channel catches it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const test::Outcome kOutOfRange =
    message(kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range");

// One row per channel class. The tests are written once against PressureChannel_Framework, and
// whatever differs between the classes comes through a field here or through the bench.
struct Kind {
    const char* name;
    PressureBench (*open)(uint16_t serial);
    // What the recorded operations throw while the sensor is calibrating.
    test::Outcome calibrating;
    bool reads_while_calibrating;  // get_pressureNoErr
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

PressureBench open_qpc(uint16_t serial) { return test::open_qpc_channel(serial); }
PressureBench open_chain(uint16_t serial) { return test::open_chain_channel(serial); }

// The two classes differ in what they throw during a calibration: the controller's exception
// carries the text, the chain's only the code. The detail recorded in the channel is the same
// sentence for both, which is why expect_recorded takes its text separately.
const Kind kKinds[] = {
    {"controller", open_qpc, message(kvn_ERROR_CODE::Calibrating, "Sensor is calibrating"), true},
    {"chain", open_chain, plain(kvn_ERROR_CODE::Calibrating), false},
};

class PressureChannelTest : public testing::TestWithParam<Kind> {
protected:
    static constexpr uint16_t kSerial = 0x0310;

    void SetUp() override { bench = GetParam().open(kSerial); }
    // The channel and handle go before the simulator behind them. A test may have emptied the
    // bench already; assigning an empty one again does no harm.
    void TearDown() override {
        bench = {};
        remove_simulated_qpc(kSerial, false);
    }

    PressureChannel_Framework& channel() { return *bench.channel; }
    // Polls, because a reading can trail the command that causes it. A pressure that is already
    // there passes at the first poll, so a test that expects nothing to change has to sleep before
    // it asks, or it would pass before a wrong command could show.
    bool reads_near(double mbar) {
        return wait_for(
            [&] { return std::fabs(channel().get_pressure() - mbar) <= bench.tolerance; });
    }
    // Looks at the error the channel keeps, which is separate from the exception that outcome_of
    // catches: an operation can throw and still leave this untouched, as set_pressureEx does
    // during a calibration.
    void expect_recorded(const test::Outcome& outcome, const char* text) {
        EXPECT_EQ(channel().get_errorCode(), outcome.code);
        EXPECT_EQ(channel().get_detail(), text);
    }

    PressureBench bench;
};

TEST_P(PressureChannelTest, SetPointsWithinTheLimitsReadBackAndOthersAreRefused) {
    EXPECT_EQ(channel().get_limitMin(), channel().get_rangeMin());
    EXPECT_EQ(channel().get_limitMax(), channel().get_rangeMax());
    const double max = channel().get_limitMax();
    // Both ends are included, which makes the limits inclusive: 0 and max are accepted, while max
    // + 0.001 and -0.001 are refused further down.
    for (const double mbar : {0.0, 250.0, 517.0, max}) {
        SCOPED_TRACE(mbar);
        channel().set_pressure(mbar);
        EXPECT_TRUE(reads_near(mbar));
        EXPECT_NEAR(channel().get_pressureEx().first, mbar, bench.tolerance);
        uint8_t error = 0;
        EXPECT_NEAR(channel().get_pressureNoErr(error), mbar, bench.tolerance);
    }
    // Has to stand before the refusals, since each of them records Wrong_parameter.
    EXPECT_EQ(channel().get_errorCode(), kvn_ERROR_CODE::OK);
    for (const double mbar : {max + 0.001, -0.001, kNaN, kInf, -kInf}) {
        SCOPED_TRACE(mbar);
        EXPECT_EQ(outcome_of([&] { channel().set_pressure(mbar); }), kOutOfRange);
        expect_recorded(kOutOfRange, "Parameter is out of range");
    }
    // Nothing refused was sent: the last accepted set point still holds.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(reads_near(max));
}

TEST_P(PressureChannelTest, LimitsOutsideTheRangeCrossingOrNotFiniteAreRefused) {
    // Limits strictly inside the range separate the two reasons for refusal: 99 as a maximum and
    // 901 as a minimum lie within the range and fail only because they cross the other limit.
    channel().set_LimitMin(100.0);
    channel().set_LimitMax(900.0);
    const double range_min = channel().get_rangeMin();
    const double range_max = channel().get_rangeMax();
    struct Refused {
        const char* name;
        std::function<void(PressureChannel_Framework&)> call;
    };
    const Refused refused[] = {
        {"max below min", [](auto& c) { c.set_LimitMax(99.0); }},
        {"min above max", [](auto& c) { c.set_LimitMin(901.0); }},
        {"min below range", [&](auto& c) { c.set_LimitMin(range_min - 1.0); }},
        {"max above range", [&](auto& c) { c.set_LimitMax(range_max + 1.0); }},
        {"min NaN", [](auto& c) { c.set_LimitMin(kNaN); }},
        {"max NaN", [](auto& c) { c.set_LimitMax(kNaN); }},
        {"min -inf", [](auto& c) { c.set_LimitMin(-kInf); }},
        {"max +inf", [](auto& c) { c.set_LimitMax(kInf); }},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(outcome_of([&] { r.call(channel()); }), kOutOfRange);
        expect_recorded(kOutOfRange, "Parameter is out of range");
        EXPECT_EQ(channel().get_limitMin(), 100.0);
        EXPECT_EQ(channel().get_limitMax(), 900.0);
    }
    // The limits still bound the set points.
    EXPECT_EQ(outcome_of([&] { channel().set_pressure(950.0); }), kOutOfRange);
    EXPECT_EQ(outcome_of([&] { channel().set_pressure(50.0); }), kOutOfRange);
    EXPECT_EQ(outcome_of([&] { channel().set_pressure(900.0); }), ok());
}

// A limit is compared with what the outlet was last sent, a pushed limit or
// a regulation command included, so that the outlet ends inside the limits.
TEST_P(PressureChannelTest, ALimitThatExcludesTheCommandedPressureCommandsItself) {
    channel().set_pressure(500.0);
    ASSERT_TRUE(reads_near(500.0));
    channel().set_LimitMax(300.0);
    EXPECT_TRUE(reads_near(300.0));
    // 400 excludes the 300 pushed, though not the set point of 500.
    channel().set_LimitMax(1000.0);
    // The maximum has to be raised first: with 300 still in force, a minimum of 400 would cross it
    // and be refused. The last pressure sent is 300, below 400, so 400 is commanded.
    channel().set_LimitMin(400.0);
    EXPECT_TRUE(reads_near(400.0));
    // Neither excludes 400: nothing is commanded.
    channel().set_LimitMin(250.0);
    channel().set_LimitMax(900.0);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(reads_near(400.0));

    uint8_t error = 0;
    // The unrecorded set point counts as sent too. Compared with the earlier set_pressure of 500,
    // a maximum of 600 would exclude nothing and the outlet would stay at 800; compared with 800
    // it pushes 600.
    channel().set_pressureEx(800.0, error);
    ASSERT_TRUE(reads_near(800.0));
    channel().set_LimitMax(600.0);
    EXPECT_TRUE(reads_near(600.0));
    channel().set_LimitMin(100.0);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(reads_near(600.0));
    EXPECT_EQ(channel().get_limitMin(), 100.0);
    EXPECT_EQ(channel().get_limitMax(), 600.0);
}

TEST_P(PressureChannelTest, UnitTextIsStoredAsWrittenAndAnUnknownOneIsRefused) {
    EXPECT_EQ(channel().Get_PressureUnit(), "mbar");
    const double range_max = channel().get_rangeMax();
    channel().Set_PressureUnit("PSI");
    EXPECT_EQ(channel().Get_PressureUnit(), "PSI");
    const test::Outcome invalid = message(kvn_ERROR_CODE::Wrong_parameter, "Invalid unit");
    // A known unit followed by more characters, as in mbar2, does not match, and a refusal keeps
    // the unit set before.
    for (const char* text : {"furlong", "", "mbar2"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(outcome_of([&] { channel().Set_PressureUnit(text); }), invalid);
        expect_recorded(invalid, "Invalid unit");
        EXPECT_EQ(channel().Get_PressureUnit(), "PSI");
    }
    // Range and limits stay in mbar: converting values is not the channel's job.
    EXPECT_EQ(channel().get_rangeMax(), range_max);
    EXPECT_EQ(channel().get_limitMax(), range_max);
}

TEST_P(PressureChannelTest, CalibrationRefusesPressureTrafficWithFourteenUntilItEnds) {
    const Kind& kind = GetParam();
    channel().set_pressure(100.0);
    // Returns while the calibration goes on in its own thread. The refusals below count on that:
    // they must all run before the calibration ends, roughly 2 s on the controller, or the calls
    // would succeed.
    channel().calibrateSensor();
    struct Refused {
        const char* name;
        std::function<void(PressureChannel_Framework&)> call;
    };
    // Each argument would be acceptable at another time, so only the calibration can refuse it. A
    // minimum of 150 or a maximum of 60 would also exclude the commanded 100 and push a pressure
    // into the running calibration.
    const Refused refused[] = {
        {"second calibration", [](auto& c) { c.calibrateSensor(); }},
        {"get_pressure", [](auto& c) { c.get_pressure(); }},
        {"get_pressureEx", [](auto& c) { c.get_pressureEx(); }},
        {"set_pressure", [](auto& c) { c.set_pressure(50.0); }},
        {"set_LimitMin", [](auto& c) { c.set_LimitMin(150.0); }},
        {"set_LimitMax", [](auto& c) { c.set_LimitMax(60.0); }},
        {"set_manual", [](auto& c) { c.set_manual(0, 50.0); }},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(outcome_of([&] { r.call(channel()); }), kind.calibrating);
        expect_recorded(kind.calibrating, "Sensor is calibrating");
    }
    EXPECT_EQ(channel().get_limitMin(), channel().get_rangeMin());
    EXPECT_EQ(channel().get_limitMax(), channel().get_rangeMax());

    // The unrecorded forms throw and leave the last recorded error alone.
    EXPECT_THROW(channel().Set_PressureUnit("furlong"), sdk_error);
    uint8_t error = 0;
    EXPECT_EQ(outcome_of([&] { channel().set_pressureEx(50.0, error); }),
              plain(kvn_ERROR_CODE::Calibrating));
    // The one call here whose success depends on the class: the controller still gives a reading,
    // the chain throws the bare code.
    EXPECT_EQ(outcome_of([&] { channel().get_pressureNoErr(error); }),
              kind.reads_while_calibrating ? ok() : plain(kvn_ERROR_CODE::Calibrating));
    // The refused unit has put its own text here, replacing the calibration message; had either
    // unrecorded call recorded its failure, that text would be gone. It also shows that the unit
    // check still works while calibrating.
    EXPECT_EQ(channel().get_detail(), "Invalid unit");
    if (bench.relay) {  // the chain's simulator ignores a valve opening
        EXPECT_TRUE(test::chain_sub_commands(*bench.relay, {0x92, 0x01, 0x01}).empty());
    }

    // A stable sensor ends the zero calibration after about 2 s, the module's
    // after 5 s.
    ASSERT_TRUE(
        wait_for([&] { return outcome_of([&] { channel().get_pressure(); }) == ok(); }, 30s));
    EXPECT_EQ(outcome_of([&] { channel().set_LimitMin(10.0); }), ok());
    EXPECT_EQ(outcome_of([&] { channel().set_pressure(50.0); }), ok());
    EXPECT_EQ(outcome_of([&] { channel().set_manual(0, 10.0); }), ok());
}

// The calibration thread owns neither the channel nor its handle: dropping
// both mid-calibration frees them at once, and joins the thread first.
TEST_P(PressureChannelTest, DroppingTheLastReferencesMidCalibrationFreesEverythingAtOnce) {
    channel().calibrateSensor();
    std::this_thread::sleep_for(300ms);  // well into the sampling
    // Weak references watch the two objects without keeping them alive. Once the bench is emptied,
    // an owner left anywhere, the thread included, would keep expired() false.
    const std::weak_ptr<Handle_Framework> handle = bench.handle;
    const std::weak_ptr<PressureChannel_Framework> weak_channel = bench.channel;
    bench = {};
    EXPECT_TRUE(weak_channel.expired());
    EXPECT_TRUE(handle.expired());
    // A thread that outlived them would now step into freed memory, which
    // the sanitizer builds report.
    std::this_thread::sleep_for(300ms);
}

// Runs each TEST_P above once per row of kKinds and ends the test's name with the row's, which
// must therefore be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothClasses, PressureChannelTest, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PressureChannelFactoryTest, BuildsTheClassOfEachTypeAndRefusesOthersWithSeven) {
    constexpr uint16_t kSerial = 0x0220;
    create_simulated_qpc(kSerial, 0, {1}, false);
    create_simulated_qpc(kSerial, 0, {1}, true);
    create_simulated_tessel(kSerial, 0, {1, 7, 0, 1, 0, 0, 0, 0, 0, 0}, false);
    create_simulated_tessel(kSerial, 0, {1, 7, 0, 1, 0, 0, 0, 0, 0, 0}, true);
    create_simulated_qvs(kSerial, 0, {0x101});
    {
        // The handles live in this inner block so that they are gone before the simulators are
        // removed below.
        const std::shared_ptr<Handle_Framework> qpc[] = {
            std::make_shared<QPC_handle>(kSerial, kvn_INSTRUMENT_TYPE::QPC),
            std::make_shared<QPC_handle>(kSerial, kvn_INSTRUMENT_TYPE::QPCVX)};
        for (const auto& handle : qpc) {
            auto channel = make_pressure_channel(handle, kSerial, 0);
            EXPECT_NE(std::dynamic_pointer_cast<QPC_P>(channel), nullptr);
            // A cross cast from the channel base to the capability: null here and set for the
            // chain, so callers can test a channel for it instead of knowing its class.
            EXPECT_EQ(std::dynamic_pointer_cast<Capabilities::StopRegulation>(channel), nullptr);
        }
        const std::shared_ptr<Handle_Framework> chains[] = {
            std::make_shared<Tessel_handle>(kSerial, kvn_INSTRUMENT_TYPE::Tessel),
            std::make_shared<Tessel_handle>(kSerial, kvn_INSTRUMENT_TYPE::Tessel_OEM)};
        for (const auto& handle : chains) {
            auto channel = make_pressure_channel(handle, kSerial, 0);
            EXPECT_NE(std::dynamic_pointer_cast<FlowVX_P>(channel), nullptr);
            EXPECT_NE(std::dynamic_pointer_cast<Capabilities::StopRegulation>(channel), nullptr);
        }
        // An instrument the factory has no pressure channel for: it throws and does not return
        // null.
        const auto box = std::make_shared<QVS_handle>(kSerial);
        EXPECT_EQ(outcome_of([&] { make_pressure_channel(box, kSerial, 0); }),
                  plain(kvn_ERROR_CODE::Failed_init_all_instr));
    }
    remove_simulated_qpc(kSerial, false);
    remove_simulated_qpc(kSerial, true);
    remove_all_simulated_tessel();
    remove_simulated_qvs(kSerial);
}

}  // namespace
}  // namespace kvn
