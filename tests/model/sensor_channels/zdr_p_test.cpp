// The inline pressure sensor's channel, on its simulator and, for reports
// the simulator never sends (a coefficient that is not a number, a sensor
// without a full scale), on a scripted device.
#include "model/sensor_channels/zdr_p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "protocols/zdr/zdr_frames.h"
#include "sensor_test_support.h"
#include "support/fake_device.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::code_of;
using test::expect_recorded;
using test::wait_for;
using E = kvn_ERROR_CODE;
using T = kvn_SENSOR_TYPE;
using K = kvn_SENSOR_CALIBRATION;

class ZdrPTest : public testing::Test {
protected:
    void TearDown() override { remove_all_simulated_zdr(); }
};

// Every sensor gets a serial of its own, since the simulators of earlier rounds stay registered
// until TearDown.
TEST_F(ZdrPTest, SensorsGiveTypeRangeLimitsAndPressure) {
    struct Case {
        int sensor;
        double min;
        double max;
        double mbar;  // what the simulator reads, about
    };
    // The maximum is the sensor's psi figure times 68.9476: 5 gives 344.738, 15 gives 1034.214 and
    // 100 gives 6894.76. The minimum mirrors it but stops at -1000, so the 15 psi sensor has -1000
    // and not -1034.214.
    const Case cases[] = {
        {9, -344.738, 344.738, 35.0389},
        {10, -1000.0, 1034.214, 110.915},
        {11, -1000.0, 6894.76, 1580.97},
    };
    uint16_t serial = 0x0C01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensor);
        const auto sensor = test::open_sensor(serial, c.sensor);
        ZDR_P channel(sensor, serial, 0);
        EXPECT_EQ(channel.get_Type(), static_cast<T>(c.sensor));
        EXPECT_EQ(channel.type, kvn_INSTRUMENT_TYPE::ZDR);
        // The fields do not overlap: the family sits in the top four bits, the 16-bit serial in
        // bits 12 to 27 and the channel part below. Serial 0x0C01 gives 0x50C01480.
        EXPECT_EQ(channel.id, 5u << 28 | uint32_t{serial} << 12 | 0x480u);
        EXPECT_EQ(channel.Get_Index(), 0);
        EXPECT_EQ(channel.get_serial(), serial);
        EXPECT_EQ(channel.get_version(), 512);
        EXPECT_NEAR(channel.get_rangeMin(), c.min, 1e-9);
        EXPECT_NEAR(channel.get_rangeMax(), c.max, 1e-9);
        EXPECT_NEAR(channel.get_limitMin(), c.min, 1e-9);
        EXPECT_NEAR(channel.get_limitMax(), c.max, 1e-9);
        // Formed in single precision, then widened.
        const double mbar = channel.get_sensorValue();
        // Exact equality holds only because both sides multiply by 1000 as a float. A product
        // formed in double could differ in its last digits, so a change of precision in the
        // channel shows up here.
        EXPECT_EQ(mbar, static_cast<double>(sensor->GetPressure() * 1000.0f));
        EXPECT_NEAR(mbar, c.mbar, 0.01);
        // The second value, the time stamp, is 0 for this sensor.
        EXPECT_EQ(channel.get_sensorValueEx(), (std::pair<double, uint16_t>(mbar, 0)));
        uint8_t unused = 0;
        EXPECT_EQ(channel.get_sensorValueNoErr(unused), mbar);
        EXPECT_EQ(channel.get_calibrationTable(), K::None);
        EXPECT_EQ(channel.Get_Unit(), "mbar");
        ++serial;
    }
}

// For this channel the call is a zeroing command and its argument is not examined: K::None and the
// undefined -9 are both accepted, and the reported table stays None.
TEST_F(ZdrPTest, AnyCalibrationTableZeroesTheSensor) {
    const auto sensor = test::open_sensor(0x0C11, 10);
    ZDR_P channel(sensor, 0x0C11, 0);
    // The reading has to start well away from zero, about 110.9 mbar here, or the wait below would
    // succeed without any zeroing.
    ASSERT_GT(channel.get_sensorValue(), 100.0);
    channel.set_calibrationTable(K::None);
    // The zeroing shows only in later readings, so the test polls instead of reading once.
    ASSERT_TRUE(wait_for([&] { return channel.get_sensorValue() == 0.0; }));
    EXPECT_EQ(channel.get_calibrationTable(), K::None);
    EXPECT_NO_THROW(channel.set_calibrationTable(static_cast<K>(-9)));
    EXPECT_EQ(channel.get_errorCode(), E::OK);
}

TEST_F(ZdrPTest, PressureUnitsOnlyAndNoFlowFeatures) {
    const auto sensor = test::open_sensor(0x0C12, 9);
    ZDR_P channel(sensor, 0x0C12, 0);
    channel.Set_Unit("psi");
    EXPECT_EQ(channel.Get_Unit(), "psi");
    // A refused unit is recorded as an error and leaves the earlier one selected.
    expect_recorded(
        channel, [&] { channel.Set_Unit("ml/min"); }, E::Wrong_parameter, "Invalid unit");
    EXPECT_EQ(channel.Get_Unit(), "psi");
    const std::string unavailable = "Unavailable functionality";
    // Stored as functions so that one loop can demand the same code and text from each of them.
    const std::vector<std::function<void()>> lacking = {
        [&] { channel.get_articleCode(); },
        [&] { channel.set_scaleFactor(2.0, 0.0, 0.0); },
        [&] { channel.set_scaleFactorEx(2.0, 0.0, 0.0, 10.0); },
        [&] { channel.get_temperature(); },
        [&] { channel.get_air_bubble(); },
    };
    for (const auto& operation : lacking) {
        expect_recorded(channel, operation, E::Wrong_command, unavailable);
    }
    // The scale is never applied, nor does it scale the range.
    EXPECT_NEAR(channel.get_sensorValue(), 35.0389, 0.01);
    // Had the factor of 2 been taken, this would be 689.476. Psi is still the selected unit, yet
    // the reading and the range remain in mbar: the unit does not convert them.
    EXPECT_NEAR(channel.get_rangeMax(), 344.738, 1e-9);
}

// Limits set by the caller do not survive a refresh: the narrowed 100 and -100 both return to the
// ends of the sensor's range.
TEST_F(ZdrPTest, RefreshPutsTheLimitsBackToTheRange) {
    const auto sensor = test::open_sensor(0x0C13, 11);
    ZDR_P channel(sensor, 0x0C13, 0);
    channel.set_LimitMax(100.0);
    channel.set_LimitMin(-100.0);
    EXPECT_DOUBLE_EQ(channel.get_limitMax(), 100.0);
    channel.update_sensor_type();
    EXPECT_NEAR(channel.get_limitMax(), 6894.76, 1e-9);
    EXPECT_DOUBLE_EQ(channel.get_limitMin(), -1000.0);
}

TEST_F(ZdrPTest, LostSensor) {
    const auto sensor = test::open_sensor(0x0C14, 9);
    ZDR_P channel(sensor, 0x0C14, 0);
    remove_simulated_zdr(0x0C14);
    // The handle notices the removal with a delay, so the checks must wait until it reports the
    // loss.
    ASSERT_TRUE(wait_for([&] { return !sensor->get_is_connected(); }));
    const std::string lost = "USB connection not initialized or closed";
    // These operations turn the handle's exception into a code and text recorded on the channel,
    // while the ones further down let connection_lost_error through unchanged.
    expect_recorded(
        channel, [&] { channel.get_sensorValue(); }, E::USB_error, lost);
    expect_recorded(
        channel, [&] { channel.set_calibrationTable(K::Table1); }, E::USB_error, lost);
    uint8_t unused = 0;
    EXPECT_THROW(channel.get_sensorValueNoErr(unused), connection_lost_error);
    EXPECT_THROW(channel.update_sensor_type(), connection_lost_error);
    EXPECT_THROW(ZDR_P(sensor, 0x0C14, 0), connection_lost_error);
    // The range is kept in the channel, so it can still be read without a sensor, and the failed
    // refresh has not altered it.
    EXPECT_NEAR(channel.get_rangeMax(), 344.738, 1e-9);
}

// A scripted sensor: its reports are the ones the test queues.
class ScriptedZdrPTest : public testing::Test {
protected:
    // The raw count and the zero are fixed, so a test varies the pressure through the range code
    // and e alone. The counter tells one report from the next.
    static zdr::Report report(uint8_t range_code, float e, uint8_t counter) {
        zdr::Report r;
        r.counter = counter;
        r.range_code = range_code;
        r.raw = 8196;
        r.zero = 8000;
        r.e = e;
        return r;
    }
    static Bytes bytes_of(const zdr::Report& r) {
        const zdr::Frame frame = zdr::encode_report(r);
        return Bytes(frame.begin(), frame.end());
    }

    // The first report is queued before the handle is made, so it is already waiting when the
    // handle opens the device. The lister offers just this one device, whose serial text C21 is
    // 0x0C21 in hexadecimal.
    void open(const zdr::Report& first) {
        const DeviceInfo info = test::fake_info("scripted/zdr", L"C21");
        device_->push_input(bytes_of(first));
        sensor_ = std::make_shared<ZDR_handle>(
            0x0C21, info, [info] { return std::vector<DeviceInfo>{info}; },
            [device = device_](const DeviceInfo&) { return device; });
    }
    // Queues a report and waits until the handle has decoded it.
    void send(const zdr::Report& r) {
        device_->push_input(bytes_of(r));
        // The counter must differ from that of the previous report, otherwise the wait ends before
        // the new one is decoded. A failed ASSERT here leaves only this helper, not the calling
        // test.
        ASSERT_TRUE(wait_for([&] { return sensor_->counter() == r.counter; }));
    }

    // Shared with the handle, so the test can queue more reports after opening. Members are
    // destroyed in reverse order, so the fixture lets go of the handle before the device.
    std::shared_ptr<test::FakeDevice> device_ = std::make_shared<test::FakeDevice>();
    std::shared_ptr<ZDR_handle> sensor_;
};

TEST_F(ScriptedZdrPTest, PressureThatIsNotANumberIsNoValue) {
    open(report(5, 1.0f, 1));
    ZDR_P channel(sensor_, 0x0C21, 0);
    // A finite coefficient gives a normal reading first, which shows that the later refusals come
    // from e alone.
    EXPECT_NEAR(channel.get_sensorValue(), 34.3672, 1e-3);
    const float not_finite[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity()};
    // Starts at 2 because the opening report used 1.
    uint8_t counter = 2;
    for (const float e : not_finite) {
        SCOPED_TRACE(e);
        send(report(5, e, counter++));
        // Confirms that the handle passes the bad value on, so it is the channel that refuses it.
        ASSERT_FALSE(std::isfinite(sensor_->GetPressure()));
        const std::string unavailable = "Unavailable functionality";
        expect_recorded(
            channel, [&] { channel.get_sensorValue(); }, E::Wrong_command, unavailable);
        expect_recorded(
            channel, [&] { channel.get_sensorValueEx(); }, E::Wrong_command, unavailable);
        uint8_t unused = 0;
        // The regulation's reading refuses the value too, with the same code.
        EXPECT_EQ(code_of([&] { channel.get_sensorValueNoErr(unused); }), E::Wrong_command);
    }
}

// A range code without a known sensor gives type 0 and the code's range; a
// code of 0 (no full scale) gives no range at all, so a new channel takes the
// largest sensor's and a refresh keeps what it had.
TEST_F(ScriptedZdrPTest, RangeCodesWithoutAKnownSensor) {
    open(report(0, 1.0f, 1));
    ZDR_P channel(sensor_, 0x0C21, 0);
    EXPECT_EQ(channel.get_Type(), T::None);
    EXPECT_NEAR(channel.get_rangeMax(), 6894.76, 1e-9);
    EXPECT_DOUBLE_EQ(channel.get_rangeMin(), -1000.0);

    // Code 7 gives 7 * 68.9476 = 482.6332. Its negative lies above -1000, so the range is
    // symmetric here, and the limits follow it.
    send(report(7, 1.0f, 2));
    channel.update_sensor_type();
    EXPECT_EQ(channel.get_Type(), T::None);
    EXPECT_NEAR(channel.get_rangeMax(), 7 * 68.9476, 1e-9);
    EXPECT_NEAR(channel.get_rangeMin(), -7 * 68.9476, 1e-9);
    EXPECT_NEAR(channel.get_limitMin(), -7 * 68.9476, 1e-9);

    // A known sensor comes first, so that the next refresh has a type and range worth keeping.
    send(report(15, 1.0f, 3));
    channel.update_sensor_type();
    EXPECT_EQ(channel.get_Type(), T::Pressure_15psi);
    // Code 0 on an existing channel changes nothing: the type stays Pressure_15psi and does not
    // fall back to None, as it was for the new channel above.
    send(report(0, 1.0f, 4));
    channel.update_sensor_type();
    EXPECT_EQ(channel.get_Type(), T::Pressure_15psi);
    EXPECT_NEAR(channel.get_rangeMax(), 1034.214, 1e-9);
    EXPECT_NEAR(channel.get_limitMax(), 1034.214, 1e-9);
}

}  // namespace
}  // namespace kvn
