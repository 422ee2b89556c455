// Sensor requests through the core: flows and pressures in the sensor's unit,
// a sensor of no known type, calibration tables and custom scales with the
// flow range they give a running regulation, readings, the capabilities of
// air-flow sensors and the status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/core_test_access.h"
#include "core/krc.h"
#include "core_request_support.h"
#include "protocols/qoz/qoz_frames.h"
#include "protocols/zdr/zdr_frames.h"
#include "protocols/zdr/zdr_handle.h"
#include "protocols/zdr/zdr_sim.h"
#include "support/relay_device.h"
#include "support/relayed_instruments.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using E = kvn_ERROR_CODE;
using K = kvn_SENSOR_CALIBRATION;
using test::message;
using test::ok;
using test::Outcome;
using test::outcome_of;
using test::plain;
using test::wait_for;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// An outcome built with message() stands for a code together with its text, one built with plain()
// for a code alone. Comparing whole outcomes therefore also checks which of the two kinds of error
// was thrown.
const Outcome kUnavailable = message(E::Wrong_command, "Unavailable functionality");
const Outcome kInvalidUnit = message(E::Wrong_parameter, "Invalid unit");

// The frame as the log writes it: a space before each byte, in hex.
std::string text_of(const Bytes &frame) {
    // The high half of the byte is written first, so 0x5A becomes " 5a". The leading space makes a
    // search for one frame inside a longer line match only at the start of a byte.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : frame) {
        text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

class CoreSensorRequests : public test::CoreRequestTest {
protected:
    static constexpr uint16_t kSnb = 0x1201;
    // The board's controller reads its serial's hex digits as decimal ones.
    static constexpr uint16_t kSnbController = 1201;
    // Each instrument gets a serial of its own, since the id helpers find channels by serial and
    // position.
    static constexpr uint16_t kQpc = 0x1202;
    static constexpr uint16_t kZdr = 0x1203;
    static constexpr uint16_t kQoz = 0x1204;
    // Board sensor model 7: 1100 ul/min full scale, reading -1 ul/min.
    static constexpr double kBoardFlow = -1.0;
    static constexpr double kBoardFullScale = 1100.0;
};

// One fixed simulated flow is read in several units. In ml/h, for example, -1 ul/min must read
// -0.06 and the range must be -66 to 66, so values and both range limits have to use the same
// factor.
TEST_F(CoreSensorRequests, FlowsCrossInTheSensorsUnit) {
    create_simulated_snb(kSnb, 0, {7});
    open_all();
    const uint32_t s = sensor(kSnbController, 0);
    // The default unit is spelled with the single byte B5 for the micro sign, not its two-byte
    // UTF-8 form. The escape ends before the l, which is not a hex digit.
    EXPECT_EQ(core->Get_SensorUnit(s), "\xB5l/min");
    struct Case {
        const char *unit;
        double per_ul_min;
    };
    // The factors follow from the units: 1 ul/min is 60 ul/h or 0.06 ml/h, 1000 nl in 60 s, and
    // 1440 ul or 0.00144 l in a day.
    const Case cases[] = {
        {"ul/min", 1.0},      {"ml/h", 0.06},          {"nl/s", 1000.0 / 60.0},
        {"ul/s", 1.0 / 60.0}, {"l/day", 1440.0 / 1e6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unit);
        core->Set_SensorUnit(s, c.unit);
        EXPECT_EQ(core->Get_SensorUnit(s), c.unit);
        EXPECT_FLOAT_EQ(core->Get_SensorValue(s), kBoardFlow * c.per_ul_min);
        EXPECT_FLOAT_EQ(core->Get_SensorValueEx(s).first, kBoardFlow * c.per_ul_min);
        const auto [low, high] = core->Get_SensorRange(s);
        EXPECT_FLOAT_EQ(low, -kBoardFullScale * c.per_ul_min);
        EXPECT_FLOAT_EQ(high, kBoardFullScale * c.per_ul_min);
    }
    // A refused unit must leave the previous one in place, here the last of the table.
    EXPECT_EQ(outcome_of([&] { core->Set_SensorUnit(s, "psi"); }), kInvalidUnit);
    EXPECT_EQ(core->Get_SensorUnit(s), "l/day");
}

TEST_F(CoreSensorRequests, APressureSensorUsesItsPressureUnit) {
    create_simulated_zdr(kZdr, 0, {10});  // 15 psi
    open_all();
    const uint32_t s = sensor(kZdr, 0);
    // Fatal on a mismatch, because the numbers below assume that the sensor starts in mbar.
    ASSERT_EQ(core->Get_SensorUnit(s), "mbar");
    // The reading is later compared with itself divided by 1000, so the test needs no exact
    // simulated value, only a steady one. The lower bound of 100 matters: a reading of zero would
    // satisfy the conversion check whatever the factor was.
    const float mbar = core->Get_SensorValue(s);
    EXPECT_GT(mbar, 100.0f);
    // The upper limit is 15 psi at 68.9476 mbar each, or 1034.214 mbar, and the lower one is -1000
    // mbar. In bar these become 1.034214 and -1.
    EXPECT_EQ(core->Get_SensorRange(s), std::make_pair(-1000.0f, 15.0f * 68.9476f));
    core->Set_SensorUnit(s, "bar");
    EXPECT_FLOAT_EQ(core->Get_SensorValue(s), mbar / 1000.0f);
    // Pairs are compared exactly, without the tolerance of EXPECT_FLOAT_EQ, so the expected limit
    // is calculated in double and narrowed once.
    EXPECT_EQ(core->Get_SensorRange(s),
              std::make_pair(-1.0f, static_cast<float>(15 * 68.9476 / 1000)));
    core->Set_SensorUnit(s, "psi");
    EXPECT_FLOAT_EQ(core->Get_SensorRange(s).second, 15.0f);
    EXPECT_EQ(outcome_of([&] { core->Set_SensorUnit(s, "ul/min"); }), kInvalidUnit);
}

// Each of the three inline pressure sensor types measures in a pressure
// unit: its range, its value and a regulation's set point convert with the
// unit's pressure factor, never as a flow.
TEST_F(CoreSensorRequests, EveryInlinePressureSensorTypeTakesAndGivesPressures) {
    const struct {
        int type;
        double psi;  // full scale
    } sensors[] = {{9, 5}, {10, 15}, {11, 100}};
    create_simulated_qpc(kQpc, 0, {4}, false);
    for (std::size_t k = 0; k < std::size(sensors); ++k) {
        create_simulated_zdr(static_cast<uint16_t>(kZdr + 0x10 * k), 0, {sensors[k].type});
    }
    open_all();
    constexpr double kMbarPerPsi = 68.9476;
    for (std::size_t k = 0; k < std::size(sensors); ++k) {
        SCOPED_TRACE(sensors[k].type);
        const uint32_t s = sensor(static_cast<uint16_t>(kZdr + 0x10 * k), 0);
        const uint32_t index = core->GetSensorIndexfromID(s);
        ASSERT_EQ(core->SensorChannelsInfo().second.at(index), sensors[k].type);
        const float mbar = core->Get_SensorValue(s);
        EXPECT_GT(mbar, 10.0f) << "a flow's conversion would give 0";
        core->Set_SensorUnit(s, "psi");
        const auto [low, high] = core->Get_SensorRange(s);
        EXPECT_FLOAT_EQ(high, sensors[k].psi);
        EXPECT_FLOAT_EQ(low, std::max(-sensors[k].psi, -1000 / kMbarPerPsi));
        core->Set_SensorUnit(s, "bar");
        EXPECT_NEAR(core->Get_SensorValue(s), mbar / 1000, 0.001);
        core->Set_SensorUnit(s, "kPa");
        core->Set_SensorRegulation(s, pressure(kQpc), 2.0f);
        EXPECT_EQ(CoreTestAccess::sensor(*core, index)->setpoint.load(), 20.0);
        core->RemoveRegulation(0);
    }
}

// A sensor whose range code names no sensor type: its values and range mean
// nothing, and the core says so.
TEST_F(CoreSensorRequests, ASensorOfNoKnownTypeRefusesValuesAndRangeWithTwo) {
    auto simulator = std::make_shared<ZDR_sim>(kZdr, 512, 30 * 68.9476);
    auto relay = std::make_shared<test::RelayDevice>(simulator);
    relay->set_edit([](Bytes &bytes) {
        // Only bytes that decode as a report are changed; other traffic goes through the relay
        // untouched.
        if (auto report = zdr::decode_report(bytes)) {
            report->range_code = 30;  // 30 psi: no such sensor
            // Encoding the whole report again avoids relying on where the range code sits in the
            // frame.
            const zdr::Frame frame = zdr::encode_report(*report);
            bytes.assign(frame.begin(), frame.end());
        }
    });
    // The edit is set before the handle is opened on the relay, so the altered range code is
    // already in place when the handle starts to read reports.
    register_handle(test::open_on_relay<ZDR_handle>(relay, kZdr));
    const uint32_t s = sensor(kZdr, 0);
    // Confirms that the core lists exactly one sensor and gives it type 0. Without this the
    // refusals below could have another cause.
    ASSERT_EQ(core->SensorChannelsInfo().second, std::vector<int32_t>{0});
    for (const auto &call : std::vector<std::function<void()>>{
             [&] { core->Get_SensorValue(s); },
             [&] { core->Get_SensorValueEx(s); },
             [&] { core->Get_SensorRange(s); },
         }) {
        EXPECT_EQ(outcome_of(call), plain(E::Wrong_command));
    }
    // The unit can still be read, so the refusal concerns values and range and not the channel as
    // a whole.
    EXPECT_EQ(core->Get_SensorUnit(s), "mbar");
}

// A flow sensor whose article code names no model the library knows: its
// values, range and regulation are refused as not supported.
TEST_F(CoreSensorRequests, AFlowSensorOfAnUnknownModelIsNotSupported) {
    constexpr uint16_t kChain = 0x1205;
    const std::vector<int> modules = test::chain_of({test::flowvx_module(4, 4)});
    auto chain = test::open_relayed_chain(kChain, modules, false, [](Bytes &report) {
        const std::string known = "KVN_SNB_M _01";
        const auto at = std::search(report.begin(), report.end(), known.begin(), known.end());
        if (at != report.end()) {
            at[8] = 'Q';  // "KVN_SNB_Q _01"
        }
    });
    create_simulated_tessel(kChain, 0, modules, false);  // listed, so the tables grow
    register_handle(chain.handle);
    open_all();
    const uint32_t s = sensor(kChain, 0);
    const uint32_t p = pressure(kChain, 0);
    ASSERT_EQ(core->SensorChannelsInfo().second, std::vector<int32_t>{0});
    const Outcome not_supported = message(E::No_instr_found, "Sensor is not supported");
    for (const auto &call : std::vector<std::function<void()>>{
             [&] { core->Get_SensorValue(s); },
             [&] { core->Get_SensorValueEx(s); },
             [&] { core->Get_SensorRange(s); },
             [&] { core->Set_SensorRegulation(s, p, 10.0f); },
         }) {
        EXPECT_EQ(outcome_of(call), not_supported);
    }
}

TEST_F(CoreSensorRequests, CalibrationTablesOfTheBoardAndThePressureSensor) {
    create_simulated_snb(kSnb, 0, {7});
    create_simulated_zdr(kZdr, 0, {10});
    open_all();
    const uint32_t board = sensor(kSnbController, 0);
    const uint32_t zdr = sensor(kZdr, 0);
    EXPECT_EQ(core->Get_SensorCalibration(board), K::Table1);
    core->Set_SensorCalibration(board, K::Table2);
    // The new table is not visible at once, so the test polls. The outcome is checked first
    // because the read itself may fail in the meantime; the value is compared only after a read
    // that succeeded.
    EXPECT_TRUE(wait_for([&] {
        return outcome_of([&] { core->Get_SensorCalibration(board); }) == ok() &&
               core->Get_SensorCalibration(board) == K::Table2;
    }));
    EXPECT_EQ(outcome_of([&] { core->Set_SensorCalibration(board, K::None); }),
              message(E::Wrong_command, "Wrong command was sent"));
    // The pressure sensor reports no table but accepts a request to set one, whereas the board
    // refuses None.
    EXPECT_EQ(core->Get_SensorCalibration(zdr), K::None);
    EXPECT_EQ(outcome_of([&] { core->Set_SensorCalibration(zdr, K::Table3); }), ok())
        << "zeroes the sensor";
}

TEST_F(CoreSensorRequests, ACustomScaleShapesTheFlowAndRefusesWhatIsNotANumber) {
    create_simulated_snb(kSnb, 0, {7});
    create_simulated_zdr(kZdr, 0, {10});
    open_all();
    const uint32_t s = sensor(kSnbController, 0);
    // Each row starts from the state the previous one left, so value is the reading after all rows
    // so far. The order of the rows is part of the test.
    struct Case {
        const char *name;
        std::function<void()> call;
        Outcome outcome;
        double value;  // what the sensor then reads
    };
    // Accepted scales replace each other and do not multiply: after the factor 2, the factor 3
    // gives -3 and not -6. A refused row repeats the value before it, which shows that nothing was
    // half applied. Three zero coefficients are finite and so pass the number check, but they are
    // refused with a text of their own.
    const Case cases[] = {
        {"twice", [&] { core->Set_SensorCustomScale(s, 2.0f, 0.0f, 0.0f); }, ok(), 2 * kBoardFlow},
        {"not a number", [&] { core->Set_SensorCustomScale(s, 1.0f, kNaN, 0.0f); },
         plain(E::Wrong_parameter), 2 * kBoardFlow},
        {"infinite", [&] { core->Set_SensorCustomScale(s, 1.0f, 0.0f, kInfinity); },
         plain(E::Wrong_parameter), 2 * kBoardFlow},
        {"all zero", [&] { core->Set_SensorCustomScale(s, 0.0f, 0.0f, 0.0f); }, kInvalidUnit,
         2 * kBoardFlow},
        {"thrice with a limit", [&] { core->Set_SensorCustomScaleEx(s, 3.0f, 0.0f, 0.0f, 100.0f); },
         ok(), 3 * kBoardFlow},
        {"limit not a number", [&] { core->Set_SensorCustomScaleEx(s, 1.0f, 0.0f, 0.0f, kNaN); },
         plain(E::Wrong_parameter), 3 * kBoardFlow},
        {"coefficient infinite",
         [&] { core->Set_SensorCustomScaleEx(s, -kInfinity, 0.0f, 0.0f, 10.0f); },
         plain(E::Wrong_parameter), 3 * kBoardFlow},
        {"plain again", [&] { core->Set_SensorCustomScale(s, 1.0f, 0.0f, 0.0f); }, ok(),
         kBoardFlow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome_of(c.call), c.outcome);
        EXPECT_FLOAT_EQ(core->Get_SensorValue(s), c.value);
    }
    const uint32_t zdr = sensor(kZdr, 0);
    // Valid numbers reach the pressure sensor, which offers no custom scale.
    EXPECT_EQ(outcome_of([&] { core->Set_SensorCustomScale(zdr, 2.0f, 0.0f, 0.0f); }),
              kUnavailable);
    EXPECT_EQ(outcome_of([&] { core->Set_SensorCustomScaleEx(zdr, 2.0f, 0.0f, 0.0f, 5.0f); }),
              kUnavailable);
    // A number that is not one is refused before any channel sees it.
    EXPECT_EQ(outcome_of([&] { core->Set_SensorCustomScale(zdr, kNaN, 0.0f, 0.0f); }),
              plain(E::Wrong_parameter));
    EXPECT_EQ(outcome_of([&] { core->Set_SensorCustomScaleEx(zdr, 2.0f, 0.0f, 0.0f, kInfinity); }),
              plain(E::Wrong_parameter));
}

// A scaled value or range beyond what a float holds is unavailable, never
// an infinity; what still fits reads as before. The sensor's own calls
// succeeded, so nothing is recorded on it.
TEST_F(CoreSensorRequests, AScaleBeyondFloatMakesTheValueOrRangeUnavailable) {
    create_simulated_snb(kSnb, 0, {7});
    open_all();
    const uint32_t s = sensor(kSnbController, 0);
    core->Set_SensorCustomScale(s, 3e38f, 0.0f, 0.0f);
    EXPECT_EQ(outcome_of([&] { core->Get_SensorRange(s); }), kUnavailable);
    EXPECT_FLOAT_EQ(core->Get_SensorValue(s), -3e38f);
    EXPECT_FLOAT_EQ(core->Get_SensorValueEx(s).first, -3e38f);
    core->Set_SensorUnit(s, "nl/s");
    EXPECT_EQ(outcome_of([&] { core->Get_SensorValue(s); }), kUnavailable);
    EXPECT_EQ(outcome_of([&] { core->Get_SensorValueEx(s); }), kUnavailable);
    EXPECT_FALSE(core->Get_SensorStatus(s).lastError.has_value());
    core->Set_SensorCustomScale(s, 1.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(core->Get_SensorRange(s).second, kBoardFullScale * 1000 / 60);
}

// A regulated sensor's new scale or table gives its regulator the new flow
// range; a range the regulator could not work with stops the regulation.
TEST_F(CoreSensorRequests, ANewScaleOrTableGivesTheRunningRegulationItsFlowRange) {
    test::RegulationLog log;
    create_simulated_qpc(kQpc, 0, {4}, false);
    create_simulated_snb(kSnb, 0, {7, 7});
    open_all();
    const uint32_t p = pressure(kQpc);
    const uint32_t s = sensor(kSnbController, 0);
    const uint32_t other = sensor(kSnbController, 1);
    const auto flow_range = [&] { return core->RegulatorSnapshot(0).get_qrange(); };
    core->Set_SensorRegulation(s, p, 10.0f);
    ASSERT_EQ(flow_range(), kBoardFullScale);
    log.take();
    // A table the board confirms later (kTable): the regulation passes
    // hand its range over once the board has reported it.
    constexpr K kNoTable = K::None;
    struct Case {
        const char *name;
        std::function<void()> call;
        double range;
        K table = kNoTable;
    };
    const Case cases[] = {
        {"limit -500", [&] { core->Set_SensorCustomScaleEx(s, 1.0f, 0.0f, 0.0f, -500.0f); }, 500},
        {"twice", [&] { core->Set_SensorCustomScale(s, 2.0f, 0.0f, 0.0f); }, 2 * kBoardFullScale},
        {"another sensor", [&] { core->Set_SensorCustomScale(other, 3.0f, 0.0f, 0.0f); },
         2 * kBoardFullScale},
        {"refused", [&] { core->Set_SensorCustomScaleEx(s, 1.0f, 0.0f, 0.0f, kNaN); },
         2 * kBoardFullScale},
        {"plain", [&] { core->Set_SensorCustomScale(s, 1.0f, 0.0f, 0.0f); }, kBoardFullScale},
        {"table 2", [&] { core->Set_SensorCalibration(s, K::Table2); }, 11000, K::Table2},
        {"limit 250", [&] { core->Set_SensorCustomScaleEx(s, 1.0f, 0.0f, 0.0f, 250.0f); }, 250},
        // The limit stays the range whatever the table.
        {"table 1 under the limit", [&] { core->Set_SensorCalibration(s, K::Table1); }, 250,
         K::Table1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outcome_of(c.call);
        if (c.table != kNoTable) {
            ASSERT_TRUE(wait_for([&] {
                K reported = kNoTable;
                outcome_of([&] { reported = core->Get_SensorCalibration(s); });  // 14 meanwhile
                return reported == c.table;
            }));
            const uint32_t until = core->GetCounter() + 2;
            ASSERT_TRUE(wait_for([&] { return core->GetCounter() >= until; }));
        }
        EXPECT_EQ(flow_range(), c.range);
    }
    EXPECT_THAT(log.take(), IsEmpty()) << "the regulation went on";
    core->Set_SensorCustomScaleEx(s, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_THAT(log.take(), ElementsAre(test::kSensorStopped));
    EXPECT_EQ(flow_range(), 250) << "never handed a range of 0";
    core->Set_SensorCustomScaleEx(s, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_THAT(log.take(), IsEmpty()) << "nothing left to stop";
}

// The temperature is in degrees Celsius whatever the flow unit: in units
// whose factor is not 1, a conversion would show.
TEST_F(CoreSensorRequests, TemperatureAndAirBubblesOfABoardSensor) {
    create_simulated_snb(kSnb, 0, {7});
    create_simulated_zdr(kZdr, 0, {10});
    open_all();
    const uint32_t board = sensor(kSnbController, 0);
    const uint32_t zdr = sensor(kZdr, 0);
    for (const char *unit : {"nl/s", "ml/h", "l/day"}) {
        SCOPED_TRACE(unit);
        core->Set_SensorUnit(board, unit);
        EXPECT_EQ(core->Get_SensorTemperature(board), 21.0f);
        EXPECT_EQ(core->Get_SensorAirBubbleFlag(board), 0);
    }
    EXPECT_EQ(outcome_of([&] { core->Get_SensorTemperature(zdr); }), kUnavailable);
    EXPECT_EQ(outcome_of([&] { core->Get_SensorAirBubbleFlag(zdr); }), kUnavailable);
}

TEST_F(CoreSensorRequests, AnAirFlowSensorGivesItsPressuresAndBypassValveUnconverted) {
    // Set up before the instrument exists, so that it is in place when the core sends the valve
    // command.
    test::SentFrames frames;
    create_simulated_qoz(kQoz, 0, {0}, false);
    open_all();
    const uint32_t s = sensor(kQoz, 0);
    // If this unit were wrongly applied to pressures, the factor of 1000/60 would show at once:
    // -0.01 would read about -0.17.
    core->Set_SensorUnit(s, "nl/s");  // for flows only
    EXPECT_EQ(core->Get_DifferentialPressureRange(s), std::make_pair(-50.0f, 50.0f));
    EXPECT_EQ(core->Get_DifferentialPressure(s), -0.01f);
    EXPECT_EQ(core->Get_AbsolutePressureRange(s), std::make_pair(0.0f, 3000.0f));
    EXPECT_EQ(core->Get_AbsolutePressure(s), 1013.25f);
    EXPECT_FALSE(core->Get_BypassValve(s));
    core->Set_BypassValve(s, 2);  // any state but 0 opens it
    // The expected frame is encoded with 1 although the request passed 2, so the test proves that
    // the state is reduced to open or closed before it is sent.
    const std::string open = text_of(qoz::encode_valve_command(1));
    // The command may go out after the request has returned, so the sent frames are polled and not
    // read just once.
    EXPECT_TRUE(wait_for([&] {
        for (const std::string &frame : frames.starting_with("")) {
            if (frame.find(open) != std::string::npos) return true;
        }
        return false;
    }));
}

// A sensor without the capability records the failure, so that its status
// tells why the call failed.
TEST_F(CoreSensorRequests, ABoardSensorLacksTheAirFlowCapabilitiesAndItsStatusSaysSo) {
    create_simulated_snb(kSnb, 0, {7});
    open_all();
    const uint32_t s = sensor(kSnbController, 0);
    const std::vector<std::pair<const char *, std::function<void()>>> calls = {
        {"differential range", [&] { core->Get_DifferentialPressureRange(s); }},
        {"differential", [&] { core->Get_DifferentialPressure(s); }},
        {"absolute range", [&] { core->Get_AbsolutePressureRange(s); }},
        {"absolute", [&] { core->Get_AbsolutePressure(s); }},
        {"get bypass", [&] { core->Get_BypassValve(s); }},
        {"set bypass", [&] { core->Set_BypassValve(s, 1); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        core->Get_SensorUnit(s);  // a recorded call that succeeds clears the record
        // Every round must start with an empty record. Otherwise the error left by the previous
        // capability would let the next one pass without recording anything.
        ASSERT_FALSE(core->Get_SensorStatus(s).lastError.has_value());
        EXPECT_EQ(outcome_of(call), kUnavailable);
        // The status is copied once, so the code and the text checked below belong to the same
        // record.
        const ChannelStatus status = core->Get_SensorStatus(s);
        ASSERT_TRUE(status.lastError.has_value());
        EXPECT_EQ(status.lastError->code(), E::Wrong_command);
        EXPECT_EQ(status.lastError->message(), "Unavailable functionality");
    }
}

// The controller's failure wins; the information code is what the
// regulation left in the sensor.
TEST_F(CoreSensorRequests, StatusReportsTheControllersFailureFirstAndTheRegulationStatus) {
    create_simulated_snb(kSnb, 0, {7});
    open_all();
    const uint32_t s = sensor(kSnbController, 0);
    // The starting point: a sensor that was never regulated has the information code 0 and no
    // error.
    ChannelStatus status = core->Get_SensorStatus(s);
    EXPECT_EQ(status.type, kvn_INSTRUMENT_TYPE::SNB);
    EXPECT_EQ(status.controllerSerial, kSnbController);
    EXPECT_EQ(status.infoCode, 0);
    EXPECT_FALSE(status.lastError.has_value());
    // The failing request goes to the controller, by index 0, and not to the sensor.
    EXPECT_EQ(outcome_of([&] { core->Set_Purge(0, 1); }),
              kUnavailable);  // no purge on a board
    EXPECT_EQ(core->Get_SensorTemperature(0), 21.0f) << "the board's status query clears it";
    EXPECT_FALSE(core->Get_SensorStatus(s).lastError.has_value());
    EXPECT_EQ(outcome_of([&] { core->Set_Power(0, kvn_POWER::Off); }), kUnavailable);
    // A successful sensor call clears the sensor's own record, so an error still present in the
    // status below can only come from the controller.
    core->Get_SensorUnit(s);
    status = core->Get_SensorStatus(s);
    ASSERT_TRUE(status.lastError.has_value());
    EXPECT_EQ(status.lastError->message(), "Unavailable functionality");
}

// A chain module taken into local control stops the regulation of its
// sensor; the sensor's status then keeps the regulator's last status + 1.
TEST_F(CoreSensorRequests, SensorStatusKeepsWhatTheRegulationLeftWhenLocalControlStoppedIt) {
    constexpr uint16_t kChain = 0x1205;
    const auto chain = test::open_relayed_chain(kChain, test::flowvx_module(4, 4));
    register_handle(chain.handle);
    // The order matters: the relayed chain is registered by hand first, then open_all detects this
    // simulator and sizes the regulation tables for both instruments.
    create_simulated_qpc(kQpc, 0, {4},
                         false);  // something to detect: the tables grow
    open_all();
    const uint32_t p = pressure(kChain);
    const uint32_t s = sensor(kChain, 0);
    test::RegulationLog log;
    core->Set_SensorRegulation(s, p, 10.0f);
    // Set only once the regulation is running, so that the change to local control happens in the
    // middle of it. Reports with another first byte pass unchanged, and the OR sets a single bit
    // while keeping the others.
    chain.relay->set_edit([](Bytes &report) {
        if (report[0] == 0x5A) {
            report[14] |= 0x02;  // slot 0: local control
        }
    });
    // The two literals join into one string, which must equal the whole logged line.
    const std::string stopped =
        "Stopping sensor regulation because pressure "
        "controller was changed to local mode";
    // Each take empties the log, so every poll looks only at new lines. The match ends the wait
    // and may not be the first line logged.
    ASSERT_TRUE(wait_for([&] {
        for (const std::string &line : log.take()) {
            if (line == stopped) return true;
        }
        return false;
    }));
    // Because 1 is added to the regulator's last status, even a status of 0 shows up as 1. That
    // keeps it distinct from the 0 of a sensor that was never regulated.
    EXPECT_GE(core->Get_SensorStatus(s).infoCode, 1);
    EXPECT_EQ(core->Get_PressureStatus(p).infoCode, 1);
}

}  // namespace
}  // namespace kvn
