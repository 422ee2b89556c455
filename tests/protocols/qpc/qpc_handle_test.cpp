/*
 * Drives a QPC_handle against simulated controllers and checks what a caller sees: channel lists,
 * readings, set points, errors, status and log lines. A test registers a simulator, then opens a
 * handle by serial and type; commands change the simulator, and its reports bring the effect back
 * into the handle's stored channel data. That return path runs on the handle's own thread, so such
 * checks poll through wait_for. Some tests stop the thread with end_thread and pass encoded
 * reports to parse_frame instead, which makes the stored state exact.
 */
#include "protocols/qpc/qpc_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_frames.h"
#include "protocols/qpc/qpc_sim.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::wait_for;

// Configuration code 4 gives this scale, 1034.19 mbar, so one raw count is about 0.272 mbar in the
// tests below.
constexpr double kFullScale1034 = 15 * 68.946;
// One raw count of a simulated channel, in mbar.
double count_of(double full_scale) { return full_scale / 3800; }

kvn_INSTRUMENT_TYPE type_of(bool vx) {
    return vx ? kvn_INSTRUMENT_TYPE::QPCVX : kvn_INSTRUMENT_TYPE::QPC;
}

// Checks the code as well as the type, which EXPECT_THROW cannot do. An exception that is not an
// sdk_error passes through and fails the test.
void expect_code(kvn_ERROR_CODE code, const std::function<void()>& call, const char* what) {
    try {
        call();
        ADD_FAILURE() << what << ": no error";
    } catch (const sdk_error& e) {
        EXPECT_EQ(e.code(), code) << what;
    }
}

class QpcHandleTest : public ::testing::Test {
protected:
    // Simulators stay registered after the test that made them, so a leftover could be detected by
    // the next test. Clearing on both sides also covers a test that stopped early.
    void SetUp() override { remove_all_simulated_qpc(); }
    void TearDown() override {
        remove_all_simulated_qpc();
        // Two tests raise the verbosity to 5; without this reset the tests after them would keep
        // logging frames.
        Logging::set_verbosity(0);
    }

    // Waits until a reading of the channel is within one raw count of mbar.
    static bool reads_near(QPC_handle& h, uint8_t channel, double mbar, double count) {
        return wait_for([&] {
            try {
                return std::fabs(h.ReadPressure(channel).second - mbar) <= count + 1e-9;
            } catch (const std::exception&) {
                // A throwing read counts as not there yet, so the wait goes on until it succeeds
                // or times out.
                return false;
            }
        });
    }

    // Polls until the handle has its data again, for use after a reconnection. Errors other than a
    // lost connection are not swallowed and end the wait.
    static bool ready(QPC_handle& h) {
        return wait_for([&] {
            try {
                h.throw_if_data_not_ready();
                return true;
            } catch (const connection_lost_error&) {
                return false;
            }
        });
    }
};

// One simulator layout and what the handle must report for it. codes has one entry per physical
// slot, while numbers, highest and full_scale run in parallel: entry i of each describes the same
// listed channel.
struct Configuration {
    const char* name;
    std::vector<int> codes;
    bool vx;
    std::vector<uint8_t> numbers;
    std::vector<double> highest;  // range of each listed number, mbar
    std::vector<double> full_scale;
};

// googletest finds this overload by argument-dependent lookup and prints the name instead of a
// dump of the object's bytes.
void PrintTo(const Configuration& c, std::ostream* os) { *os << c.name; }

class QpcHandleConfigurationTest : public QpcHandleTest,
                                   public ::testing::WithParamInterface<Configuration> {};

TEST_P(QpcHandleConfigurationTest, OpensListsAndFollowsSetPoints) {
    const Configuration& c = GetParam();
    const uint16_t serial = 0x0A51;
    // Version 0 asks for the default, which reads back as 13 below; a non-zero version is reported
    // as given.
    create_simulated_qpc(serial, 0, c.codes, c.vx);
    QPC_handle h(serial, type_of(c.vx));

    EXPECT_EQ(h.GetSerial(), serial);
    EXPECT_EQ(h.GetVersion(), 13);
    EXPECT_EQ(h.GetChannelNumbers(), c.numbers);
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
        const uint8_t n = c.numbers[i];
        // The highest value is a listed limit, not the exact scale used for conversion: 1034
        // stands against 1034.19, and the largest range lists 7000 against a full scale of
        // 9997.17.
        EXPECT_EQ(h.GetChannelRange(n), std::make_pair(0.0, c.highest[i])) << int(n);
        EXPECT_DOUBLE_EQ(h.ReadPressure(n).second, 0.0) << int(n);
        // The set points go out in one pass and are checked in a second, so a command that
        // disturbed a channel set earlier can be noticed.
        h.SetPressure(n, c.highest[i] / 2);
    }
    // Truncating the set point and the simulator's round trip may each
    // lose a raw count.
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
        EXPECT_TRUE(reads_near(h, c.numbers[i], c.highest[i] / 2, 2 * count_of(c.full_scale[i])))
            << int(c.numbers[i]);
    }
    // Going up to 9 covers gaps in the layout as well as two numbers past the eight slots.
    for (unsigned n = 0; n < 10; ++n) {
        const bool listed = std::find(c.numbers.begin(), c.numbers.end(), n) != c.numbers.end();
        if (!listed) {
            EXPECT_THROW(h.ReadPressure(static_cast<uint8_t>(n)), missing_channel_error) << n;
            EXPECT_THROW(h.SetPressure(static_cast<uint8_t>(n), 1.0), missing_channel_error) << n;
        }
    }
}

// Full scales for configuration codes 1 to 6, as scale times unit factor in mbar; they have to
// agree with the range words that the simulator gives for those codes.
const double fs1 = 10 * 2.4908, fs2 = 68.946, fs3 = 5 * 68.946, fs4 = kFullScale1034,
             fs5 = 30 * 68.946, fs6 = 145 * 68.946;

// Channel numbers normally equal slot indexes, so "gap" lists 0, 1, 4, 5. In "four_channel" just
// modules 1 and 3 are filled, and slots 2, 3, 6, 7 are renumbered 0 to 3. The names become part of
// the test names, so keep them to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, QpcHandleConfigurationTest,
    ::testing::Values(
        Configuration{"two_channels", {4, 4}, false, {0, 1}, {1034, 1034}, {fs4, fs4}},
        Configuration{"every_range",
                      {1, 2, 3, 4, 5, 6, 0, 0},
                      false,
                      {0, 1, 2, 3, 4, 5},
                      {25, 69, 345, 1034, 2068, 7000},
                      {fs1, fs2, fs3, fs4, fs5, fs6}},
        Configuration{"four_channel", {0, 0, 4, 3, 0, 0, 2, 1}, false, {0, 1, 2, 3},
                      {1034, 345, 69, 25}, {fs4, fs3, fs2, fs1}},
        Configuration{"gap", {4, 4, 0, 0, 4, 4}, false, {0, 1, 4, 5}, {1034, 1034, 1034, 1034},
                      {fs4, fs4, fs4, fs4}},
        Configuration{"lone_channel_b", {0, 5}, true, {1}, {2068}, {fs5}},
        Configuration{"no_channel", {}, true, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The simulator 0x0B01 exists throughout, so what fails is the match: first the serial, then the
// variant, then two types that are not QPC at all. The caller gets the same error in the four
// cases.
TEST_F(QpcHandleTest, ConstructionFailsWithoutAMatchingController) {
    create_simulated_qpc(0x0B01, 0, {4}, false);
    EXPECT_THROW(QPC_handle(0x0B02, kvn_INSTRUMENT_TYPE::QPC), connection_failed_error);
    EXPECT_THROW(QPC_handle(0x0B01, kvn_INSTRUMENT_TYPE::QPCVX), connection_failed_error);
    EXPECT_THROW(QPC_handle(0x0B01, kvn_INSTRUMENT_TYPE::SNB), connection_failed_error);
    EXPECT_THROW(QPC_handle(0x0B01, kvn_INSTRUMENT_TYPE::None), connection_failed_error);
}

TEST_F(QpcHandleTest, RegulationAndPurgeCommandsReachTheController) {
    create_simulated_qpc(0x0B10, 7, {4, 4}, false);
    QPC_handle h(0x0B10, kvn_INSTRUMENT_TYPE::QPC);
    EXPECT_EQ(h.GetVersion(), 7);
    EXPECT_EQ(h.GetStatus(), 1);
    h.Reset();
    // Reset returns before the handle has seen its effect; the status changes once a later report
    // arrives, so it has to be polled.
    EXPECT_TRUE(wait_for([&] { return h.GetStatus() == 0; }));
    h.Activate();
    EXPECT_TRUE(wait_for([&] { return h.GetStatus() == 1; }));

    Logging::set_output_mode(false, false, true);
    Logging::set_verbosity(5);
    h.SetPurgeOn();
    h.SetPurgeOff();
    h.SetAlpha(1, 42);
    // The log names a device by its ids and its serial in hex without leading zeros: 0x0B10
    // appears as B10.
    const std::string prefix = "FRAME_OUT\t04d8:0000:0000:B10\t";
    std::vector<std::string> wanted = {prefix + " a0 ee 00 ff 00 00 00 00",
                                       prefix + " a0 ee 00 00 00 00 00 00",
                                       prefix + " a0 8a 00 2a 00 00 00 00"};
    std::size_t found = 0;
    // Lines are taken off the log and compared with the next wanted frame alone, so the order is
    // enforced while unrelated lines in between are skipped. found lives outside the lambda and
    // keeps its progress from one poll to the next.
    EXPECT_TRUE(wait_for([&] {
        while (auto line = Logging::get_next_log()) {
            if (found < wanted.size() && line->find(wanted[found]) != std::string::npos) {
                ++found;
            }
        }
        return found == wanted.size();
    })) << "frames seen in order: " << found;
    EXPECT_EQ(h.GetStatus(), 1) << "purge is not a status";
}

TEST_F(QpcHandleTest, ManualOpeningIsLimitedToTheValveRange) {
    create_simulated_qpc(0x0B20, 0, {4}, false);
    QPC_handle h(0x0B20, kvn_INSTRUMENT_TYPE::QPC);
    const double count = count_of(kFullScale1034);
    // The simulator turns a valve opening into a pressure like a set point.
    h.SetManual(0, 150.0);
    EXPECT_TRUE(reads_near(h, 0, (4095 - 400) * count, count));
    h.SetManual(0, -5.0);
    EXPECT_TRUE(reads_near(h, 0, -400 * count, count));
    h.SetManual(0, 50.0);
    EXPECT_TRUE(reads_near(h, 0, (2047 - 400) * count, count));
}

TEST_F(QpcHandleTest, SetPointsOutsideTheRawScaleClampInsteadOfWrapping) {
    create_simulated_qpc(0x0B30, 0, {4}, false);
    QPC_handle h(0x0B30, kvn_INSTRUMENT_TYPE::QPC);
    const double count = count_of(kFullScale1034);
    // The listed range of 0 to 1034 mbar is not enforced here; the limit is the 16-bit word. This
    // value ends at raw 0, which reads as 400 counts below zero, and the next one ends at 65535.
    h.SetPressure(0, -1e6);
    EXPECT_TRUE(reads_near(h, 0, -400 * count, count));
    h.SetPressure(0, 1e9);
    EXPECT_TRUE(reads_near(h, 0, (65535 - 400) * count, count));
}

// clamp_raw would turn NaN into 0 and infinity into 65535, both of them words the controller acts
// on, so the handle has to refuse such values before converting.
TEST_F(QpcHandleTest, NonFiniteValuesAreRefused) {
    create_simulated_qpc(0x0B40, 0, {4}, false);
    QPC_handle h(0x0B40, kvn_INSTRUMENT_TYPE::QPC);
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        expect_code(kvn_ERROR_CODE::Wrong_parameter, [&] { h.SetPressure(0, v); }, "SetPressure");
        expect_code(kvn_ERROR_CODE::Wrong_parameter, [&] { h.SetManual(0, v); }, "SetManual");
    }
}

TEST_F(QpcHandleTest, ChannelsWithoutAUsableRangeRefuseConversions) {
    const uint16_t serial = 0x0B50;
    // Unit code 3 has no factor; 0x2000 has a zero full scale.
    qpc::family().create(serial, false, [serial] {
        return std::make_shared<QPC_sim>(
            serial, false, 13, std::array<uint16_t, 8>{0x3005, 0x2000, 0x200F, 0, 0, 0, 0, 0});
    });
    QPC_handle h(serial, kvn_INSTRUMENT_TYPE::QPC);
    // A non-zero unit nibble is enough to be listed, so channels 0 and 1 appear even though
    // conversions on them throw and their range is 0 to 0.
    EXPECT_EQ(h.GetChannelNumbers(), (std::vector<uint8_t>{0, 1, 2}));
    for (uint8_t n : {0, 1}) {
        expect_code(kvn_ERROR_CODE::Wrong_parameter, [&] { h.ReadPressure(n); }, "ReadPressure");
        expect_code(kvn_ERROR_CODE::Wrong_parameter, [&] { h.SetPressure(n, 10.0); }, "SetPressure");
        expect_code(kvn_ERROR_CODE::Wrong_parameter, [&] { h.SetManual(n, 10.0); }, "SetManual");
        EXPECT_EQ(h.GetChannelRange(n), std::make_pair(0.0, 0.0));
    }
    EXPECT_EQ(h.GetChanData(0).unit_code, 3);
    EXPECT_EQ(h.GetChanData(0).full_scale_range, 5);
    EXPECT_EQ(h.GetChannelRange(2), std::make_pair(0.0, 1034.0));
    EXPECT_DOUBLE_EQ(h.ReadPressure(2).second, 0.0);
}

TEST_F(QpcHandleTest, AZeroFullScaleCountRefusesReadingAndSetPoint) {
    create_simulated_qpc(0x0B58, 0, {4, 4}, false);
    QPC_handle h(0x0B58, kvn_INSTRUMENT_TYPE::QPC);
    // With the thread stopped, no answer from the simulator can overwrite the words injected
    // below.
    h.end_thread();
    qpc::Report words;
    words.kind = static_cast<uint8_t>(qpc::ReportKind::FullScale);
    // The report defaults to module 0, where value_a belongs to channel 0 and value_b to channel
    // 1. The count is the divisor when a reading is converted, so 0 must be refused, while channel
    // 1 keeps working.
    words.value_a = 0;
    words.value_b = 3800;
    h.parse_frame(qpc::encode_report(words));
    expect_code(kvn_ERROR_CODE::Wrong_parameter, [&] { h.ReadPressure(0); }, "ReadPressure");
    expect_code(kvn_ERROR_CODE::Wrong_parameter, [&] { h.SetPressure(0, 500.0); }, "SetPressure");
    EXPECT_NO_THROW(h.SetPressure(1, 500.0));
}

TEST_F(QpcHandleTest, ZeroCommandKeepsThePreviousZeroUntilTheAnswer) {
    create_simulated_qpc(0x0B60, 0, {4, 4}, false);
    QPC_handle h(0x0B60, kvn_INSTRUMENT_TYPE::QPC);
    const double count = count_of(kFullScale1034);

    h.SetZero(0, 500);
    EXPECT_TRUE(wait_for([&] { return h.GetChanData(0).zero == 500; }));
    // The simulator measures against its own fixed offset, so the reading
    // now sits 100 counts below 0.
    EXPECT_TRUE(reads_near(h, 0, -100 * count, count));

    // Without the device thread the answer comes only when we hand it over.
    h.end_thread();
    h.SetZero(1, 450);
    // Sending the command does not touch the stored zero. If it did, readings would be computed
    // with a zero that the controller has not confirmed.
    EXPECT_EQ(h.GetChanData(1).zero, 400);
    EXPECT_DOUBLE_EQ(h.ReadPressure(1).second, 0.0);
    qpc::Report answer;
    answer.kind = static_cast<uint8_t>(qpc::ReportKind::Zero);
    // A zero report carries both channels of the module, so channel 0's 500 has to be repeated
    // here or it would be replaced.
    answer.value_a = 500;
    answer.value_b = 450;
    h.parse_frame(qpc::encode_report(answer));
    EXPECT_EQ(h.GetChanData(1).zero, 450);
    // The raw reading is still 400, and 400 - 450 leaves -50 counts.
    EXPECT_NEAR(h.ReadPressure(1).second, -50 * count, 1e-9);
}

TEST_F(QpcHandleTest, ChannelDataAndStatusWordComeFromTheReports) {
    create_simulated_qpc(0x0B70, 0, {4, 1}, false);
    QPC_handle h(0x0B70, kvn_INSTRUMENT_TYPE::QPC);
    h.end_thread();
    qpc::Report m;
    m.kind = static_cast<uint8_t>(qpc::ReportKind::Measurement);
    m.status = 0x0102;
    // Bits are ranked when the status is derived: 0x08 gives 2, then 0x04 gives 3, and both
    // outrank the running bit 0x02. That is why 0x06 further down gives 3 and not 1.
    m.flags = 0x0C;  // inlet too high wins over rearming
    m.value_a = 2300;
    m.value_b = 400;
    h.parse_frame(qpc::encode_report(m));
    const QpcChannelData a = h.GetChanData(0);
    EXPECT_EQ(a.unit_code, 2);
    EXPECT_EQ(a.full_scale_range, 15);
    EXPECT_EQ(a.zero, 400);
    EXPECT_EQ(a.measured, 2300);
    EXPECT_EQ(a.status, 0x0102);
    // The reading comes with the report's 16-bit status word unchanged, whereas GetStatus is
    // worked out from the flags byte.
    EXPECT_EQ(h.ReadPressure(0).first, 0x0102);
    EXPECT_NEAR(h.ReadPressure(0).second, 517.095, 1e-9);
    EXPECT_EQ(h.GetStatus(), 2);
    m.flags = 0x06;
    h.parse_frame(qpc::encode_report(m));
    EXPECT_EQ(h.GetStatus(), 3);
}

TEST_F(QpcHandleTest, LosesAndRegainsTheControllerWithLogLines) {
    // Logging is switched on before the handle exists, because the expected lines start with the
    // frames of its opening.
    Logging::set_output_mode(false, false, true);
    Logging::set_verbosity(5);
    const uint16_t serial = 0x1234;
    create_simulated_qpc(serial, 0, {4, 4}, false);
    QPC_handle h(serial, kvn_INSTRUMENT_TYPE::QPC);
    h.SetPressure(0, 517.095);
    ASSERT_TRUE(reads_near(h, 0, 517.095, count_of(kFullScale1034)));

    EXPECT_EQ(remove_simulated_qpc(serial, false), 1u);
    // The handle learns of the removal on its own thread, so the calls below must wait for the
    // flag before they can be expected to throw.
    EXPECT_TRUE(wait_for([&] { return !h.get_is_connected(); }));
    EXPECT_THROW(h.ReadPressure(0), connection_lost_error);
    EXPECT_THROW(h.SetPressure(0, 1.0), connection_lost_error);
    EXPECT_THROW(h.GetStatus(), connection_lost_error);
    EXPECT_THROW(h.Activate(), connection_lost_error);

    create_simulated_qpc(serial, 0, {4, 4}, false);
    EXPECT_TRUE(ready(h));
    EXPECT_DOUBLE_EQ(h.ReadPressure(0).second, 0.0) << "a new controller at rest";

    const std::string id = "04d8:0000:0000:1234";
    // 517.095 mbar is raw 2300, or 0x08FC, which is the set point frame in this list. The range
    // query for module 0 is listed twice; as matching runs in order, the second one has to come
    // after the reconnection.
    const std::vector<std::string> in_order = {
        "FRAME_IN\t" + id + "\t ",
        "FRAME_OUT\t" + id + "\t 70 0f 00 00 00 00 00 00",
        "FRAME_IN\t" + id + "\t f0 ",
        "FRAME_OUT\t" + id + "\t a0 11 00 00 00 00 00 00",
        "FRAME_OUT\t" + id + "\t a0 05 08 fc 00 00 00 00",
        "DISCONNECTED\t" + id,
        "RECONNECTED\t" + id,
        // Everything is asked again after the loss.
        "FRAME_OUT\t" + id + "\t a0 11 00 00 00 00 00 00",
    };
    std::size_t found = 0;
    while (auto line = Logging::get_next_log()) {
        if (found < in_order.size() && line->find(in_order[found]) != std::string::npos) {
            ++found;
        }
    }
    EXPECT_EQ(found, in_order.size()) << "first missing: " << in_order[std::min(found, in_order.size() - 1)];
}

TEST_F(QpcHandleTest, RemovingAllSimulatorsLeavesOpenHandlesWorking) {
    create_simulated_qpc(0x0B80, 0, {4}, true);
    QPC_handle h(0x0B80, kvn_INSTRUMENT_TYPE::QPCVX);
    // This takes the simulators off the detection list without disconnecting them, unlike
    // remove_simulated_qpc, after which an open handle loses its controller.
    remove_all_simulated_qpc();
    EXPECT_TRUE(qpc::detect_vx().empty());
    h.SetPressure(0, 100.0);
    EXPECT_TRUE(reads_near(h, 0, 100.0, count_of(kFullScale1034)));
    EXPECT_TRUE(h.get_is_connected());
}

}  // namespace
}  // namespace kvn
