// Which operations of the sensor channels take their class's mutex: every
// reading, its unrecorded form for the regulation, the refresh, the scale
// and the unit; not the plain getters of identity and index.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "model/capabilities.h"
#include "model/sensor_channels/sensor_channel_factory.h"
#include "support/instrument_sims.h"
#include "support/lock_kinds.h"

namespace kvn {
namespace {

using Channel = SensorChannel_Framework;
using LockCase = test::LockCase<Channel>;
using test::kFree;
using test::kLocks;

// The base table: flow() starts from it, and the ZDR_P entry uses it directly. A row added here is
// therefore expected to hold for every class in the test. An operation whose lock differs between
// classes belongs in the callers' lists instead, as get_Type does: kLocks in flow(), kFree for
// ZDR_P.
std::vector<LockCase> readings() {
    return {
        {"get_sensorValue", [](Channel& c) { c.get_sensorValue(); }, kLocks},
        {"get_sensorValueEx", [](Channel& c) { c.get_sensorValueEx(); }, kLocks},
        {"get_sensorValueNoErr",
         [](Channel& c) {
             // The variable exists only to make the call; neither the reading nor the error byte
             // is looked at, since the row is about the lock.
             uint8_t error = 0;
             c.get_sensorValueNoErr(error);
         },
         kLocks},
        {"update_sensor_type", [](Channel& c) { c.update_sensor_type(); }, kLocks},
        {"Get_Unit", [](Channel& c) { c.Get_Unit(); }, kLocks},
        {"get_temperature", [](Channel& c) { c.get_temperature(); }, kLocks},
        {"get_air_bubble", [](Channel& c) { c.get_air_bubble(); }, kLocks},
        {"get_articleCode", [](Channel& c) { c.get_articleCode(); }, kLocks},
        {"set_calibrationTable",
         [](Channel& c) { c.set_calibrationTable(kvn_SENSOR_CALIBRATION::Table1); }, kLocks},
        {"set_scaleFactor", [](Channel& c) { c.set_scaleFactor(1.0, 0.0, 0.0); }, kLocks},
        {"set_scaleFactorEx", [](Channel& c) { c.set_scaleFactorEx(1.0, 0.0, 0.0, 50.0); }, kLocks},
        {"Get_Index", [](Channel& c) { c.Get_Index(); }, kFree},
        {"set_LimitMin", [](Channel& c) { c.set_LimitMin(-1.0); }, kFree},
        {"set_LimitMax", [](Channel& c) { c.set_LimitMax(1.0); }, kFree},
    };
}

// The three flow channels: a flow unit, and the range under the client's
// scale, which the scale setters change under the lock.
std::vector<LockCase> flow(std::vector<LockCase> more) {
    // readings() builds a new vector on each call, so appending here cannot leak rows into another
    // class's list.
    std::vector<LockCase> cases = readings();
    // These rows stay out of readings() because ZDR_P expects get_Type, get_calibrationTable and
    // both range getters to be kFree. Set_Unit locks there too, but is called with a pressure
    // unit.
    const std::vector<LockCase> shared = {
        {"Set_Unit", [](Channel& c) { c.Set_Unit("ul/min"); }, kLocks},
        {"get_rangeMin", [](Channel& c) { c.get_rangeMin(); }, kLocks},
        {"get_rangeMax", [](Channel& c) { c.get_rangeMax(); }, kLocks},
        {"get_Type", [](Channel& c) { c.get_Type(); }, kLocks},
        {"get_calibrationTable", [](Channel& c) { c.get_calibrationTable(); }, kLocks},
    };
    cases.insert(cases.end(), shared.begin(), shared.end());
    cases.insert(cases.end(), more.begin(), more.end());
    // Wrapped last, so the helper receives the complete list. ZDR_P does not pass through flow()
    // and has to make this call itself.
    return test::with_error_getters(std::move(cases));
}

// The capabilities of the chain's and the air-flow module's sensors.
std::vector<LockCase> capabilities() {
    using Differential = Capabilities::DifferentialPressure;
    using Barometric = Capabilities::BarometricPressure;
    using Bypass = Capabilities::BypassValve;
    // The casts are to references, so a channel that lacks the capability throws std::bad_cast
    // instead of giving a null pointer. Give this list only to classes that implement all three
    // interfaces; the test leaves it out for SNB_Q and ZDR_P.
    return {
        {"get_differential_pressure_range_min",
         [](Channel& c) { dynamic_cast<Differential&>(c).get_differential_pressure_range_min(); },
         kLocks},
        {"get_differential_pressure_range_max",
         [](Channel& c) { dynamic_cast<Differential&>(c).get_differential_pressure_range_max(); },
         kLocks},
        {"get_differential_pressure",
         [](Channel& c) { dynamic_cast<Differential&>(c).get_differential_pressure(); }, kLocks},
        {"get_differential_pressureNoErr",
         [](Channel& c) { dynamic_cast<Differential&>(c).get_differential_pressureNoErr(); },
         kLocks},
        {"get_barometric_pressure_range_min",
         [](Channel& c) { dynamic_cast<Barometric&>(c).get_barometric_pressure_range_min(); },
         kLocks},
        {"get_barometric_pressure_range_max",
         [](Channel& c) { dynamic_cast<Barometric&>(c).get_barometric_pressure_range_max(); },
         kLocks},
        {"get_barometric_pressure",
         [](Channel& c) { dynamic_cast<Barometric&>(c).get_barometric_pressure(); }, kLocks},
        {"get_barometric_pressureNoErr",
         [](Channel& c) { dynamic_cast<Barometric&>(c).get_barometric_pressureNoErr(); }, kLocks},
        {"get_bypass_valve", [](Channel& c) { dynamic_cast<Bypass&>(c).get_bypass_valve(); },
         kLocks},
        {"set_bypass_valve", [](Channel& c) { dynamic_cast<Bypass&>(c).set_bypass_valve(false); },
         kLocks},
        {"get_bypass_valveNoErr",
         [](Channel& c) { dynamic_cast<Bypass&>(c).get_bypass_valveNoErr(); }, kLocks},
        {"set_bypass_valveNoErr",
         [](Channel& c) { dynamic_cast<Bypass&>(c).set_bypass_valveNoErr(false); }, kLocks},
    };
}

// Takes the first list by value, so the caller's copy is untouched, and appends the second after
// it without removing duplicates. For ZDR_P, the 14 rows of readings() and 7 of its own give 21
// before the error getters are added.
std::vector<LockCase> plus(std::vector<LockCase> cases, const std::vector<LockCase>& more) {
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

class SensorChannelLocks : public testing::Test {
protected:
    // Runs after the test body has returned, also when a fatal assertion ended it early, so the
    // body's local channels and handles are already destroyed when the simulators go.
    void TearDown() override { test::remove_all_simulators(); }
};

TEST_F(SensorChannelLocks, EachOperationTakesTheLockItsClassGivesIt) {
    create_simulated_snb(0x1402, 0, {3});
    const auto board = std::make_shared<SNB_handle>(1402);
    // Two modules on one chain give channels at index 0 and 1, so FlowVX_Q is tested twice through
    // the same handle.
    const auto chain = test::open_chain(
        0x0A43, test::chain_of({test::flowvx_module(4, 4), test::flowvx_module(11, 14, 1280)}));
    // The single integer is the sensor type, the same argument that open_sensor passes on.
    create_simulated_zdr(0x0542, 0, {10});
    const auto inline_sensor = std::make_shared<ZDR_handle>(0x0542);
    // The last argument is the OEM flag; the handle below gets the same value.
    create_simulated_qoz(842, 0, {}, false);
    const auto airflow = std::make_shared<QOZ_handle>(842, false);
    // Each entry shares ownership of its channel, so the channels live until the loop is over. The
    // name only labels failures and selects nothing.
    struct Class {
        const char* name;
        std::shared_ptr<Channel> channel;
        std::vector<LockCase> cases;
    };
    // Where an expectation differs between classes, the row stands here: get_version is kFree for
    // the flow channels but kLocks for ZDR_P.
    const std::vector<Class> classes = {
        {"SNB_Q", make_sensor_channel(board, 1402, 0),
         flow({{"get_version", [](Channel& c) { c.get_version(); }, kFree},
               {"get_serial", [](Channel& c) { c.get_serial(); }, kFree}})},
        {"FlowVX_Q", make_sensor_channel(chain, 0x0A43, 0),
         flow(plus(capabilities(),
                   {{"get_version", [](Channel& c) { c.get_version(); }, kFree},
                    {"get_serial", [](Channel& c) { c.get_serial(); }, kFree}}))},
        {"FlowVX_Q (air flow)", make_sensor_channel(chain, 0x0A43, 1),
         flow(plus(capabilities(),
                   {{"get_version", [](Channel& c) { c.get_version(); }, kFree},
                    {"get_serial", [](Channel& c) { c.get_serial(); }, kFree}}))},
        {"QOZ_Q", make_sensor_channel(airflow, 842, 0),
         flow(plus(capabilities(),
                   {{"get_version", [](Channel& c) { c.get_version(); }, kFree},
                    {"get_serial", [](Channel& c) { c.get_serial(); }, kFree}}))},
        {"ZDR_P", make_sensor_channel(inline_sensor, 0x0542, 0),
         test::with_error_getters(
             plus(readings(),
                  {{"Set_Unit", [](Channel& c) { c.Set_Unit("mbar"); }, kLocks},
                   {"get_version", [](Channel& c) { c.get_version(); }, kLocks},
                   {"get_serial", [](Channel& c) { c.get_serial(); }, kFree},
                   {"get_Type", [](Channel& c) { c.get_Type(); }, kFree},
                   {"get_calibrationTable", [](Channel& c) { c.get_calibrationTable(); }, kFree},
                   {"get_rangeMin", [](Channel& c) { c.get_rangeMin(); }, kFree},
                   {"get_rangeMax", [](Channel& c) { c.get_rangeMax(); }, kFree}}))},
    };
    for (const Class& c : classes) {
        // The same operation names recur in every list, so without the trace a failure would not
        // tell which class it came from.
        SCOPED_TRACE(c.name);
        // The entry is const but the channel it points to is not, which lets rows call setters.
        // All rows of an entry share this one channel, so what a setter changes can still be in
        // effect for another row.
        test::expect_lock_kinds(*c.channel, c.cases);
    }
}

}  // namespace
}  // namespace kvn
