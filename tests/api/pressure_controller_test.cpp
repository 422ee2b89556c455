// The pressure-channel and controller exports on simulated instruments: call
// lines, the library started by the first call, refusals that open nothing,
// values in the channel's unit, outputs written only on success and at their
// own widths, and the codes of missing channels, calibration and unavailable
// functions.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/instruments_core.h"
#include "foundation/log_capture.h"
#include "protocols/qpc/qpc_frames.h"
#include "protocols/qpc/qpc_sim.h"
#include "protocols/tessel/tessel_frames.h"
#include "kvn_devkit.h"
#include "support/instrument_sims.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace {

using kvn::test::frame_text;
using kvn::test::wait_for;

constexpr uint16_t kQpc = 1201;      // two channels of 0 to kRangeMbar
constexpr uint16_t kChain = 1202;    // one pressure module of 0 to 1000 mbar
constexpr float kRangeMbar = 1034.0f;
// One psi is 68.947573 mbar; the rounding here shifts 1034 mbar by about 0.000006 psi, well inside
// the 0.0001 allowed where the two are compared.
constexpr float kPsi = 68.9476f;     // mbar

// Builds the id that the exports accept in place of a list index: the type in the top four bits,
// the serial in bits 12 to 27, 0x200 for a pressure channel and the zero-based position below it.
// Serial 1201 is 0x4B1, so position 1 gives 0x4B1201 under the type bits. A position of 0x200 or
// more would run into the marker.
uint32_t pressure_channel_id(int type, uint16_t controller, uint32_t position) {
    return static_cast<uint32_t>(type) << 28 | static_cast<uint32_t>(controller) << 12 | 0x200u |
           position;
}
// The same layout with the low twelve bits zero, which names the controller itself and not one of
// its channels.
uint32_t controller_id(int type, uint16_t serial) {
    return static_cast<uint32_t>(type) << 28 | static_cast<uint32_t>(serial) << 12;
}

// The texts of the queued log lines, read through the exported queue.
std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    char line[1024];
    for (;;) {
        // Cleared for each line because the export copies the line's bytes without a NUL;
        // otherwise a short line would keep the tail of a longer one before it.
        std::memset(line, 0, sizeof line);
        if (kvn_get_next_log(line) != kvn_OK) {
            return texts;
        }
        texts.push_back(kvn::test::text_of(line));
    }
}

std::string unit_of(uint32_t index) {
    // The zeros end the string, since the export writes the unit's bytes with no NUL after them.
    char unit[65] = {};
    EXPECT_EQ(kvn_get_pressureUnit(index, unit), kvn_OK);
    return unit;
}

// Polls the channel until it reads `expected` (within `tolerance`).
bool reads(uint32_t index, float expected, float tolerance) {
    // A set point takes effect some time after the call that sets it, so the first readings may
    // still be the old ones. A failing call counts as "not yet", which turns a lasting error into
    // a timeout and a false result.
    return wait_for([&] {
        float p = 0;
        return kvn_get_pressure(index, &p) == kvn_OK && std::fabs(p - expected) <= tolerance;
    });
}

// Every output of the functions, filled with values no call produces, so
// that one comparison shows whether anything was written.
struct Outputs {
    float value = -12345.0f;
    uint16_t stamp = 0xFFFF;
    float minimum = -23456.0f;
    float maximum = -34567.0f;
    kvn_POWER power = 0xAA;
    char unit[8] = "#######";

    // Compares with a newly built Outputs, so the filler values stand in one place. Exact float
    // equality is right here, because a member nobody wrote still holds the identical value. A new
    // member has to be added to this comparison as well.
    bool untouched() const {
        const Outputs fresh;
        return value == fresh.value && stamp == fresh.stamp && minimum == fresh.minimum &&
               maximum == fresh.maximum && power == fresh.power &&
               std::memcmp(unit, fresh.unit, sizeof unit) == 0;
    }
};

class PressureApiTest : public testing::Test {
protected:
    // Simulators are registered outside the fixture, so one left by an earlier test would be
    // listed by this test's first call and shift its indexes.
    void SetUp() override {
        kvn::test::capture_log_in_queue(4);
        kvn::test::remove_all_simulators();
    }
    // The library is closed before the simulators go, so no open instrument loses its device, and
    // the log is silenced and drained last so that lines from the closing do not reach the next
    // test.
    void TearDown() override {
        kvn::InstrumentsCore::Close();
        kvn::test::remove_all_simulators();
        kvn_set_log_verbosity(0);
        log_texts();
    }

    // Leaves one controller open, with its channels at indexes 0 and 1, and an empty queue. A
    // failing ASSERT in here returns from this helper alone; the test that called it carries on.
    void open_qpc() {
        kvn::create_simulated_qpc(kQpc, 0, {4, 4}, false);
        float p = 0;
        ASSERT_EQ(kvn_get_pressure(0, &p), kvn_OK);  // the first call opens it
        log_texts();
    }

    // Fresh for each test. Once a call has succeeded in writing to it, untouched() is false for
    // the rest of that test.
    Outputs out;
};

// The expected text of the call line after "API_CALL" and its tab, and the call that should
// produce it, writing into the Outputs it is given.
struct CallLine {
    const char* line;
    std::function<int(Outputs&)> call;
};

// The lines must match character for character. Output pointers do not appear in them, so
// kvn_get_pressure shows its index alone, and kvn_get_pressureEx shows no argument at all. Numbers
// take the log's short form, as 0.00001f does with 1e-05.
const std::vector<CallLine>& every_function() {
    static const std::vector<CallLine> calls = {
        {"kvn_set_pressure(3, 25.5)", [](Outputs&) { return kvn_set_pressure(3, 25.5f); }},
        {"kvn_get_pressure(3)", [](Outputs& o) { return kvn_get_pressure(3, &o.value); }},
        {"kvn_get_pressureEx()",
         [](Outputs& o) { return kvn_get_pressureEx(3, &o.value, &o.stamp); }},
        {"kvn_set_sessionPressureUnit(psi)",
         [](Outputs&) { return kvn_set_sessionPressureUnit("psi"); }},
        {"kvn_set_pressureUnit(3, kPa)", [](Outputs&) { return kvn_set_pressureUnit(3, "kPa"); }},
        {"kvn_get_pressureUnit(3)", [](Outputs& o) { return kvn_get_pressureUnit(3, o.unit); }},
        {"kvn_calibratePressure(3)", [](Outputs&) { return kvn_calibratePressure(3); }},
        {"kvn_get_pressureRange(3)",
         [](Outputs& o) { return kvn_get_pressureRange(3, &o.minimum, &o.maximum); }},
        {"kvn_set_pressureLimit(0, 10, 1000)",
         [](Outputs&) { return kvn_set_pressureLimit(0, 10.0f, 1000.0f); }},
        {"kvn_set_pressureResponse(3, 200)",
         [](Outputs&) { return kvn_set_pressureResponse(3, 200); }},
        {"kvn_set_manual(3, 1e-05)", [](Outputs&) { return kvn_set_manual(3, 0.00001f); }},
        {"kvn_get_inletPressure(3)", [](Outputs& o) { return kvn_get_inletPressure(3, &o.value); }},
        {"kvn_set_power(1, 2)", [](Outputs&) { return kvn_set_power(1, kvn_POWER_SLEEP); }},
        {"kvn_get_power(1)", [](Outputs& o) { return kvn_get_power(1, &o.power); }},
        {"kvn_set_purge(1, 255)", [](Outputs&) { return kvn_set_purge(1, 255); }},
        {"kvn_set_digitalOutput(1, 0, 1)",
         [](Outputs&) { return kvn_set_digitalOutput(1, 0, 1); }},
    };
    return calls;
}

TEST_F(PressureApiTest, EveryFunctionLogsItsCallThenStartsTheLibraryAndFindsNothing) {
    for (const CallLine& c : every_function()) {
        SCOPED_TRACE(c.line);
        // With nothing to open, the call fails before index 3 is looked up, hence this code and
        // not the one for a bad index. The failed start leaves nothing open, so the next function
        // in the table meets the same situation.
        EXPECT_EQ(c.call(out), kvn_No_instr_found);
        EXPECT_EQ(log_texts(), (std::vector<std::string>{std::string("API_CALL\t") + c.line,
                                                         "API_ERROR\tNo_instr_found"}));
    }
    EXPECT_TRUE(out.untouched());
}

TEST_F(PressureApiTest, NullPointersAndNonFiniteNumbersAreRefusedBeforeAnythingOpens) {
    // An instrument is available on purpose: a guard that ran after the opening would then open it
    // and leave more than the two expected lines.
    kvn::create_simulated_qpc(kQpc, 0, {4, 4}, false);
    std::vector<std::function<int()>> refused = {
        [&] { return kvn_get_pressure(0, nullptr); },
        [&] { return kvn_get_pressureEx(0, nullptr, &out.stamp); },
        [&] { return kvn_get_pressureEx(0, &out.value, nullptr); },
        [&] { return kvn_set_sessionPressureUnit(nullptr); },
        [&] { return kvn_set_pressureUnit(0, nullptr); },
        [&] { return kvn_get_pressureUnit(0, nullptr); },
        [&] { return kvn_get_pressureRange(0, nullptr, &out.maximum); },
        [&] { return kvn_get_pressureRange(0, &out.minimum, nullptr); },
        [&] { return kvn_get_inletPressure(0, nullptr); },
        [&] { return kvn_get_power(0, nullptr); },
    };
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        // Captured by value, because the calls run after the loop variable is gone.
        refused.push_back([=] { return kvn_set_pressure(0, bad); });
        refused.push_back([=] { return kvn_set_pressureLimit(0, bad, 100.0f); });
        refused.push_back([=] { return kvn_set_pressureLimit(0, 10.0f, bad); });
        refused.push_back([=] { return kvn_set_manual(0, bad); });
    }
    // At the highest verbosity an opened instrument would show its frames.
    kvn_set_log_verbosity(5);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(refused[i](), kvn_Wrong_parameter);
        const std::vector<std::string> lines = log_texts();
        ASSERT_EQ(lines.size(), 2u) << "nothing but the call and its refusal";
        EXPECT_EQ(lines[1], "API_ERROR\tWrong_parameter");
    }
    EXPECT_TRUE(out.untouched());
    // The counterpart of the refusals: a valid call on the same setup does open the instrument,
    // which shows that the two-line check above could have noticed an opening.
    EXPECT_EQ(kvn_get_pressure(0, &out.value), kvn_OK);
    EXPECT_GT(log_texts().size(), 2u) << "the opening of the instrument is seen in the log";
}

TEST_F(PressureApiTest, ValuesCrossInTheChannelUnit) {
    open_qpc();
    EXPECT_EQ(unit_of(0), "mbar");
    ASSERT_EQ(kvn_set_pressure(0, 517.095f), kvn_OK);
    // The set point travels as raw counts and is converted back when read, so the reading is
    // compared with a tolerance.
    EXPECT_TRUE(reads(0, 517.095f, 0.5f));

    ASSERT_EQ(kvn_set_pressureUnit(0, "psi"), kvn_OK);
    EXPECT_EQ(unit_of(pressure_channel_id(kvn_INSTR_QPC, kQpc, 0)), "psi") << "by channel id";
    // The change went to channel 0 alone; the second channel must not follow it.
    EXPECT_EQ(unit_of(1), "mbar") << "each channel has its own unit";
    ASSERT_EQ(kvn_set_pressure(0, 1.0f), kvn_OK);
    EXPECT_TRUE(reads(0, 1.0f, 0.01f));
    ASSERT_EQ(kvn_get_pressureEx(0, &out.value, &out.stamp), kvn_OK);
    EXPECT_NEAR(out.value, 1.0f, 0.01f);
    // The stamp advances in steps of 25. The filler 0xFFFF leaves a remainder of 10, so a stamp
    // that was not written fails here too.
    EXPECT_EQ(out.stamp % 25, 0) << out.stamp;
    ASSERT_EQ(kvn_get_pressureRange(0, &out.minimum, &out.maximum), kvn_OK);
    EXPECT_EQ(out.minimum, 0.0f);
    // 1034 / 68.9476 is about 14.9969 psi.
    EXPECT_NEAR(out.maximum, kRangeMbar / kPsi, 0.0001f);
    ASSERT_EQ(kvn_get_pressureRange(1, &out.minimum, &out.maximum), kvn_OK);
    // Exact equality is possible because channel 1 is still in mbar and its range goes through no
    // conversion.
    EXPECT_EQ(out.maximum, kRangeMbar);

    // One psi was commanded as its mbar.
    ASSERT_EQ(kvn_set_pressureUnit(0, "MBAR"), kvn_OK);
    // The unit is matched without regard to case, but handed back in the client's spelling.
    EXPECT_EQ(unit_of(0), "MBAR") << "kept as given";
    EXPECT_TRUE(reads(0, kPsi, 0.5f));
}

TEST_F(PressureApiTest, OutputsAreWrittenAtTheirOwnWidths) {
    open_qpc();
    // Each output has spare elements behind it, so a write wider than the declared type changes a
    // neighbour: a power stored as a 32-bit int would overwrite power[1] to power[3].
    struct {
        float value[2] = {-1.0f, -1.0f};
        uint16_t stamp[2] = {0xFFFF, 0xFFFF};
        kvn_POWER power[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        char unit[8] = "#######";
    } wide;
    ASSERT_EQ(kvn_get_pressureEx(0, &wide.value[0], &wide.stamp[0]), kvn_OK);
    EXPECT_EQ(wide.value[1], -1.0f);
    EXPECT_EQ(wide.stamp[1], 0xFFFF);
    ASSERT_EQ(kvn_get_power(0, &wide.power[0]), kvn_OK);
    EXPECT_EQ(wide.power[0], kvn_POWER_ON);
    EXPECT_EQ(wide.power[1], 0xAA);
    EXPECT_EQ(wide.power[3], 0xAA);
    ASSERT_EQ(kvn_get_pressureUnit(0, wide.unit), kvn_OK);
    // The three # signs show both that the copy stops after the four letters and that the client
    // has to provide the end of the string itself.
    EXPECT_EQ(std::string(wide.unit), "mbar###") << "four bytes and no NUL";
}

TEST_F(PressureApiTest, SessionUnitChangesEveryChannelOrNone) {
    open_qpc();
    ASSERT_EQ(kvn_set_sessionPressureUnit("kPa"), kvn_OK);
    EXPECT_EQ(unit_of(0), "kPa");
    EXPECT_EQ(unit_of(1), "kPa");
    ASSERT_EQ(kvn_get_pressureRange(1, &out.minimum, &out.maximum), kvn_OK);
    // 1034 mbar is 103.4 kPa. Channel 1 is read to show that the session unit changes the values
    // as well as the name.
    EXPECT_NEAR(out.maximum, kRangeMbar / 10, 0.0001f);

    // Drops the lines of the successful calls, so that the comparison below sees the refused call
    // alone.
    log_texts();
    EXPECT_EQ(kvn_set_sessionPressureUnit("furlong"), kvn_Wrong_parameter);
    EXPECT_EQ(log_texts(), (std::vector<std::string>{"API_CALL\tkvn_set_sessionPressureUnit(furlong)",
                                                     "API_ERROR\tWrong_parameter: Invalid unit"}));
    // The single-channel function refuses the same name, and both channels keep the kPa they had
    // before the two refusals.
    EXPECT_EQ(kvn_set_pressureUnit(1, "furlong"), kvn_Wrong_parameter);
    EXPECT_EQ(unit_of(0), "kPa");
    EXPECT_EQ(unit_of(1), "kPa");
}

TEST_F(PressureApiTest, LimitsAreInTheChannelUnitAndBoundTheSetPoint) {
    open_qpc();
    ASSERT_EQ(kvn_set_pressureLimit(0, 10.0f, 1000.0f), kvn_OK);
    // A value outside the limits is refused, not moved to the nearest limit; 1000 itself, two
    // lines down, is accepted.
    EXPECT_EQ(kvn_set_pressure(0, 1000.5f), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_pressure(0, 9.5f), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_pressure(0, 1000.0f), kvn_OK);
    // A pair in the wrong order is refused as a whole, as is one that reaches past the channel's
    // range of 1034 mbar.
    EXPECT_EQ(kvn_set_pressureLimit(0, 100.0f, 5.0f), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_pressureLimit(0, 0.0f, 2000.0f), kvn_Wrong_parameter) << "beyond the range";
    EXPECT_EQ(kvn_set_pressure(0, 1000.0f), kvn_OK) << "a refused pair changes neither limit";
    // The new high of 5 lies under the old low of 10, so the pair has to be judged together;
    // comparing the new high with the old low would refuse it.
    EXPECT_EQ(kvn_set_pressureLimit(0, 0.0f, 5.0f), kvn_OK) << "a pair below the old limits";
    EXPECT_TRUE(reads(0, 5.0f, 0.5f)) << "the set point moved to the new high limit";

    ASSERT_EQ(kvn_set_pressureUnit(0, "psi"), kvn_OK);
    // Taken as psi, the limits are about 68.9 and 137.9 mbar, so 2.1 psi (144.8 mbar) and 0.9 psi
    // (62.1 mbar) both fall outside.
    ASSERT_EQ(kvn_set_pressureLimit(0, 1.0f, 2.0f), kvn_OK);
    EXPECT_EQ(kvn_set_pressure(0, 2.1f), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_pressure(0, 0.9f), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_pressure(0, 1.5f), kvn_OK);
    EXPECT_TRUE(reads(0, 1.5f, 0.01f));
}

// The range as the library reports it, in the channel's unit, is accepted
// back as limits and as set points, though in most units the float of an
// end converts back to just past it; 1 % beyond an end is still refused.
TEST_F(PressureApiTest, TheReportedRangeIsAcceptedBackInEveryUnit) {
    kvn::create_simulated_qpc(kQpc, 0, {4, 4}, false);
    kvn::create_simulated_tessel(kChain, 0, kvn::test::flowvx_module(11, 0), false);
    // Both instruments are opened here, before a channel is addressed.
    ASSERT_EQ(kvn_init(), kvn_OK);
    // Addressed by id, so the order in which the two instruments are listed does not matter. A low
    // end of 0 converts exactly in these units; the chain module's -1000 mbar puts the rounding of
    // a negative low end to the test as well.
    const struct {
        uint32_t channel;
        float low_mbar, high_mbar;
    } channels[] = {
        {pressure_channel_id(kvn_INSTR_QPC, kQpc, 0), 0.0f, kRangeMbar},
        {pressure_channel_id(kvn_INSTR_TESSEL, kChain, 0), -1000.0f, 1000.0f},
    };
    const char* const units[] = {"kPa", "bar", "mmHg", "mm Hg", "inH2O",
                                 "atm", "mbar", "psi",  "Pa"};
    for (const auto& c : channels) {
        for (const char* unit : units) {
            SCOPED_TRACE(std::string(unit) + " on " + std::to_string(c.channel));
            ASSERT_EQ(kvn_set_pressureUnit(c.channel, unit), kvn_OK);
            float low = 0, high = 0;
            ASSERT_EQ(kvn_get_pressureRange(c.channel, &low, &high), kvn_OK);
            // The two floats go back just as they were read. A strict comparison with the range in
            // mbar would refuse an end that rounding has moved slightly outward.
            EXPECT_EQ(kvn_set_pressureLimit(c.channel, low, high), kvn_OK);
            EXPECT_EQ(kvn_set_pressure(c.channel, high), kvn_OK);
            EXPECT_EQ(kvn_set_pressure(c.channel, low), kvn_OK);
            // One hundredth of the whole span: for the chain module in kPa, 0.01 * 200 = 2, so 102
            // and -102 must be refused. That bounds the rounding margin from above.
            const float beyond = 0.01f * (high - low);
            EXPECT_EQ(kvn_set_pressure(c.channel, high + beyond), kvn_Wrong_parameter);
            EXPECT_EQ(kvn_set_pressure(c.channel, low - beyond), kvn_Wrong_parameter);
            EXPECT_EQ(kvn_set_pressureLimit(c.channel, low, high + beyond), kvn_Wrong_parameter);
            EXPECT_EQ(kvn_set_pressureLimit(c.channel, low - beyond, high), kvn_Wrong_parameter);
            // The limits stayed the range: its ends are still set points.
            EXPECT_EQ(kvn_set_pressure(c.channel, high), kvn_OK);
            // Back in mbar the range needs no conversion and can be compared exactly, which shows
            // that nothing in this round moved it.
            ASSERT_EQ(kvn_set_pressureUnit(c.channel, "mbar"), kvn_OK);
            EXPECT_EQ(kvn_get_pressureRange(c.channel, &low, &high), kvn_OK);
            EXPECT_EQ(low, c.low_mbar);
            EXPECT_EQ(high, c.high_mbar);
        }
    }
    // Limits given in mbar are taken as themselves in bar, where the floats
    // 0.102 and 0.517 convert back to 101.99999 and 517.00002 mbar.
    const uint32_t qpc = channels[0].channel;
    // The loop left the limits at the full range; these narrower ones are set while the channel is
    // in mbar and are then tested from bar.
    ASSERT_EQ(kvn_set_pressureLimit(qpc, 102.0f, 517.0f), kvn_OK);
    ASSERT_EQ(kvn_set_pressureUnit(qpc, "bar"), kvn_OK);
    EXPECT_EQ(kvn_set_pressure(qpc, 0.517f), kvn_OK);
    EXPECT_EQ(kvn_set_pressure(qpc, 0.102f), kvn_OK);
    // 517.1 mbar is just 0.1 above the high limit, and 0.1019 bar is 101.9 mbar, 0.1 below the low
    // one, so the margin that lets 0.517 and 0.102 through has to be smaller than that.
    EXPECT_EQ(kvn_set_pressure(qpc, 0.5171f), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_pressure(qpc, 0.1019f), kvn_Wrong_parameter);
}

TEST_F(PressureApiTest, CalibrationRefusesTheChannelsPressureTraffic) {
    open_qpc();
    // Returns while the calibration is still running, so the calls that follow meet it in
    // progress.
    ASSERT_EQ(kvn_calibratePressure(0), kvn_OK);
    EXPECT_EQ(kvn_get_pressure(0, &out.value), kvn_Calibrating);
    EXPECT_EQ(kvn_get_pressureEx(0, &out.value, &out.stamp), kvn_Calibrating);
    EXPECT_EQ(kvn_set_pressure(0, 1.0f), kvn_Calibrating);
    EXPECT_EQ(kvn_calibratePressure(0), kvn_Calibrating);
    // The refused reads must leave their outputs alone; this is checked before the other channel's
    // read writes to the same Outputs.
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(kvn_get_pressure(1, &out.value), kvn_OK) << "the other channel goes on";
}

// The bytes of a frame as SentFrames gives its text.
std::vector<uint8_t> bytes_of(const std::string& text) {
    std::vector<uint8_t> bytes;
    // The text gives each byte as a space and two hex digits, so the digits start at 1 and repeat
    // every three characters: " a0 05" gives 0xA0 at 1 and 0x05 at 4. An incomplete last group is
    // left out.
    for (std::size_t at = 1; at + 2 <= text.size(); at += 3) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

// Nothing a client sends may move an outlet whose zero is being sampled: the
// valve opening and the controller's purge are refused, and the zero sent
// is that of the closed valve (raw 0), not of the opening asked for. A purge
// may still be stopped.
TEST_F(PressureApiTest, NothingSentDuringAZeroCalibrationMovesTheOutlet) {
    // Created ahead of open_qpc, so that its opening call finds both instruments. Index 0 may then
    // belong to either, which is why the test goes on by id.
    kvn::create_simulated_tessel(kChain, 0, kvn::test::flowvx_module(4, 0), false);
    open_qpc();
    const uint32_t qpc = controller_id(kvn_INSTR_QPC, kQpc);
    const uint32_t channel = pressure_channel_id(kvn_INSTR_QPC, kQpc, 0);
    const uint32_t other = pressure_channel_id(kvn_INSTR_QPC, kQpc, 1);
    const uint32_t module = pressure_channel_id(kvn_INSTR_TESSEL, kChain, 0);
    // In place before the calibration starts, so that the calibration's own closing of the valve
    // is among the frames compared below.
    kvn::test::SentFrames frames;
    ASSERT_EQ(kvn_calibratePressure(channel), kvn_OK);
    EXPECT_EQ(kvn_set_manual(channel, 50.0f), kvn_Calibrating);
    // A purge acts on the controller as a whole, so the calibration of one channel is enough to
    // refuse its start.
    EXPECT_EQ(kvn_set_purge(qpc, 1), kvn_Calibrating);
    // This stop is the one " a0 ee" frame expected below; the refused start must have sent
    // nothing.
    EXPECT_EQ(kvn_set_purge(qpc, 0), kvn_OK);
    // This opening is accepted and sent, but the frame of channel 1 does not begin with " a0 0f",
    // so it stays out of the list compared below.
    EXPECT_EQ(kvn_set_manual(other, 50.0f), kvn_OK) << "the other channel goes on";
    // The chain module, during its own calibration.
    ASSERT_EQ(kvn_calibratePressure(module), kvn_OK);
    EXPECT_EQ(kvn_set_manual(module, 50.0f), kvn_Calibrating);

    // Reads are refused until the zero has been taken, so the first success marks the end of the
    // calibration. The wait gets a limit of its own, 20 seconds.
    ASSERT_TRUE(wait_for([&] { return kvn_get_pressure(channel, &out.value) == kvn_OK; },
                         std::chrono::seconds(20)));
    // Waits for the zero command to be recorded before the lists are compared, so that the
    // comparison does not run ahead of the frames.
    ASSERT_TRUE(frames.wait_for_count(" a0 35", 1));
    EXPECT_EQ(frames.starting_with(" a0 35"),
              std::vector<std::string>{frame_text({0xA0, 0x35, 0x00, 0x00}, 8)});
    EXPECT_EQ(frames.starting_with(" a0 0f"),
              std::vector<std::string>{frame_text({0xA0, 0x0F, 0x00, 0x00}, 8)})
        << "only the calibration's own closing of the valve";
    EXPECT_EQ(frames.starting_with(" a0 ee"),
              std::vector<std::string>{frame_text({0xA0, 0xEE, 0x00, 0x00}, 8)});
    EXPECT_EQ(frames.starting_with(" 82 01 01").size(), 1u) << "the module's calibration";
    EXPECT_TRUE(frames.starting_with(" 92 01 01").empty()) << "no valve opening of the module";
    EXPECT_EQ(kvn_set_manual(channel, 50.0f), kvn_OK) << "after the calibration";
}

// A limit is compared with what the outlet was last sent, a pushed limit
// included, and a pair pushes only values inside its own limits, so that the
// outlet always ends inside the new limits.
TEST_F(PressureApiTest, ALimitPairLeavesTheOutletInsideTheNewLimits) {
    // What differs between the two kinds of instrument: how to create it, how its set-point frames
    // begin and how one of them is turned back into mbar. The steps below are the same for both.
    struct Instrument {
        const char* name;
        void (*create)();
        std::string set_point;  // the start of a set-point frame's text
        double (*mbar_of)(const std::vector<uint8_t>& frame);
    };
    const Instrument instruments[] = {
        {"controller", [] { kvn::create_simulated_qpc(kQpc, 0, {4, 4}, false); }, " a0 05",
         [](const std::vector<uint8_t>& f) {
             // The raw set point is big-endian in bytes 2 and 3: 0x12 and 0x34 give 0x1234.
             const uint16_t raw = static_cast<uint16_t>(f[2] << 8 | f[3]);
             return kvn::qpc::raw_to_mbar(*kvn::qpc::full_scale_mbar(0x200F), raw,
                                          kvn::QPC_sim::kZeroOffset, kvn::QPC_sim::kFullScaleRaw);
         }},
        {"chain module",
         [] { kvn::create_simulated_tessel(kChain, 0, kvn::test::flowvx_module(4, 0), false); },
         " 80 01 01",
         [](const std::vector<uint8_t>& f) {
             // The module takes its set point as text, five characters in bytes 3 to 7. Text that
             // cannot be parsed becomes -1, which equals none of the expected values.
             const std::string text(f.begin() + 3, f.begin() + 8);
             return kvn::tessel::parse_set_point(text).value_or(-1.0);
         }},
    };
    for (const Instrument& instrument : instruments) {
        SCOPED_TRACE(instrument.name);
        instrument.create();
        ASSERT_EQ(kvn_get_pressure(0, &out.value), kvn_OK);
        kvn::test::SentFrames frames;
        // 500 lies above the new high of 300, so 300 is sent. 300 lies below the next low of 400,
        // so 400 is sent; judged by the 500 once asked for, which fits 400 to 1000, nothing would
        // go out and the outlet would stay at 300. The third pair contains 400 and sends nothing.
        // The last has a high of 200, so 200 is sent.
        ASSERT_EQ(kvn_set_pressure(0, 500.0f), kvn_OK);
        ASSERT_EQ(kvn_set_pressureLimit(0, 0.0f, 300.0f), kvn_OK);    // 300
        ASSERT_EQ(kvn_set_pressureLimit(0, 400.0f, 1000.0f), kvn_OK);  // 400, though 500 was set
        ASSERT_EQ(kvn_set_pressureLimit(0, 300.0f, 900.0f), kvn_OK);   // holds 400
        ASSERT_EQ(kvn_set_pressureLimit(0, 100.0f, 200.0f), kvn_OK);   // 200, below the old low
        EXPECT_TRUE(reads(0, 200.0f, 2.0f));
        // Four frames come from five calls, since one pair sends none. The exact comparison below
        // would also catch a fifth.
        ASSERT_TRUE(frames.wait_for_count(instrument.set_point, 4));
        std::vector<double> sent;
        for (const std::string& frame : frames.starting_with(instrument.set_point)) {
            // Rounded to whole mbar, because a set point encoded in raw counts does not decode to
            // exactly the value asked for.
            sent.push_back(std::round(instrument.mbar_of(bytes_of(frame))));
        }
        EXPECT_EQ(sent, (std::vector<double>{500, 300, 400, 200}));
        // Closed and removed inside the loop, so that the next instrument is opened by its own
        // first call and has index 0 to itself.
        kvn::InstrumentsCore::Close();
        kvn::test::remove_all_simulators();
    }
}

TEST_F(PressureApiTest, ResponseModeAndOpenLoopCommandReachTheController) {
    open_qpc();
    kvn::test::SentFrames frames;
    // 200 is 0xC8, the last byte of the frame expected below. The refused 0 on the next line must
    // leave no frame, which is checked separately.
    EXPECT_EQ(kvn_set_pressureResponse(1, 200), kvn_OK);
    EXPECT_EQ(kvn_set_pressureResponse(1, 0), kvn_Wrong_parameter);
    // The full opening of 100 % goes out as 0x0FFF. The values half a percent beyond either end
    // are refused and add no further valve frame.
    EXPECT_EQ(kvn_set_manual(0, 100.0f), kvn_OK);
    EXPECT_EQ(kvn_set_manual(0, 100.5f), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_manual(0, -0.5f), kvn_Wrong_parameter);
    // Channel 1's response factor (its B bit, 0x80) and channel 0's valve.
    ASSERT_TRUE(frames.wait_for_count(" a0 0f", 1));
    EXPECT_EQ(frames.starting_with(frame_text({0xA0, 0x8A, 0x00, 0xC8}, 8)).size(), 1u);
    EXPECT_TRUE(frames.starting_with(frame_text({0xA0, 0x8A, 0x00, 0x00}, 8)).empty());
    EXPECT_EQ(frames.starting_with(" a0 0f"),
              std::vector<std::string>{frame_text({0xA0, 0x0F, 0x0F, 0xFF}, 8)});
}

TEST_F(PressureApiTest, ChainModuleInletPressureValveAndResponse) {
    kvn::create_simulated_tessel(kChain, 0, kvn::test::flowvx_module(4, 0), false);
    float inlet_mbar = 0;
    // Read first in mbar, the unit the channel starts with, to have a value to compare the psi
    // reading with.
    ASSERT_EQ(kvn_get_inletPressure(0, &inlet_mbar), kvn_OK);
    EXPECT_GT(inlet_mbar, 0.0f);
    ASSERT_EQ(kvn_set_pressureUnit(0, "psi"), kvn_OK);
    float inlet_psi = 0;
    ASSERT_EQ(kvn_get_inletPressure(0, &inlet_psi), kvn_OK);
    // The inlet pressure follows the channel's unit like the outlet pressure does. The two
    // readings are separate calls, so the comparison relies on the simulated inlet holding steady
    // between them.
    EXPECT_NEAR(inlet_psi, inlet_mbar / kPsi, 0.001f);

    // The module refuses any valve but 0 with Wrong_command.
    EXPECT_EQ(kvn_set_manual(0, 50.0f), kvn_OK);
    EXPECT_EQ(kvn_set_manual(0, 101.0f), kvn_Wrong_parameter);
    // The accepted values depend on the instrument: this module takes 1 and refuses 2, while the
    // pressure controller takes 200.
    EXPECT_EQ(kvn_set_pressureResponse(0, 1), kvn_OK);
    EXPECT_EQ(kvn_set_pressureResponse(0, 2), kvn_Wrong_parameter);
}

TEST_F(PressureApiTest, PressureControllerHasNoInletSensor) {
    open_qpc();
    EXPECT_EQ(kvn_get_inletPressure(0, &out.value), kvn_Wrong_command);
    // The call line is queued before the error line, so the last entry is the one to compare.
    EXPECT_EQ(log_texts().back(), "API_ERROR\tWrong_command: Unavailable functionality");
    EXPECT_TRUE(out.untouched());
}

TEST_F(PressureApiTest, ControllerPowerPurgeAndDigitalOutputs) {
    kvn::create_simulated_qpc(kQpc, 0, {4, 4}, false);
    kvn::create_simulated_tessel(kChain, 0, {}, true);
    const uint32_t qpc = controller_id(kvn_INSTR_QPC, kQpc);
    // The id carries the OEM type, matching the chain created with true; the regular chain goes by
    // kvn_INSTR_TESSEL.
    const uint32_t chain = controller_id(kvn_INSTR_TESSEL_OEM, kChain);
    kvn::test::SentFrames frames;
    // The new state can show up some time after the command, so it is polled. p starts at 0xAA, a
    // value none of the expected states has, so an output that was not written cannot pass for a
    // match.
    const auto power_is = [](uint32_t controller, kvn_POWER expected) {
        return wait_for([&] {
            kvn_POWER p = 0xAA;
            return kvn_get_power(controller, &p) == kvn_OK && p == expected;
        });
    };

    ASSERT_EQ(kvn_set_power(qpc, kvn_POWER_OFF), kvn_OK);
    // This controller reports sleep after being switched off, and the pressure read that follows
    // is refused for that reason. Index 0 is its first channel, because the chain was created
    // without modules.
    EXPECT_TRUE(power_is(qpc, kvn_POWER_SLEEP));
    EXPECT_EQ(kvn_get_pressure(0, &out.value), kvn_Module_is_sleep) << "a paused controller";
    ASSERT_EQ(kvn_set_power(qpc, kvn_POWER_ON), kvn_OK);
    EXPECT_TRUE(power_is(qpc, kvn_POWER_ON));
    // A power byte other than the known ones is accepted without effect here, whereas the purge
    // below refuses a 2 as a wrong parameter.
    EXPECT_EQ(kvn_set_power(qpc, 3), kvn_OK) << "ignored";
    EXPECT_EQ(kvn_set_power(chain, kvn_POWER_ON), kvn_Wrong_command) << "the OEM chain";

    EXPECT_EQ(kvn_set_purge(qpc, 1), kvn_OK);
    EXPECT_EQ(kvn_set_purge(qpc, 0), kvn_OK);
    EXPECT_EQ(kvn_set_purge(qpc, 2), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_purge(chain, 1), kvn_Wrong_command);

    // Ports 0 and 1 and states 0 and 1 are within range; the two calls after this one step past
    // the port and then past the state.
    EXPECT_EQ(kvn_set_digitalOutput(chain, 1, 0), kvn_OK);
    EXPECT_EQ(kvn_set_digitalOutput(chain, 2, 0), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_digitalOutput(chain, 0, 2), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_digitalOutput(qpc, 0, 1), kvn_Wrong_command);
    EXPECT_EQ(kvn_set_digitalOutput(chain, 1, 1), kvn_OK);

    // A chain's digital output: its command code names the port, its value
    // the state.
    const auto chain_frames = [&](std::initializer_list<uint8_t> start) {
        return frames.starting_with(frame_text(start, 64)).size();
    };
    ASSERT_TRUE(frames.wait_for_count(frame_text({0xA6, 0x01}, 64), 1));
    ASSERT_TRUE(frames.wait_for_count(" a0 ee", 2));
    // Port 1 is command 0xA6, and each of its two states was sent once. Port 0 would be 0xA5: it
    // was asked for twice, with state 2 on the chain and on a controller without digital outputs,
    // and both calls were refused, so no such frame may exist.
    EXPECT_EQ(chain_frames({0xA6, 0x00}), 1u);
    EXPECT_EQ(chain_frames({0xA5, 0x00}) + chain_frames({0xA5, 0x01}), 0u) << "port 0";
    // Starting the purge sends 0x00FF and stopping it 0x0000, in that order; the refused 2 leaves
    // no frame.
    EXPECT_EQ(frames.starting_with(" a0 ee"),
              (std::vector<std::string>{frame_text({0xA0, 0xEE, 0x00, 0xFF}, 8),
                                        frame_text({0xA0, 0xEE, 0x00, 0x00}, 8)}));
}

// A regular chain's head unit is sent every power byte as it is: 0 and 1
// switch it, any other byte reaches it too (and the simulated one sleeps).
TEST_F(PressureApiTest, ARegularChainSendsEveryPowerByteToItsHeadUnit) {
    kvn::create_simulated_tessel(kChain, 0, {}, false);
    const uint32_t chain = controller_id(kvn_INSTR_TESSEL, kChain);
    kvn::test::SentFrames frames;
    // Tells whether the head unit's power command with exactly this byte has gone out, waiting for
    // it if need be.
    const auto sent = [&](uint8_t power) {
        const std::string command = frame_text({0xA3, power}, 8);
        return wait_for([&] {
            // An empty prefix matches every recorded frame. The command may stand behind others in
            // the same report, so each frame is compared slot by slot: eight bytes of text are 24
            // characters, and steps of that size stay on the command boundaries.
            for (const std::string& frame : frames.starting_with("")) {
                for (std::size_t at = 0; at + command.size() <= frame.size();
                     at += command.size()) {
                    if (frame.compare(at, command.size(), command) == 0) {
                        return true;
                    }
                }
            }
            return false;
        });
    };
    const auto power_is = [&](kvn_POWER expected) {
        return wait_for([&] {
            kvn_POWER p = 0xAA;
            return kvn_get_power(chain, &p) == kvn_OK && p == expected;
        });
    };
    for (const uint8_t power : {2, 7, 255}) {
        SCOPED_TRACE(static_cast<int>(power));
        // Each round goes back to on first, so that the off state read at its end is the answer to
        // this round's byte and not left over from the round before.
        ASSERT_EQ(kvn_set_power(chain, kvn_POWER_ON), kvn_OK);
        ASSERT_TRUE(power_is(kvn_POWER_ON));
        EXPECT_EQ(kvn_set_power(chain, power), kvn_OK);
        EXPECT_TRUE(sent(power));
        // The chain reports off for such a byte, where the pressure controller in the test above
        // reports sleep.
        EXPECT_TRUE(power_is(kvn_POWER_OFF));
    }
}

// The functions that take an index, with the kind of list it addresses.
struct IndexCall {
    const char* name;
    // True for an index into the controller list, false for one into the pressure channels. The
    // tests below use it to pick an index past the right list, or to skip the controller
    // functions.
    bool controller;
    std::function<int(uint32_t, Outputs&)> call;
};

// The remaining arguments pass the null and finite guards, so a refusal comes from the index or
// the state of the lists. kvn_set_sessionPressureUnit takes no index and is tested apart.
const std::vector<IndexCall>& index_functions() {
    static const std::vector<IndexCall> calls = {
        {"kvn_set_pressure", false, [](uint32_t i, Outputs&) { return kvn_set_pressure(i, 1.0f); }},
        {"kvn_get_pressure", false,
         [](uint32_t i, Outputs& o) { return kvn_get_pressure(i, &o.value); }},
        {"kvn_get_pressureEx", false,
         [](uint32_t i, Outputs& o) { return kvn_get_pressureEx(i, &o.value, &o.stamp); }},
        {"kvn_set_pressureUnit", false,
         [](uint32_t i, Outputs&) { return kvn_set_pressureUnit(i, "psi"); }},
        {"kvn_get_pressureUnit", false,
         [](uint32_t i, Outputs& o) { return kvn_get_pressureUnit(i, o.unit); }},
        {"kvn_calibratePressure", false, [](uint32_t i, Outputs&) { return kvn_calibratePressure(i); }},
        {"kvn_get_pressureRange", false,
         [](uint32_t i, Outputs& o) { return kvn_get_pressureRange(i, &o.minimum, &o.maximum); }},
        {"kvn_set_pressureLimit", false,
         [](uint32_t i, Outputs&) { return kvn_set_pressureLimit(i, 1.0f, 2.0f); }},
        {"kvn_set_pressureResponse", false,
         [](uint32_t i, Outputs&) { return kvn_set_pressureResponse(i, 3); }},
        {"kvn_set_manual", false, [](uint32_t i, Outputs&) { return kvn_set_manual(i, 50.0f); }},
        {"kvn_get_inletPressure", false,
         [](uint32_t i, Outputs& o) { return kvn_get_inletPressure(i, &o.value); }},
        {"kvn_set_power", true, [](uint32_t i, Outputs&) { return kvn_set_power(i, kvn_POWER_ON); }},
        {"kvn_get_power", true, [](uint32_t i, Outputs& o) { return kvn_get_power(i, &o.power); }},
        {"kvn_set_purge", true, [](uint32_t i, Outputs&) { return kvn_set_purge(i, 0); }},
        {"kvn_set_digitalOutput", true,
         [](uint32_t i, Outputs&) { return kvn_set_digitalOutput(i, 0, 0); }},
    };
    return calls;
}

TEST_F(PressureApiTest, IndexesBeyondTheListsAndUnknownIdsAreRefused) {
    open_qpc();
    for (const IndexCall& c : index_functions()) {
        SCOPED_TRACE(c.name);
        // One controller and two channels are open, so 1 and 2 are the first indexes past the end
        // of the two lists.
        EXPECT_EQ(c.call(c.controller ? 1 : 2, out), kvn_No_module_at_index);
        // The serial after kQpc belongs to no open instrument. The controller functions are given
        // this channel id too and answer with the same code.
        EXPECT_EQ(c.call(pressure_channel_id(kvn_INSTR_QPC, kQpc + 1, 0), out),
                  kvn_No_module_at_index);
    }
    EXPECT_TRUE(out.untouched());
}

TEST_F(PressureApiTest, WithoutPressureChannelsEveryChannelFunctionFindsNone) {
    // Opens a controller that brings no pressure channel, so the library starts successfully while
    // the channel list stays empty.
    kvn::create_simulated_zdr(kQpc);
    for (const IndexCall& c : index_functions()) {
        if (!c.controller) {
            SCOPED_TRACE(c.name);
            // An empty list has a code of its own, distinct from kvn_No_module_at_index for an
            // index past the end of a list that has entries.
            EXPECT_EQ(c.call(0, out), kvn_No_modules_found);
        }
    }
    // Checked before kvn_get_power below, which succeeds and does write to out.
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(kvn_set_sessionPressureUnit("psi"), kvn_OK) << "no channel to change";
    // The inline pressure sensor's controller only reports its power.
    EXPECT_EQ(kvn_get_power(0, &out.power), kvn_OK);
    EXPECT_EQ(out.power, kvn_POWER_ON);
    EXPECT_EQ(kvn_set_power(0, kvn_POWER_ON), kvn_Wrong_command);
    EXPECT_EQ(kvn_set_purge(0, 1), kvn_Wrong_command);
}

}  // namespace
