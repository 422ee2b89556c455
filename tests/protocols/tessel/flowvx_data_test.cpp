// Firmware classes, the status byte, and the conversions of a pressure
// module's record: pressure, range, inlet pressure, flow rate, corrections
// and full-scale flows.
#include "protocols/tessel/flowvx_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/errors.h"
#include "protocols/tessel/tessel_firmware.h"

namespace kvn {
namespace {

using tessel::FirmwareClass;

// Classes do not rise steadily with the version: 1024 falls back from Recent to Intermediate until
// 1280, so a single threshold cannot replace the table. OEM modules have one boundary, at 258, and
// start at Intermediate even for version 0.
TEST(TesselFirmware, ClassesChangeExactlyAtTheirBoundaries) {
    struct Case {
        uint16_t version;
        bool oem;
        FirmwareClass expected;
    };
    const Case cases[] = {
        {0, false, FirmwareClass::Old},
        {511, false, FirmwareClass::Old},
        {512, false, FirmwareClass::Intermediate},
        {847, false, FirmwareClass::Intermediate},
        {848, false, FirmwareClass::Recent},
        {1023, false, FirmwareClass::Recent},
        {1024, false, FirmwareClass::Intermediate},
        {1279, false, FirmwareClass::Intermediate},
        {1280, false, FirmwareClass::Recent},
        {0xFFFF, false, FirmwareClass::Recent},
        {0, true, FirmwareClass::Intermediate},
        {257, true, FirmwareClass::Intermediate},
        {258, true, FirmwareClass::Recent},
        {511, true, FirmwareClass::Recent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " oem " << c.oem);
        EXPECT_EQ(tessel::firmware_class(c.version, c.oem), c.expected);
        // Only recent firmware reports an air bubble in the status byte.
        EXPECT_EQ(FlowVxStatus(0x04, c.version, c.oem).HasAirBubble(),
                  c.expected == FirmwareClass::Recent);
    }
}

TEST(FlowVxStatus, BitsAndPressureErrors) {
    // 0xCB sets bits 0, 1, 3, 6 and 7. The two pressure error bits, 4 and 5, are clear, so
    // ThrowIfPressureError hands the raw byte back.
    const FlowVxStatus s(0xCB, 1280, false);
    EXPECT_TRUE(s.IsRunning());
    EXPECT_TRUE(s.IsInLocalControl());
    EXPECT_TRUE(s.IsInSmoothMode());
    EXPECT_FALSE(s.IsUnderPressure());
    EXPECT_FALSE(s.IsOverPressure());
    EXPECT_TRUE(s.IsAltCalibTable());
    EXPECT_TRUE(s.HasSensor());
    EXPECT_EQ(s.ThrowIfPressureError(), 0xCB);

    // Turns the exception into a code, with OK standing for no throw, so each raw byte can be
    // checked in one line.
    auto code_of = [](uint8_t raw) {
        try {
            FlowVxStatus(raw, 0, false).ThrowIfPressureError();
        } catch (const sdk_error& e) {
            return e.code();
        }
        return kvn_ERROR_CODE::OK;
    };
    EXPECT_EQ(code_of(0x10), kvn_ERROR_CODE::Underpressure);
    EXPECT_EQ(code_of(0x30), kvn_ERROR_CODE::Underpressure);  // checked first
    EXPECT_EQ(code_of(0x20), kvn_ERROR_CODE::Overpressure);
}

// The top two bits choose the form. With bit 15 clear the range is 0 to the word. With 10 the low
// 14 bits are the maximum and the minimum is its negative, but at least 1000 below zero: 0x8000 +
// 100 gives -1000 to 100, and 0x8000 + 2000 gives -2000 to 2000. With 11 the whole word is a
// signed minimum and the maximum is 0, so 0xFC18 gives -1000 to 0.
TEST(FlowVxData, RangeWordDecoding) {
    struct Case {
        uint16_t word;
        double min, max;
    };
    const Case cases[] = {
        {0x0000, 0, 0},          {0x0159, 0, 345},           {0x7FFF, 0, 32767},
        {0x83E8, -1000, 1000},   {0x8000 + 100, -1000, 100}, {0x8000 + 2000, -2000, 2000},
        {0xBFFF, -16383, 16383}, {0xFC18, -1000, 0},         {0xC000, -16384, 0},
        {0xFFFF, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        FlowVxData d;
        d.range_word = c.word;
        EXPECT_EQ(d.GetPressureRange(), std::make_pair(c.min, c.max));
    }
}

TEST(FlowVxData, PressureFromRawWord) {
    // The raw pressure is half of full_scale_raw, so the result is half of the full scale times
    // the unit's factor: 2.5 * 68.946 = 172.365 for unit 2.
    FlowVxData d;
    d.unit = 2;
    d.full_scale = 5;
    d.full_scale_raw = 16384;
    d.range_word = 0x0159;
    d.raw_pressure = 8192;
    EXPECT_DOUBLE_EQ(d.GetPressure(), 5 * 8192 * 68.946 / 16384);
    d.unit = 1;
    EXPECT_DOUBLE_EQ(d.GetPressure(), 5 * 8192 * 2.4908 / 16384);
    // As a signed word 0xFCE0 is -800, so the range is -800 to 0 and the sign of the result turns.
    d.range_word = 0xFCE0;  // negative-only modules report magnitudes
    EXPECT_DOUBLE_EQ(d.GetPressure(), -5 * 8192 * 2.4908 / 16384);
    // A unit without a factor yields NaN instead of an exception, so callers have to test for it.
    d.unit = 3;
    EXPECT_TRUE(std::isnan(d.GetPressure()));
    // The unit is valid again here, which leaves the zero divisor as the sole cause of the NaN.
    d.unit = 1;
    d.full_scale_raw = 0;
    EXPECT_TRUE(std::isnan(d.GetPressure()));
}

TEST(FlowVxData, InletPressure) {
    FlowVxData d;
    // Without an inlet word the result is an empty optional, which keeps "not reported" apart from
    // a pressure of 0.
    EXPECT_FALSE(d.GetInletPressure());
    d.inlet_word = 1638;
    // Word 1638 is the zero point of the scale, not word 0. The second word lies 13108 counts
    // above it.
    EXPECT_DOUBLE_EQ(*d.GetInletPressure(), 0.0);
    d.inlet_word = 14746;
    EXPECT_NEAR(*d.GetInletPressure(), 9997.17, 1e-9);
}

// Builds a running module with its sensor bit set. Divisor 100 with volume unit 1 and time unit 3
// makes both unit factors 1, so the flow before any correction is raw_flow / 100. The version
// matters because it decides where the calibration table is read from.
FlowVxData flow_module(const std::string& code, uint8_t calibration = 0, uint16_t version = 1280) {
    FlowVxData d;
    d.status = FlowVxStatus(0x81, version, false);
    d.article_code = code;
    // Article codes are 17 characters in the records, padded with spaces.
    d.article_code.resize(17, ' ');
    d.divisor = 100;
    d.volume_unit = 1;
    d.time_unit = 3;
    d.calibration = calibration;
    return d;
}

// The flow is raw / (volume factor * divisor / time factor). For units 0 and 1 that is 1200 /
// (1000 * 100 / 60000) = 720.
TEST(FlowVxData, FlowRateScalesByDivisorAndUnitFactors) {
    struct Case {
        uint8_t volume_unit, time_unit;
        double expected;  // for raw flow 1200 and divisor 100
    };
    const Case cases[] = {
        {1, 3, 12.0},  // 1200 / (1 * 100 / 1)
        {0, 1, 1200 / (1000.0 * 100 / 60000.0)},
        {2, 2, 1200 / (0.001 * 100 / 60.0)},
        {3, 0, 1200 / (0.0001 * 100 / 60000000.0)},
        {4, 4, 1200 / (0.00001 * 100 / (1 / 60.0))},
        {5, 5, 1200 / (0.000001 * 100 / (1 / 1440.0))},
        {6, 9, 12.0},  // unknown indices use 1.0
    };
    for (const Case& c : cases) {
        FlowVxData d = flow_module("KVN_SNB_L_IPA_01");
        d.raw_flow = 1200;
        d.volume_unit = c.volume_unit;
        d.time_unit = c.time_unit;
        // Expected values run from 12 to 7.2e12, so the tolerance is relative to each one.
        EXPECT_NEAR(d.GetFlowrate(), c.expected, std::fabs(c.expected) * 1e-12);
    }
}

// A missing sensor or status counts as zero flow, while a sensor that is present but cannot be
// converted throws. Callers must handle both outcomes.
TEST(FlowVxData, FlowRateWithoutUsableSensor) {
    FlowVxData d = flow_module("KVN_SNB_L_IPA_01");
    d.raw_flow = 1200;
    d.status = FlowVxStatus(0x01, 1280, false);  // no sensor plugged
    EXPECT_EQ(d.GetFlowrate(), 0.0);
    d.status.reset();
    EXPECT_EQ(d.GetFlowrate(), 0.0);

    // A sensor reported before the configuration names a divisor: no flow yet.
    d = flow_module("KVN_SNB_L_IPA_01");
    d.raw_flow = 1200;
    d.divisor = 0;
    try {
        d.GetFlowrate();
        FAIL() << "a zero divisor gave a flow";
    } catch (const sdk_error& e) {
        EXPECT_EQ(e.code(), kvn_ERROR_CODE::No_module_at_index);
    }

    // An air-flow sensor reports its own flow; a non-finite one is no reading.
    d = flow_module("KVN_QLY_L_01");
    // The sensor's own value is returned without divisor or correction. 250.5 has an exact float
    // form, so an exact comparison works.
    d.airflow = 250.5f;
    EXPECT_EQ(d.GetFlowrate(), 250.5);
    d.airflow = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(d.GetFlowrate(), sdk_error);
}

// The correction is a quadratic on the size of the flow, with the sign put back afterwards. Raw
// -1000 is -10, so table 4 of the M+ sensor gives -(11.48 + 28.74), about -40.23. Raw 500 on M_IPA
// is 5 and gives (25175 + 99425) / 10000 = 12.46. The result is then capped: flow 100 on M+ table
// 2 would give about 6203 and stops at 2000.
TEST(FlowVxData, FlowCorrectionsOfThreeSensorFamilies) {
    struct Case {
        const char* code;
        uint8_t calibration;
        int16_t raw;  // flow = raw / 100
        double expected;
    };
    const Case cases[] = {
        {"KVN_SNB_M+_IPA_1", 2, 1000, 0.620347839 * 100 + 0},
        {"KVN_SNB_M+_IPA_1", 4, -1000, -(0.114837231 * 100 + 2.874234119 * 10)},
        {"KVN_SNB_M+_IPA_1", 2, 10000, 2000.0},  // limited
        {"KVN_SNB_M+_IPA_1", 1, 1000, 10.0},     // table 1: unchanged
        {"KVN_SNB_L+_IPA_1", 3, 2000, 0.044265684 * 400 + 1.660485594 * 20},
        {"KVN_SNB_M_IPA_01", 4, 500, (1007.0 * 25 + 19885.0 * 5) / 10000},
        {"KVN_SNB_M_IPA_01", 2, 30000, 200.0},
        {"KVN_SNB_L_IPA_01", 3, 1000, 10.0},  // no correction family
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " calibration " << int(c.calibration));
        FlowVxData d = flow_module(c.code, c.calibration);
        d.raw_flow = c.raw;
        EXPECT_NEAR(d.GetFlowrate(), c.expected, 1e-9);
    }
}

TEST(FlowVxData, ActiveCalibrationAndFullScale) {
    // Old firmware takes the table from status bit 6.
    FlowVxData d = flow_module("KVN_SNB_S_IPA_01", 4, 511);
    // Bit 6 is set in 0xC1, so the table is 1 and the calibration field, which holds 4, is
    // ignored. Table 1 selects the second range of this sensor, 100.
    d.status = FlowVxStatus(0xC1, 511, false);
    EXPECT_EQ(d.GetFlowrateCalibration(), 1);
    EXPECT_EQ(d.Qmax(), 100.0);

    d = flow_module("KVN_SNB_M_IPA_01", 1);
    // Table 1 takes the larger range of this sensor; table 0, checked below, takes 120.
    EXPECT_EQ(d.Qmax(), 600.0);
    d.calibration = 6;  // 5-7 act as 0
    EXPECT_EQ(d.GetFlowrateCalibration(), 0);
    EXPECT_EQ(d.Qmax(), 120.0);

    EXPECT_EQ(flow_module("KVN_SNB_S_01", 1).Qmax(), 0.0);   // one range only
    // This spelling, with the inner space, is the name the simulated board gives model 4, so such
    // a sensor has a full scale of 0.
    EXPECT_EQ(flow_module("KVN_SNB_M _01", 0).Qmax(), 0.0);  // matches no rule
    EXPECT_EQ(flow_module("KVN_SNB_M_01", 1).Qmax(), 0.0);
    EXPECT_EQ(flow_module("KVN_SNB_L+_IPA_1", 4).Qmax(), 40000.0);
}

// XS_01 ends like S_01 and XL_01 like L_01, so a rule matched too early would return another
// sensor's ranges: 1100 instead of 5500 for XL. The order of the values matters as well, since the
// calibration table picks among them.
TEST(FlowVxData, FlowRangeRulesInOrder) {
    EXPECT_THAT(get_flow_rate_ranges("KVN_SNB_XS_01    "), testing::ElementsAre(1.65));
    EXPECT_THAT(get_flow_rate_ranges("KVN_SNB_S_IPA_01 "), testing::ElementsAre(7.7, 100.0));
    EXPECT_THAT(get_flow_rate_ranges("KVN_SNB_L_01     "), testing::ElementsAre(1100.0));
    EXPECT_THAT(get_flow_rate_ranges("KVN_SNB_XL_01    "), testing::ElementsAre(5500.0));
    EXPECT_THAT(get_flow_rate_ranges("KVN_SNB_L_IPA_01 "), testing::ElementsAre(1100.0, 11000.0));
    EXPECT_THAT(get_flow_rate_ranges("KVN_QLY_L_01     "), testing::IsEmpty());
}

TEST(FlowVxData, AirflowSensorCodes) {
    EXPECT_TRUE(flow_module("KVN_QLY_L_01").IsAirflowSensor());
    EXPECT_TRUE(flow_module("KVN_OQKT_L_01").IsAirflowSensor());
    EXPECT_FALSE(flow_module("KVN_SNB_L_01").IsAirflowSensor());
    FlowVxData d = flow_module("KVN_QLY_L_01");
    d.airflow_range = 12000.0f;
    // One stored value gives both bounds, symmetric around zero.
    EXPECT_EQ(d.GetAirflowRange(), std::make_pair(-12000.0, 12000.0));
}

}  // namespace
}  // namespace kvn
