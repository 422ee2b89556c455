// The air-flow module's channel on its simulator, regular and OEM.
#include "model/sensor_channels/qoz_q.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "sensor_test_support.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::code_of;
using test::expect_recorded;
using test::wait_for;
using E = kvn_ERROR_CODE;
using T = kvn_SENSOR_TYPE;
using K = kvn_SENSOR_CALIBRATION;

// Checks the air-flow channel against a simulated module, from its identity and fixed ranges to
// its readings, its refusals and the loss of the connection. Each test opens its own module and
// puts a channel on it, and TearDown() removes whatever simulators remain. Commands and
// disconnection show up late in the module's status, so the tests poll before they check. Several
// expectations compare the channel with the module handle itself, which ties the channel's value
// to its source.
class QozQTest : public testing::Test {
protected:
    void TearDown() override { remove_all_simulated_qoz(); }
};

TEST_F(QozQTest, RegularAndOemModules) {
    struct Case {
        bool oem;
        kvn_INSTRUMENT_TYPE instrument;
        T sensor;
    };
    // The sensor type follows the variant, yet both report a range of 10000, unlike the same
    // sensors on the modular chain.
    const Case cases[] = {
        {false, kvn_INSTRUMENT_TYPE::QOZ, T::Airflow_QLY},
        {true, kvn_INSTRUMENT_TYPE::QOZ_OEM, T::Airflow_QKT},
    };
    constexpr uint16_t kSerial = 0x0042;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oem);
        const auto module = test::open_airflow(kSerial, c.oem);
        // Position 0 in the id whatever the index.
        QOZ_Q channel(module, kSerial, 3);
        EXPECT_EQ(channel.type, c.instrument);
        // The serial and the constant give 0x42400 in the lower bits. Index 3 would make it
        // 0x42403, so this catches an index that slips into the id.
        EXPECT_EQ(channel.id,
                  static_cast<uint32_t>(c.instrument) << 28 | uint32_t{kSerial} << 12 | 0x400u);
        EXPECT_EQ(channel.Get_Index(), 3);
        EXPECT_EQ(channel.sensorType.load(), c.sensor);
        EXPECT_EQ(channel.get_Type(), c.sensor);
        EXPECT_EQ(channel.get_serial(), kSerial);
        EXPECT_EQ(channel.get_version(), module->GetVersion());
        EXPECT_DOUBLE_EQ(channel.get_rangeMax(), 10000.0);
        EXPECT_DOUBLE_EQ(channel.get_rangeMin(), -10000.0);
        EXPECT_DOUBLE_EQ(channel.get_limitMax(), 10000.0);
        EXPECT_DOUBLE_EQ(channel.get_limitMin(), -10000.0);
        EXPECT_DOUBLE_EQ(channel.get_differential_pressure_range_min(), -50.0);
        EXPECT_DOUBLE_EQ(channel.get_differential_pressure_range_max(), 50.0);
        EXPECT_DOUBLE_EQ(channel.get_barometric_pressure_range_min(), 0.0);
        EXPECT_DOUBLE_EQ(channel.get_barometric_pressure_range_max(), 3000.0);
        // The module has no calibration tables, and the getter says so with None instead of
        // throwing.
        EXPECT_EQ(channel.get_calibrationTable(), K::None);
        EXPECT_EQ(channel.Get_Unit(), "\xB5l/min");
        // Both passes use the same serial, so the first simulator is removed before the next one
        // is opened.
        remove_simulated_qoz(kSerial, c.oem);
    }
}

TEST_F(QozQTest, ReadingsOfTheModule) {
    const auto module = test::open_airflow(0x0043, false);
    QOZ_Q channel(module, 0x0043, 0);
    // The simulator's flow is -1 and its pressures -1 Pa and one atmosphere.
    EXPECT_DOUBLE_EQ(channel.get_sensorValue(), module->GetFlow());
    // Guards the comparisons with GetFlow(), which would also hold if both sides stayed at 0.
    EXPECT_NE(channel.get_sensorValue(), 0.0);
    uint8_t unused = 0;
    EXPECT_DOUBLE_EQ(channel.get_sensorValueNoErr(unused), module->GetFlow());
    // The module reports pascals and the channel millibars, so -1 / 100 gives -0.01.
    EXPECT_DOUBLE_EQ(channel.get_differential_pressure(), -0.01);
    EXPECT_DOUBLE_EQ(channel.get_differential_pressureNoErr(), -0.01);
    EXPECT_DOUBLE_EQ(channel.get_barometric_pressure(), 1013.25);
    EXPECT_DOUBLE_EQ(channel.get_barometric_pressureNoErr(), 1013.25);
    // Its time stamp is an 8-bit count; the channel's is ten times it.
    std::set<uint16_t> stamps;
    ASSERT_TRUE(wait_for([&] {
        const uint16_t stamp = channel.get_sensorValueEx().second;
        EXPECT_EQ(stamp % 10, 0);
        // 2550 is 255 * 10, the highest stamp an 8-bit count can give.
        EXPECT_LE(stamp, 2550);
        stamps.insert(stamp);
        return stamps.size() >= 3;
    }));

    EXPECT_FALSE(channel.get_bypass_valve());
    channel.set_bypass_valve(true);
    ASSERT_TRUE(wait_for([&] { return channel.get_bypass_valve(); }));
    channel.set_bypass_valveNoErr(false);
    ASSERT_TRUE(wait_for([&] { return !channel.get_bypass_valveNoErr(); }));
    EXPECT_EQ(channel.get_errorCode(), E::OK);
}

TEST_F(QozQTest, WhatTheModuleLacks) {
    const auto module = test::open_airflow(0x0044, false);
    QOZ_Q channel(module, 0x0044, 0);
    const std::string unavailable = "Unavailable functionality";
    // Setting a table is refused whatever its value, even None, which the getter returns.
    const std::vector<std::function<void()>> lacking = {
        [&] { channel.get_articleCode(); },
        [&] { channel.get_temperature(); },
        [&] { channel.get_air_bubble(); },
        [&] { channel.set_calibrationTable(K::Table1); },
        [&] { channel.set_calibrationTable(K::None); },
    };
    for (const auto& operation : lacking) {
        expect_recorded(channel, operation, E::Wrong_command, unavailable);
    }
}

TEST_F(QozQTest, RefreshPutsTheLimitsBackAndReadsNothing) {
    const auto module = test::open_airflow(0x0045, false);
    QOZ_Q channel(module, 0x0045, 0);
    // Moves the limits away from the full range, so that the reset by the refresh can be seen.
    channel.set_LimitMax(300.0);
    channel.set_LimitMin(-300.0);
    remove_simulated_qoz(0x0045, false);
    ASSERT_TRUE(wait_for([&] { return !module->get_is_connected(); }));
    // The module is already gone at this point. The refresh still succeeds because it restores
    // fixed values, whereas a reading would throw here.
    channel.update_sensor_type();
    EXPECT_DOUBLE_EQ(channel.get_limitMax(), 10000.0);
    EXPECT_DOUBLE_EQ(channel.get_limitMin(), -10000.0);
    EXPECT_DOUBLE_EQ(channel.get_rangeMax(), 10000.0);
    // Every reading of the module needs it connected.
    const std::string lost = "USB connection not initialized or closed";
    const std::vector<std::function<void()>> readings = {
        [&] { channel.get_sensorValue(); },           [&] { channel.get_sensorValueEx(); },
        [&] { channel.get_differential_pressure(); }, [&] { channel.get_barometric_pressure(); },
        [&] { channel.get_bypass_valve(); },          [&] { channel.set_bypass_valve(true); },
    };
    for (const auto& operation : readings) {
        expect_recorded(channel, operation, E::USB_error, lost);
    }
    uint8_t unused = 0;
    // The NoErr getters let the handle's own exception type through, so a caller must be ready to
    // catch connection_lost_error.
    EXPECT_THROW(channel.get_sensorValueNoErr(unused), connection_lost_error);
    EXPECT_THROW(channel.get_barometric_pressureNoErr(), connection_lost_error);
}

}  // namespace
}  // namespace kvn
