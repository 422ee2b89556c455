// The sensor exports on simulated sensors of four families: values and
// ranges in the sensor's unit, outputs written at their own widths and only
// on success, the optional readings that only some sensors have, the
// calibration hand-over and the bypass valve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "simulated_set.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn::test {
namespace {

const std::string kMicrolitresPerMinute = "\xB5l/min";

class SensorExportsTest : public SimulatedSetTest {
protected:
    void SetUp() override {
        SimulatedSetTest::SetUp();
        register_board();
        register_chain();
        register_inline_sensor();
        register_airflow_module();
    }

    static std::string unit_of(uint32_t sensor) {
        char unit[65] = {};
        EXPECT_EQ(kvn_get_sensorUnit(sensor, unit), kvn_OK);
        return unit;
    }
    static std::pair<float, float> range_of(uint32_t sensor) {
        float low = 0, high = 0;
        EXPECT_EQ(kvn_get_sensorRange(sensor, &low, &high), kvn_OK);
        return {low, high};
    }
};

TEST_F(SensorExportsTest, ValuesAndRangesFollowTheSensorUnit) {
    const struct {
        uint32_t sensor;
        std::string default_unit;
        float lowest, highest;
        const char* unit;
        float per_unit;  // internal units in one unit
    } sensors[] = {
        {kBoardFlow, kMicrolitresPerMinute, -8.0f, 8.0f, "ml/h", 1000.0f / 60.0f},
        {kChainFlow, kMicrolitresPerMinute, -120.0f, 120.0f, "nl/s", 0.06f},
        {kInlinePressure, "mbar", -1000.0f, 1034.21f, "bar", 1000.0f},  // 15 psi
    };
    for (const auto& s : sensors) {
        SCOPED_TRACE(s.unit);
        EXPECT_EQ(unit_of(s.sensor), s.default_unit);
        const auto [low, high] = range_of(s.sensor);
        EXPECT_NEAR(high, s.highest, s.highest * 1e-5);
        EXPECT_NEAR(low, s.lowest, -s.lowest * 1e-5);

        ASSERT_EQ(kvn_set_sensorUnit(s.sensor, s.unit), kvn_OK);
        EXPECT_EQ(unit_of(s.sensor), s.unit);
        const auto converted = range_of(s.sensor);
        EXPECT_NEAR(converted.second, high / s.per_unit, high / s.per_unit * 1e-5);
        EXPECT_NEAR(converted.first, low / s.per_unit, -low / s.per_unit * 1e-5);
    }
    // The board's unit reads -1 ul/min.
    float value = 0;
    ASSERT_EQ(kvn_get_sensorValue(kBoardFlow, &value), kvn_OK);
    EXPECT_NEAR(value, -0.06f, 1e-6);
    // A unit the sensor cannot take changes nothing.
    EXPECT_EQ(kvn_set_sensorUnit(kBoardFlow, "mbar"), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_set_sensorUnit(kInlinePressure, "ul/min"), kvn_Wrong_parameter);
    EXPECT_EQ(unit_of(kBoardFlow), "ml/h");
    EXPECT_EQ(unit_of(kInlinePressure), "bar");
}

// The unit text is copied as its bytes alone: no NUL, nothing after it.
TEST_F(SensorExportsTest, UnitTextIsWrittenAtItsOwnLength) {
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(kvn_get_sensorUnit(kBoardFlow, buffer), kvn_OK);
    EXPECT_EQ(std::string(buffer, 6), kMicrolitresPerMinute);
    EXPECT_EQ(buffer[6], '#');

    // 64 bytes is the longest unit text taken, and comes back whole.
    const std::string longest = "ul" + std::string(58, ' ') + "/min";
    ASSERT_EQ(longest.size(), 64u);
    ASSERT_EQ(kvn_set_sensorUnit(kBoardFlow, longest.c_str()), kvn_OK);
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(kvn_get_sensorUnit(kBoardFlow, buffer), kvn_OK);
    EXPECT_EQ(std::string(buffer, 64), longest);
    EXPECT_EQ(buffer[64], '#');
    const std::string too_long = "ul" + std::string(59, ' ') + "/min";  // the same unit
    EXPECT_EQ(kvn_set_sensorUnit(kBoardFlow, too_long.c_str()), kvn_Wrong_parameter);
    EXPECT_EQ(unit_of(kBoardFlow), longest);
}

// Four bytes of value and two of time stamp; one byte for each flag.
TEST_F(SensorExportsTest, OutputsAreWrittenAtTheirOwnWidths) {
    alignas(8) unsigned char value_area[8];
    alignas(8) unsigned char stamp_area[8];
    std::memset(value_area, 0x5A, sizeof value_area);
    std::memset(stamp_area, 0x5A, sizeof stamp_area);
    ASSERT_EQ(kvn_get_sensorValueEx(kBoardFlow, reinterpret_cast<float*>(value_area),
                                    reinterpret_cast<uint16_t*>(stamp_area)),
              kvn_OK);
    float value = 0;
    std::memcpy(&value, value_area, sizeof value);
    EXPECT_FLOAT_EQ(value, -1.0f);
    for (std::size_t k = 4; k < 8; ++k) {
        EXPECT_EQ(value_area[k], 0x5A) << k;
    }
    for (std::size_t k = 2; k < 8; ++k) {
        EXPECT_EQ(stamp_area[k], 0x5A) << k;
    }

    const struct {
        const char* name;
        std::function<uint8_t(uint8_t*)> call;
    } flags[] = {
        {"air bubble", [](uint8_t* out) { return kvn_get_sensorAirBubbleFlag(kBoardFlow, out); }},
        {"bypass valve",
         [](uint8_t* out) { return kvn_get_sensorBypassValve(kAirflowSensor, out); }},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.name);
        uint8_t area[4] = {0x5A, 0x5A, 0x5A, 0x5A};
        ASSERT_EQ(f.call(area), kvn_OK);
        EXPECT_LE(area[0], 1);
        EXPECT_EQ(area[1], 0x5A);
        EXPECT_EQ(area[2], 0x5A);
        EXPECT_EQ(area[3], 0x5A);
    }
}

// Temperature and air bubble belong to the flow sensors of the board and of
// the chain (the chain's air-flow sensor reports its temperature); the other
// sensors refuse them and nothing is written.
TEST_F(SensorExportsTest, TemperatureAndAirBubbleOnFlowSensorsOnly) {
    const struct {
        uint32_t sensor;
        bool has_them;
        float temperature;
    } sensors[] = {
        {kBoardFlow, true, 21.0f},
        {kChainAirflow, true, 84.0f},
        {kInlinePressure, false, 0},
        {kAirflowSensor, false, 0},
    };
    for (const auto& s : sensors) {
        SCOPED_TRACE(s.sensor);
        float temperature = -99;
        uint8_t bubble = 0x5A;
        if (s.has_them) {
            // The chain's module sends its temperature in a cycle of frames.
            EXPECT_TRUE(wait_for(
                [&] { return kvn_get_sensorTemperature(s.sensor, &temperature) == kvn_OK; }));
            EXPECT_FLOAT_EQ(temperature, s.temperature);
            EXPECT_EQ(kvn_get_sensorAirBubbleFlag(s.sensor, &bubble), kvn_OK);
            EXPECT_EQ(bubble, 0);
        } else {
            EXPECT_EQ(kvn_get_sensorTemperature(s.sensor, &temperature), kvn_Wrong_command);
            EXPECT_EQ(kvn_get_sensorAirBubbleFlag(s.sensor, &bubble), kvn_Wrong_command);
            EXPECT_FLOAT_EQ(temperature, -99);
            EXPECT_EQ(bubble, 0x5A);
        }
    }
}

// Differential and barometric pressures (mbar, whatever the sensor's unit)
// and the bypass valve: air-flow sensors only. The others give 2 with
// "Unavailable functionality" and write nothing, whether they lack the
// capability or have it without an air-flow sensor.
TEST_F(SensorExportsTest, PressureReadingsAndBypassOnAirflowSensorsOnly) {
    for (uint32_t sensor : {kChainAirflow, kAirflowSensor}) {
        SCOPED_TRACE(sensor);
        ASSERT_EQ(kvn_set_sensorUnit(sensor, "ml/h"), kvn_OK);
        float low = 1, high = -1, pressure = -1;
        EXPECT_EQ(kvn_get_differentialPressureRange(sensor, &low, &high), kvn_OK);
        EXPECT_FLOAT_EQ(low, -50);
        EXPECT_FLOAT_EQ(high, 50);
        EXPECT_EQ(kvn_get_differentialPressure(sensor, &pressure), kvn_OK);
        EXPECT_LE(pressure, 50);
        EXPECT_GE(pressure, -50);
        EXPECT_EQ(kvn_get_absolutePressureRange(sensor, &low, &high), kvn_OK);
        EXPECT_FLOAT_EQ(low, 0);
        EXPECT_FLOAT_EQ(high, 3000);
        // The chain's module sends its air-flow readings in a cycle of frames.
        EXPECT_TRUE(wait_for([&] {
            return kvn_get_absolutePressure(sensor, &pressure) == kvn_OK &&
                   std::fabs(pressure - 1013.25f) < 50;
        }));
    }

    const std::vector<std::function<uint8_t(uint32_t, Outputs&)>> readings = {
        [](uint32_t s, Outputs& o) {
            return kvn_get_differentialPressureRange(s, &o.first, &o.second);
        },
        [](uint32_t s, Outputs& o) { return kvn_get_differentialPressure(s, &o.first); },
        [](uint32_t s, Outputs& o) {
            return kvn_get_absolutePressureRange(s, &o.first, &o.second);
        },
        [](uint32_t s, Outputs& o) { return kvn_get_absolutePressure(s, &o.first); },
        [](uint32_t s, Outputs& o) { return kvn_get_sensorBypassValve(s, &o.byte); },
    };
    texts();
    for (uint32_t sensor : {kBoardFlow, kChainFlow, kInlinePressure}) {
        for (std::size_t k = 0; k < readings.size(); ++k) {
            SCOPED_TRACE(testing::Message() << sensor << " reading " << k);
            Outputs out;
            EXPECT_EQ(readings[k](sensor, out), kvn_Wrong_command);
            EXPECT_TRUE(out.untouched());
            const std::vector<std::string> lines = texts();
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1], "API_ERROR\tWrong_command: Unavailable functionality");
        }
    }
    // The chain's flow module takes the bypass command whatever its sensor.
    EXPECT_EQ(kvn_set_sensorBypassValve(kChainFlow, 1), kvn_OK);
    EXPECT_EQ(kvn_set_sensorBypassValve(kBoardFlow, 1), kvn_Wrong_command);
    EXPECT_EQ(kvn_set_sensorBypassValve(kInlinePressure, 0), kvn_Wrong_command);
}

// Any nonzero state opens the valve; the regulation loop, which manages the
// valve of every air-flow sensor, closes it again once the barometric
// pressure is steady.
TEST_F(SensorExportsTest, BypassStateTwoOpensTheValveUntilTheLoopClosesIt) {
    uint8_t state = 1;
    ASSERT_EQ(kvn_get_sensorBypassValve(kChainAirflow, &state), kvn_OK);  // opens everything
    EXPECT_EQ(state, 0);
    Logging::set_verbosity(5);  // the frames the chain is sent
    texts();
    ASSERT_EQ(kvn_set_sensorBypassValve(kChainAirflow, 2), kvn_OK);
    std::vector<std::string> seen;
    auto saw = [&](const std::string& text) {
        for (std::string& t : texts()) {
            seen.push_back(std::move(t));
        }
        return std::find(seen.begin(), seen.end(), text) != seen.end();
    };
    EXPECT_TRUE(
        saw("API_CALL\tkvn_set_sensorBypassValve(" + std::to_string(kChainAirflow) + ", 2)"));
    // The bypass command of the module in slot 1 (sent as slot 2): '1'
    // opens, '0' closes; the close comes after the open.
    auto frame_at = [&](const std::string& bytes, std::size_t from) {
        for (std::size_t k = from; k < seen.size(); ++k) {
            const std::string& t = seen[k];
            if (t.rfind("FRAME_OUT\t", 0) == 0 &&
                t.compare(t.rfind('\t') + 1, bytes.size(), bytes) == 0) {
                return k;
            }
        }
        return seen.size();
    };
    const std::string opened = " f0 01 02 31";
    const std::string closed = " f0 01 02 30";
    ASSERT_TRUE(wait_for([&] {
        saw("");
        return frame_at(opened, 0) < seen.size();
    }));
    ASSERT_TRUE(wait_for([&] {
        saw("");
        return frame_at(closed, frame_at(opened, 0)) < seen.size();
    }));
    EXPECT_TRUE(wait_for([&] {
        state = 1;
        return kvn_get_sensorBypassValve(kChainAirflow, &state) == kvn_OK && state == 0;
    }));
}

// A new table is handed to the board, and while the board takes it over
// the sensor reports code 14; then its range is that of the new table.
TEST_F(SensorExportsTest, CalibrationTableIsTakenOverWhileTheSensorReports14) {
    ::kvn_SENSOR_CALIBRATION table = 0;  // the interface's 32-bit integer
    ASSERT_EQ(kvn_get_sensorCalibration(kBoardFlow, &table), kvn_OK);
    EXPECT_EQ(table, kvn_CALIBRATION_1);
    ASSERT_EQ(kvn_set_sensorCalibration(kBoardFlow, kvn_CALIBRATION_2), kvn_OK);
    texts();
    float value = 123;
    EXPECT_EQ(kvn_get_sensorValue(kBoardFlow, &value), kvn_Calibrating);
    EXPECT_FLOAT_EQ(value, 123);
    EXPECT_EQ(texts().back(), "API_ERROR\tCalibrating: Sensor is calibrating");
    ASSERT_TRUE(wait_for([&] {
        table = 0;
        return kvn_get_sensorCalibration(kBoardFlow, &table) == kvn_OK;
    }));
    EXPECT_EQ(table, kvn_CALIBRATION_2);
    EXPECT_FLOAT_EQ(range_of(kBoardFlow).second, 100.0f);

    // Table 0 and a table the model lacks are refused; the table stays.
    EXPECT_EQ(kvn_set_sensorCalibration(kBoardFlow, kvn_CALIBRATION_NONE), kvn_Wrong_command);
    EXPECT_EQ(kvn_set_sensorCalibration(kBoardFlow, kvn_CALIBRATION_3), kvn_Wrong_command);
    table = 0;
    EXPECT_EQ(kvn_get_sensorCalibration(kBoardFlow, &table), kvn_OK);
    EXPECT_EQ(table, kvn_CALIBRATION_2);
}

// An inline pressure sensor has no tables: any value, 0 included, zeroes
// it, one zeroing command each.
TEST_F(SensorExportsTest, AnyTableZeroesAnInlinePressureSensor) {
    SentFrames frames;
    const std::string zeroing = frame_text({0xB0}, 64);
    std::size_t count = 0;
    for (const int32_t table : {0, 3, 6, -1, 256}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(kvn_set_sensorCalibration(kInlinePressure, table), kvn_OK);
        EXPECT_TRUE(frames.wait_for_count(zeroing, ++count));
    }
}

// The custom scale applies to value and range; the limit bounds both.
TEST_F(SensorExportsTest, CustomScaleAppliesToValueAndRange) {
    float value = 0;
    ASSERT_EQ(kvn_set_sensorCustomScale(kBoardFlow, 2, 0, 0), kvn_OK);
    ASSERT_EQ(kvn_get_sensorValue(kBoardFlow, &value), kvn_OK);
    EXPECT_FLOAT_EQ(value, -2.0f);
    EXPECT_FLOAT_EQ(range_of(kBoardFlow).second, 16.0f);

    ASSERT_EQ(kvn_set_sensorCustomScaleEx(kBoardFlow, 2, 0, 0, -1.5f), kvn_OK);
    ASSERT_EQ(kvn_get_sensorValue(kBoardFlow, &value), kvn_OK);
    EXPECT_FLOAT_EQ(value, -1.5f);
    EXPECT_FLOAT_EQ(range_of(kBoardFlow).second, 1.5f);

    // The inline pressure sensors have no custom scale.
    EXPECT_EQ(kvn_set_sensorCustomScale(kInlinePressure, 2, 0, 0), kvn_Wrong_command);
}

// A scale that takes a value or a range beyond what a float holds makes it
// unavailable: code 2, nothing written, never an infinity with code 0. What
// still fits a float reads as before.
TEST_F(SensorExportsTest, AValueOrRangeBeyondFloatIsUnavailable) {
    // The chain's flow follows its pressure: about 50 ul/min at 500 mbar,
    // 5e38 once scaled by 1e37.
    ASSERT_EQ(kvn_set_pressure(kChainPressure, 500), kvn_OK);
    float flow = 0;
    ASSERT_TRUE(
        wait_for([&] { return kvn_get_sensorValue(kChainFlow, &flow) == kvn_OK && flow > 40; }));
    ASSERT_EQ(kvn_set_sensorCustomScale(kChainFlow, 1e37f, 0, 0), kvn_OK);
    texts();
    Outputs out;
    EXPECT_EQ(kvn_get_sensorValue(kChainFlow, &out.first), kvn_Wrong_command);
    EXPECT_EQ(kvn_get_sensorValueEx(kChainFlow, &out.first, &out.stamp), kvn_Wrong_command);
    EXPECT_EQ(kvn_get_sensorRange(kChainFlow, &out.first, &out.second), kvn_Wrong_command);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(count_of(texts(), "API_ERROR\tWrong_command: Unavailable functionality"), 3u);

    // The board's unit reads -1 ul/min of a range of 8: scaled by 1e38 the
    // value still fits, the range does not; a thousand times the value, in
    // nl/min, does not either.
    ASSERT_EQ(kvn_set_sensorCustomScale(kBoardFlow, 1e38f, 0, 0), kvn_OK);
    EXPECT_EQ(kvn_get_sensorRange(kBoardFlow, &out.first, &out.second), kvn_Wrong_command);
    EXPECT_TRUE(out.untouched());
    float value = 0;
    ASSERT_EQ(kvn_get_sensorValue(kBoardFlow, &value), kvn_OK);
    EXPECT_FLOAT_EQ(value, -1e38f);
    ASSERT_EQ(kvn_set_sensorUnit(kBoardFlow, "nl/min"), kvn_OK);
    EXPECT_EQ(kvn_get_sensorValue(kBoardFlow, &out.first), kvn_Wrong_command);
    EXPECT_EQ(kvn_get_sensorValueEx(kBoardFlow, &out.first, &out.stamp), kvn_Wrong_command);
    EXPECT_TRUE(out.untouched());

    // A scale that fits again makes them available again.
    ASSERT_EQ(kvn_set_sensorCustomScale(kBoardFlow, 1, 0, 0), kvn_OK);
    ASSERT_EQ(kvn_get_sensorValue(kBoardFlow, &value), kvn_OK);
    EXPECT_FLOAT_EQ(value, -1000.0f);
    EXPECT_FLOAT_EQ(range_of(kBoardFlow).second, 8000.0f);
}

}  // namespace
}  // namespace kvn::test
