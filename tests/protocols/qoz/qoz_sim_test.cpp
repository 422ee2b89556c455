// The simulated air-flow module on its own, and its family's detection and
// registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_handle.h"
#include "protocols/qoz/qoz_sim.h"

namespace kvn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the handle writes: report id 0, then the 32-byte command.
Bytes written(Bytes command) {
    command.insert(command.begin(), 0x00);
    return command;
}

Bytes request(uint8_t id) { return written(qoz::command_frame(id)); }

uint32_t bits_of(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Drives the simulator directly, with no handle and no device thread, so a test decides itself
// when a report is read and can count on the exact order.
class QozSimTest : public ::testing::Test {
protected:
    std::shared_ptr<QOZ_sim> sim = std::make_shared<QOZ_sim>(42, 256, false);

    Bytes next() { return sim->read(qoz::kReportLength); }
    // This takes a report out of the simulator as well as looking at it. Data reports have 'X' in
    // byte 1 and answers have 'R'.
    bool next_is_data() { return next()[1] == 'X'; }
};

TEST_F(QozSimTest, DataReportsCarryOddGrowingTimestampsAndFixedReadings) {
    // A read with room for less than a whole report returns nothing and uses up no timestamp: the
    // first full report below still carries 1, followed by 3, 5 and 7.
    EXPECT_THAT(sim->read(63), IsEmpty());
    uint32_t expected = 1;
    for (int i = 0; i < 4; ++i, expected += 2) {
        const Bytes r = next();
        ASSERT_EQ(r.size(), qoz::kReportLength);
        EXPECT_EQ(r[1], 'X');
        const qoz::DataReport d = qoz::decode_data_report(r);
        EXPECT_EQ(d.timestamp, expected);
        EXPECT_EQ(d.version, 256);
        EXPECT_EQ(d.flow, -1.0f);
        EXPECT_EQ(d.differential_pressure, -1.0f);
        EXPECT_EQ(d.barometric_pressure, 101325.0f);
        EXPECT_EQ(d.valve, 0);
    }
}

TEST(QozSim, OldFirmwareSendsFlowsInThousands) {
    for (const uint16_t version : {uint16_t{6}, uint16_t{7}}) {
        QOZ_sim sim(1, version, true);
        const Bytes r = sim.read(64);
        EXPECT_EQ(bytes::get_be_float(&r[8]), version < 7 ? -0.001f : -1.0f) << version;
        // ... which the decoder turns back into the same flow.
        EXPECT_FLOAT_EQ(qoz::decode_data_report(r).flow, -1.0f);
        sim.write(request(qoz::kFlowrateRangeAnswer));
        // The range answer is scaled like the flow, 10000 going out as 10 for old firmware.
        // decode_float_answer is not told the version, so it returns the wire value as it is.
        EXPECT_EQ(qoz::decode_float_answer(sim.read(64)), version < 7 ? 10.0f : 10000.0f);
    }
}

// Pending answers come out last in, first out, and a data report follows once none is left. '@'
// was asked for first and is therefore read second.
TEST_F(QozSimTest, AnswersNewestFirstThenData) {
    sim->write(request('@'));
    sim->write(request(qoz::kPressureRangeAnswer));
    const Bytes newest = next();
    EXPECT_THAT(Bytes(newest.begin(), newest.begin() + 3), ElementsAre('q', 'R', 'Q'));
    EXPECT_EQ(qoz::decode_word_answer(newest), bits_of(5000.0f));
    EXPECT_EQ(next()[2], '@');
    EXPECT_TRUE(next_is_data());
}

TEST_F(QozSimTest, StoresCalibrationAndRestrictorAndAnswersWithThem) {
    sim->write(written(qoz::encode_parameters(qoz::QOZSetParameters::Calibration,
                                              qoz::Slots{1.0f, 2.0f, 3.0f, 4.0f, 5.0f})));
    sim->write(written(qoz::encode_parameters(qoz::QOZSetParameters::RestrictorCoefficient,
                                              qoz::Slots{0.75f, 0, 0, 0, 0})));
    EXPECT_TRUE(next_is_data());  // setting answers nothing

    // The id 0x40 asks for the calibration, while the frame that set it carried 0x41.
    sim->write(request(0x40));
    const Bytes calibration = next();
    // Three words are kept; the last two slots answer zero.
    EXPECT_THAT(qoz::decode_calibration_answer(calibration),
                ElementsAre(1.0f, 2.0f, 3.0f, 0.0f, 0.0f));

    sim->write(request(0x60));
    EXPECT_EQ(qoz::decode_float_answer(next()), 0.75f);
}

TEST_F(QozSimTest, SignatureAnswerIsEmptyWhateverItHolds) {
    // The signature held is not empty, so the zeros in the answer come from how the simulator
    // answers and not from its content.
    EXPECT_EQ(sim->signature().field1, 256);
    sim->write(request('p'));
    const Bytes r = next();
    EXPECT_EQ(r[2], 'p');
    EXPECT_EQ(Bytes(r.begin() + 3, r.end()), Bytes(qoz::kReportLength - 3, 0));
}

TEST_F(QozSimTest, IgnoredFrames) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    Bytes short_request = request('@');
    // A request is 33 bytes with its report id, so this cuts off one padding byte and leaves the
    // header intact.
    short_request.resize(32);  // report id included
    Bytes not_a_command = request('@');
    // The report id shifts the command by one, which puts the 'C' at index 2.
    not_a_command[2] = 'X';
    const Case cases[] = {
        {"32 bytes with report id", short_request},
        {"not 'q' 'C'", not_a_command},
        {"part number request", request(0x80)},
        {"unknown id", request(0x99)},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) {
        // An accepted request would queue an answer that is read before any data, so a data report
        // right after the write shows that the frame was ignored.
        sim->write(c.frame);
        EXPECT_TRUE(next_is_data()) << c.name;
    }
}

TEST_F(QozSimTest, ValveTakesOnlyZeroOrOne) {
    sim->write(written(qoz::encode_valve_command(1)));
    EXPECT_EQ(qoz::decode_data_report(next()).valve, 1);
    // State 2 must leave the valve at 1; keeping just the lowest bit of it would have closed the
    // valve to 0.
    sim->write(written(qoz::encode_valve_command(2)));
    EXPECT_EQ(sim->valve(), 1);
    sim->write(written(qoz::encode_valve_command(0)));
    EXPECT_EQ(qoz::decode_data_report(next()).valve, 0);
}

TEST_F(QozSimTest, UnreadAnswersAreBounded) {
    // Sends ten requests more than the simulator keeps answers for, alternating two ids that both
    // get an answer.
    for (std::size_t i = 0; i < QOZ_sim::kMaxPendingAnswers + 10; ++i) {
        sim->write(request(i % 2 == 0 ? 'Q' : 'P'));
    }
    std::size_t answers = 0;
    // The condition itself reads the next report, so each turn uses up one answer, and the first
    // data report ends the loop without being counted.
    while (!next_is_data()) {
        ++answers;
    }
    EXPECT_EQ(answers, QOZ_sim::kMaxPendingAnswers);
}

// ---- family ----------------------------------------------------------------

class QozFamilyTest : public ::testing::Test {
protected:
    void TearDown() override { remove_all_simulated_qoz(); }
};

TEST_F(QozFamilyTest, DetectionByVariantWithDecimalSerials) {
    // The two variants may share a serial: 1234 is registered under both and each detection lists
    // its own.
    create_simulated_qoz(1234, false);
    create_simulated_qoz(1234, true);
    create_simulated_qoz(77, 0, {}, true);

    const auto regular = qoz::detect_regular();
    ASSERT_EQ(regular.size(), 1u);
    EXPECT_EQ(regular[0].vendor_id, 0x0483);
    EXPECT_EQ(regular[0].product_id, 0x000A);
    // Path and serial text hold the serial in decimal, and the serial text is a wide string.
    EXPECT_EQ(regular[0].path, "sim/qly/1234");
    EXPECT_EQ(regular[0].serial_number, L"1234");

    const auto oem = qoz::detect_oem();
    ASSERT_EQ(oem.size(), 2u);
    EXPECT_EQ(oem[0].product_id, 0x000B);
    EXPECT_EQ(oem[1].path, "sim/qkt/77");

    EXPECT_THAT(QOZ_handle::Detect(), ElementsAre(1234));
    EXPECT_THAT(QOZ_handle::Detect_OEM(), ElementsAre(1234, 77));
}

TEST_F(QozFamilyTest, CreateReplacesAndRemoveNeedsTheVariant) {
    // Same serial and variant twice: the second call replaces the first simulator, so one entry is
    // listed, and version 300 shows that it is the newer.
    create_simulated_qoz(5, 0, {3, 4}, false);
    create_simulated_qoz(5, 300, {}, false);
    const auto listed = qoz::detect(false);
    ASSERT_EQ(listed.size(), 1u);
    // Keeps the device beyond its removal from the registry, which the last two checks need.
    const auto device = qoz::initialize(listed[0]);
    EXPECT_EQ(device->GetVersion(), 300);

    EXPECT_EQ(remove_simulated_qoz(5, true), 0u);
    EXPECT_EQ(remove_simulated_qoz(5, false), 1u);
    EXPECT_EQ(remove_simulated_qoz(5, false), 0u);
    EXPECT_THAT(QOZ_handle::Detect(), IsEmpty());
    // The removed simulator is disconnected for whoever still holds it.
    EXPECT_THROW(device->read(64), connection_lost_error);
    EXPECT_THROW(device->write(request('@')), connection_lost_error);
}

// A version of 0 passed on creation is replaced by 256 and not reported as 0.
TEST_F(QozFamilyTest, VersionZeroMeansTheDefault) {
    create_simulated_qoz(9, 0, {}, true);
    EXPECT_EQ(qoz::initialize(qoz::detect_oem().at(0))->GetVersion(), 256);
}

}  // namespace
}  // namespace kvn
