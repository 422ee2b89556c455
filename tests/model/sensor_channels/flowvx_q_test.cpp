// The flow channel of the modular chain on its simulator: flow modules,
// modules without a sensor unit, air-flow modules and their capabilities,
// calibration tables as the chain takes them, and a sensor unit that comes
// and goes while the channel lives. On a relayed chain, for what the
// simulator never does: a module that never takes a table, a sensor unit
// unplugged mid-calibration, readings past the full scale and air-flow
// ranges that cannot be used.
#include "model/sensor_channels/flowvx_q.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "model/sensor_channels/sensor_type.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_reports.h"
#include "sensor_test_support.h"
#include "support/relayed_instruments.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::code_of;
using test::expect_recorded;
using test::pressure_module;
using test::wait_for;
using E = kvn_ERROR_CODE;
using T = kvn_SENSOR_TYPE;
using K = kvn_SENSOR_CALIBRATION;

// Puts channels on a simulated chain and checks what they report for each kind of module.
// FlowVxQOnTestChain builds one nine-module chain whose slots the tests address by name, while
// tests on the plain fixture set serial_ and open their own chain before calling channel().
// Setters and calibration take effect later, so tests poll for the result before checking it.
// Refusals are checked by code and text with expect_recorded, or by code alone with code_of.
constexpr int kRecent = 1280;
// Modules on this version refuse calibration table 3 and give no air bubble reading, which the
// same model on kRecent does not show.
constexpr int kOld = 300;

// Slot by slot: what each module of the test chain is.
enum Slot : uint8_t {
    kMIpa,      // flow model 5
    kNoSensor,  // pressure module without sensor unit
    kQly,       // air-flow sensor
    kQkt,       // air-flow sensor, OEM model
    kOldMIpa,   // flow model 5 on old firmware
    kM,         // flow model 4
    kMPlusIpa,  // flow model 12
    kSIpa,      // flow model 3
    kValves,    // electro-valve module
};

// The rows must stand in the order of Slot, because a module's position in the chain is its slot
// number. The last argument is the serial the module reports, 0x20 plus the slot, so a channel
// bound to the wrong module is noticed.
std::vector<int> test_chain() {
    return test::modules({
        pressure_module(4, 5, kRecent, 0x20),
        pressure_module(4, 0, kRecent, 0x21),
        pressure_module(11, 14, kRecent, 0x22),
        pressure_module(11, 15, kRecent, 0x23),
        pressure_module(4, 5, kOld, 0x24),
        pressure_module(4, 4, kRecent, 0x25),
        pressure_module(4, 12, kRecent, 0x26),
        pressure_module(4, 3, kRecent, 0x27),
        {3, 0x28, 0, 0, 0, 0, 0, 0, 0, 0},
    });
}

class FlowVxQTest : public testing::Test {
protected:
    void TearDown() override { remove_all_simulated_tessel(); }

    // Makes a new channel on the shared handle at each call, so chain_ must be open before. State
    // kept by the module, such as its calibration table, outlives the channel. The constructor
    // throws when the slot has no pressure module.
    std::shared_ptr<FlowVX_Q> channel(uint8_t slot) {
        return std::make_shared<FlowVX_Q>(chain_, serial_, slot);
    }
    // The calibration task has ended.
    static bool settled(FlowVX_Q& q) {
        // Any outcome other than Calibrating ends the wait, including another error. Callers
        // therefore read the table afterwards to learn whether the change worked.
        return wait_for(
            [&] { return code_of([&] { q.get_calibrationTable(); }) != E::Calibrating; });
    }

    uint16_t serial_ = 0;
    std::shared_ptr<Tessel_handle> chain_;
};

// For tests that can share one fixed set of modules. A test that needs an OEM chain or swaps the
// modules uses FlowVxQTest directly.
class FlowVxQOnTestChain : public FlowVxQTest {
protected:
    void SetUp() override {
        serial_ = 0x0B11;
        chain_ = test::open_chain(serial_, test_chain());
    }
};

TEST_F(FlowVxQOnTestChain, ModulesGiveTypeRangeLimitsAndIdentity) {
    struct Case {
        uint8_t slot;
        T type;
        double range;
        uint16_t module_serial;
    };
    // The ranges are those under calibration table 1, which the loop confirms for the slots with a
    // sensor. A slot without a sensor unit gets 9999 in place of a sensor's range.
    const Case cases[] = {
        {kMIpa, T::Flow_M_IPA, 120.0, 0x20},           {kNoSensor, T::None, 9999.0, 0x21},
        {kQly, T::Airflow_QLY, 12000.0, 0x22},         {kQkt, T::Airflow_QKT, 15000.0, 0x23},
        {kOldMIpa, T::Flow_M_IPA, 120.0, 0x24},        {kM, T::Flow_M, 120.0, 0x25},
        {kMPlusIpa, T::Flow_M_plus_IPA, 2000.0, 0x26}, {kSIpa, T::Flow_S_IPA, 8.0, 0x27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.slot));
        const auto q = channel(c.slot);
        EXPECT_EQ(q->sensorType.load(), c.type);
        EXPECT_EQ(q->type, kvn_INSTRUMENT_TYPE::Tessel);
        // The instrument number sits from bit 28, the serial from bit 12 and the slot in the low
        // bits. Slot 2 of serial 0x0B11 gives 0x40B11402.
        EXPECT_EQ(q->id, 4u << 28 | uint32_t{serial_} << 12 | 0x400u | c.slot);
        EXPECT_EQ(q->Get_Index(), c.slot);
        EXPECT_EQ(q->get_serial(), c.module_serial);
        EXPECT_EQ(q->get_version(), c.slot == kOldMIpa ? kOld : kRecent);
        EXPECT_DOUBLE_EQ(q->get_rangeMax(), c.range);
        EXPECT_DOUBLE_EQ(q->get_rangeMin(), -c.range);
        EXPECT_DOUBLE_EQ(q->get_limitMax(), c.range);
        EXPECT_DOUBLE_EQ(q->get_limitMin(), -c.range);
        // These calls need a sensor unit and would throw on kNoSensor, whose refusals have their
        // own test.
        if (c.type != T::None) {
            EXPECT_EQ(q->get_Type(), c.type);
            const std::string code = q->get_articleCode();
            EXPECT_EQ(code.size(), kArticleCodeLength);
            // The article code must lead back to the same type, so the code and the type lookup
            // are checked against each other.
            EXPECT_EQ(Get_flow_sensor_Type(code), c.type);
            EXPECT_EQ(q->get_calibrationTable(), K::Table1);
            EXPECT_NO_THROW(q->get_sensorValue());
        }
    }
}

TEST_F(FlowVxQOnTestChain, SlotsWithoutPressureModuleGiveNoChannel) {
    // This slot holds a module, but not one that carries a pressure channel. The next slot, 9, is
    // one past the end of the chain. Both give the same error.
    EXPECT_EQ(code_of([&] { channel(kValves); }), E::No_module_at_index);
    EXPECT_EQ(code_of([&] { channel(9); }), E::No_module_at_index);
}

TEST_F(FlowVxQOnTestChain, ModuleWithoutSensorUnit) {
    const auto q = channel(kNoSensor);
    const std::string gone = "Sensor is disconnected";
    // Identity queries report a missing unit with their own text, while the readings below use the
    // general text for the same error code.
    expect_recorded(
        *q, [&] { q->get_Type(); }, E::No_module_at_index, gone);
    expect_recorded(
        *q, [&] { q->get_articleCode(); }, E::No_module_at_index, gone);
    const std::string none = "There is no module at this index";
    const std::vector<std::function<void()>> recorded = {
        [&] { q->get_sensorValue(); },
        [&] { q->get_sensorValueEx(); },
        [&] { q->get_calibrationTable(); },
        [&] { q->set_calibrationTable(K::Table2); },
        [&] { q->get_temperature(); },
        [&] { q->get_air_bubble(); },
        [&] { q->get_differential_pressure_range_min(); },
        [&] { q->get_differential_pressure_range_max(); },
        [&] { q->get_differential_pressure(); },
        [&] { q->get_barometric_pressure_range_min(); },
        [&] { q->get_barometric_pressure_range_max(); },
        [&] { q->get_barometric_pressure(); },
    };
    for (const auto& operation : recorded) {
        expect_recorded(*q, operation, E::No_module_at_index, none);
    }
    // The NoErr getters still throw, and only their code is compared here.
    EXPECT_EQ(code_of([&] { q->get_differential_pressureNoErr(); }), E::No_module_at_index);
    EXPECT_EQ(code_of([&] { q->get_barometric_pressureNoErr(); }), E::No_module_at_index);
    // The bypass does not look for a sensor unit; the setter sends to any model.
    expect_recorded(
        *q, [&] { q->get_bypass_valve(); }, E::Wrong_command, "Unavailable functionality");
    EXPECT_NO_THROW(q->set_bypass_valve(true));
    EXPECT_NO_THROW(q->set_bypass_valveNoErr(false));
    EXPECT_DOUBLE_EQ(q->get_rangeMax(), 9999.0);
}

TEST_F(FlowVxQOnTestChain, CalibrationTablesTheChainTakes) {
    const auto m_ipa = channel(kMIpa);
    // Table 4 on this model: the board would refuse it, the chain takes it.
    m_ipa->set_calibrationTable(K::Table4);
    // This must follow the setter directly, while the calibration task still runs. Until it ends,
    // both readings and a further table change are refused.
    EXPECT_EQ(code_of([&] { m_ipa->get_sensorValue(); }), E::Calibrating);
    EXPECT_EQ(code_of([&] { m_ipa->set_calibrationTable(K::Table2); }), E::Calibrating);
    ASSERT_TRUE(settled(*m_ipa));
    // Table 4 here also shows that the refused request for table 2 was dropped and not queued.
    EXPECT_EQ(m_ipa->get_calibrationTable(), K::Table4);
    // The range follows the table: 120 under table 1, 200 under table 4 and 600 under table 2.
    EXPECT_DOUBLE_EQ(m_ipa->get_rangeMax(), 200.0);
    m_ipa->set_calibrationTable(K::Table2);
    ASSERT_TRUE(settled(*m_ipa));
    EXPECT_EQ(m_ipa->get_calibrationTable(), K::Table2);
    EXPECT_DOUBLE_EQ(m_ipa->get_rangeMax(), 600.0);
    // The table in use: no task.
    m_ipa->set_calibrationTable(K::Table2);
    // No settled() call comes before this reading, so it would fail with Calibrating if selecting
    // the current table had started a task.
    EXPECT_NO_THROW(m_ipa->get_sensorValue());

    const auto m_plus = channel(kMPlusIpa);
    m_plus->set_calibrationTable(K::Table5);
    ASSERT_TRUE(settled(*m_plus));
    // Only the table shows the change on this model, as its range is 2000 under table 1 as well.
    EXPECT_EQ(m_plus->get_calibrationTable(), K::Table5);
    EXPECT_DOUBLE_EQ(m_plus->get_rangeMax(), 2000.0);
}

TEST_F(FlowVxQOnTestChain, CalibrationTablesRefused) {
    const std::string unsupported = "Rheocell does not support calibration table";
    struct Case {
        uint8_t slot;
        int32_t k;
        std::string text;
    };
    // Table 0 has a text of its own, and numbers outside 1 to 5 or not offered by the model share
    // another. The old module gets a third text, because its model would take the table on newer
    // firmware.
    const Case cases[] = {
        {kMIpa, 0, "Wrong command was sent"},
        {kMIpa, 6, unsupported},
        {kMIpa, 257, unsupported},  // cut to a byte it would be table 1
        {kMIpa, -1, unsupported},
        {kSIpa, 3, unsupported},
        {kM, 2, unsupported},
        {kQly, 2, unsupported},
        {kQkt, 2, unsupported},
        // The module's firmware takes only the first two tables.
        {kOldMIpa, 3, "Unavailable functionality"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        const auto q = channel(c.slot);
        expect_recorded(
            *q, [&] { q->set_calibrationTable(static_cast<K>(c.k)); }, E::Wrong_command, c.text);
        EXPECT_NO_THROW(q->get_sensorValue());  // no task started
        // Several cases use kMIpa in turn, so table 1 here also shows that no earlier refusal
        // changed the module.
        EXPECT_EQ(q->get_calibrationTable(), K::Table1);
    }
}

TEST_F(FlowVxQOnTestChain, AirflowModuleServesItsCapabilities) {
    const auto q = channel(kQly);
    EXPECT_DOUBLE_EQ(q->get_differential_pressure_range_min(), -50.0);
    EXPECT_DOUBLE_EQ(q->get_differential_pressure_range_max(), 50.0);
    EXPECT_DOUBLE_EQ(q->get_barometric_pressure_range_min(), 0.0);
    EXPECT_DOUBLE_EQ(q->get_barometric_pressure_range_max(), 3000.0);
    // Once a whole multiplexed cycle has arrived: about one atmosphere, in mbar.
    ASSERT_TRUE(wait_for([&] { return q->get_barometric_pressure() > 1000.0; }));
    EXPECT_NEAR(q->get_barometric_pressure(), 1013.25, 5.0);
    EXPECT_NEAR(q->get_barometric_pressureNoErr(), 1013.25, 5.0);
    // The handle's value is a hundred times the channel's, so a raw -1 reads as -0.01 mbar.
    EXPECT_DOUBLE_EQ(q->get_differential_pressure(),
                     chain_->GetQlyDifferentialPressure(kQly) / 100.0);
    EXPECT_LT(std::abs(q->get_differential_pressureNoErr()), 50.0);
    EXPECT_DOUBLE_EQ(q->get_temperature(), 84.0);
    EXPECT_EQ(q->get_air_bubble(), 0);

    EXPECT_FALSE(q->get_bypass_valve());
    q->set_bypass_valve(true);
    // The setter returns before the module's status shows the new position, so the getter has to
    // be polled.
    ASSERT_TRUE(wait_for([&] { return q->get_bypass_valve(); }));
    EXPECT_TRUE(q->get_bypass_valveNoErr());
    q->set_bypass_valveNoErr(false);
    ASSERT_TRUE(wait_for([&] { return !q->get_bypass_valveNoErr(); }));
    // The last error is still OK, so none of the calls above left one behind.
    EXPECT_EQ(q->get_errorCode(), E::OK);
}

TEST_F(FlowVxQOnTestChain, FlowModuleLacksTheAirflowReadings) {
    const auto q = channel(kM);
    const std::string unavailable = "Unavailable functionality";
    const std::vector<std::function<void()>> recorded = {
        [&] { q->get_differential_pressure_range_min(); },
        [&] { q->get_differential_pressure_range_max(); },
        [&] { q->get_differential_pressure(); },
        [&] { q->get_barometric_pressure_range_min(); },
        [&] { q->get_barometric_pressure_range_max(); },
        [&] { q->get_barometric_pressure(); },
        [&] { q->get_bypass_valve(); },
        // No alternate status is asked for: the module gives no temperature.
        [&] { q->get_temperature(); },
    };
    // Each call must both throw and leave its error on the channel.
    for (const auto& operation : recorded) {
        expect_recorded(*q, operation, E::Wrong_command, unavailable);
    }
    EXPECT_EQ(code_of([&] { q->get_differential_pressureNoErr(); }), E::Wrong_command);
    EXPECT_EQ(code_of([&] { q->get_barometric_pressureNoErr(); }), E::Wrong_command);
    EXPECT_EQ(code_of([&] { q->get_bypass_valveNoErr(); }), E::Wrong_command);
    // Sent to the module whatever its model.
    EXPECT_NO_THROW(q->set_bypass_valve(true));
    EXPECT_EQ(q->get_air_bubble(), 0);
    // Old firmware reports no air bubble.
    const auto old = channel(kOldMIpa);
    expect_recorded(
        *old, [&] { old->get_air_bubble(); }, E::Wrong_command, unavailable);
}

TEST_F(FlowVxQOnTestChain, TimeStampCountsFramesInStepsOf20) {
    const auto q = channel(kM);
    std::set<uint16_t> stamps;
    // The largest stamp, 5100, is 255 * 20, the top of an 8-bit frame count. Waiting for three
    // different stamps shows that the count moves, and the bounds are checked at every poll.
    ASSERT_TRUE(wait_for([&] {
        const uint16_t stamp = q->get_sensorValueEx().second;
        EXPECT_EQ(stamp % 20, 0);
        EXPECT_LE(stamp, 5100);
        stamps.insert(stamp);
        return stamps.size() >= 3;
    }));
}

TEST_F(FlowVxQOnTestChain, LostChainIsRecordedAndTheRangeStays) {
    // The channel has to exist before the chain goes, since its range is read from the module and
    // must then survive the loss.
    const auto q = channel(kMIpa);
    remove_simulated_tessel(serial_, false);
    ASSERT_TRUE(wait_for([&] { return !chain_->get_is_connected(); }));
    expect_recorded(
        *q, [&] { q->get_sensorValue(); }, E::USB_error,
        "USB connection not initialized or closed");
    EXPECT_DOUBLE_EQ(q->get_rangeMax(), 120.0);
    // A refresh asks the chain for the sensor, so without a connection it throws.
    EXPECT_ANY_THROW(q->update_sensor_type());
}

TEST_F(FlowVxQTest, OemChainChannel) {
    serial_ = 0x0B12;
    chain_ = test::open_chain(serial_, pressure_module(4, 6, 258), true);
    const auto q = channel(0);
    EXPECT_EQ(q->type, kvn_INSTRUMENT_TYPE::Tessel_OEM);
    // Instrument number 7 replaces the 4 of a regular chain, which gives 0x70B12400.
    EXPECT_EQ(q->id, 7u << 28 | uint32_t{serial_} << 12 | 0x400u);
    EXPECT_EQ(q->get_Type(), T::Flow_L);
    EXPECT_DOUBLE_EQ(q->get_rangeMax(), 1100.0);
}

// The chain is re-created under the same serial with a sensor unit on the
// module, then without: the handle reconnects and the channel follows.
TEST_F(FlowVxQTest, SensorUnitPluggedInWhileTheChainRuns) {
    serial_ = 0x0B13;
    chain_ = test::open_chain(serial_, pressure_module(4, 0, kRecent));
    const auto q = channel(0);
    EXPECT_EQ(code_of([&] { q->get_Type(); }), E::No_module_at_index);
    EXPECT_DOUBLE_EQ(q->get_rangeMax(), 9999.0);

    remove_simulated_tessel(serial_, false);
    // The handle must have noticed the loss before a chain with the same serial appears, or the
    // checks below could still be looking at the old connection.
    ASSERT_TRUE(wait_for([&] { return !chain_->get_is_connected(); }));
    create_simulated_tessel(serial_, 0, pressure_module(4, 6, kRecent), false);
    ASSERT_TRUE(wait_for([&] { return code_of([&] { q->get_Type(); }) == E::OK; }));
    EXPECT_EQ(q->get_Type(), T::Flow_L);
    // The range is polled separately because it may follow the sensor type only later.
    ASSERT_TRUE(wait_for([&] { return q->get_rangeMax() == 1100.0; }));
    EXPECT_EQ(q->sensorType.load(), T::Flow_L);
    EXPECT_TRUE(wait_for([&] { return code_of([&] { q->get_sensorValue(); }) == E::OK; }));
    // The limits stay those of the constructor.
    EXPECT_DOUBLE_EQ(q->get_limitMax(), 9999.0);

    remove_simulated_tessel(serial_, false);
    ASSERT_TRUE(wait_for([&] { return !chain_->get_is_connected(); }));
    create_simulated_tessel(serial_, 0, pressure_module(4, 0, kRecent), false);
    // Waits for this exact code, as polls made during the reconnection may end in a different
    // error.
    ASSERT_TRUE(
        wait_for([&] { return code_of([&] { q->get_sensorValue(); }) == E::No_module_at_index; }));
}


// A chain whose reports pass a relay on their way to the handle: the test
// edits them and reads back the frames written to the chain.
class FlowVxQOnRelayedChain : public testing::Test {
protected:
    static constexpr uint16_t kSerial = 0x0B14;
    enum RelayedSlot : uint8_t {
        kFlow,     // flow model 5
        kBare,     // pressure module without sensor unit
        kAirflow,  // air-flow sensor
        kPlus,     // flow model 12, reading past its full scale of 2000
    };

    void SetUp() override {
        chain_ = test::open_relayed_chain(kSerial,
                                          test::modules({
                                              pressure_module(4, 5, kRecent, 0x30),
                                              pressure_module(4, 0, kRecent, 0x31),
                                              pressure_module(11, 14, kRecent, 0x32),
                                              pressure_module(4, 12, kRecent, 0x33),
                                          }),
                                          false, [this](Bytes& report) { edit(report); });
    }

    std::shared_ptr<FlowVX_Q> channel(uint8_t slot) {
        return std::make_shared<FlowVX_Q>(chain_.handle, kSerial, slot);
    }

    // The calibration-table commands written for the slot so far.
    std::size_t table_commands(uint8_t slot) const {
        const tessel::SubCommand command = tessel::calibration_table_command(slot, 0);
        return test::chain_sub_commands(*chain_.relay, {command[0], command[1], command[2]}).size();
    }

    // The slot's status byte, then four bytes of pressure and flow.
    static std::size_t status_byte(uint8_t slot) {
        return tessel::kSlotBytes + tessel::kSlotByteCount * slot;
    }
    void edit(Bytes& report) const {
        if (report[0] == tessel::kModuleInfoReport && report[tessel::kInfoSlotByte] == kPlus) {
            bytes::put_be16(&report[32], 10);  // divisor: the largest word is 3276.7 ul/min
        }
        if (report[0] != tessel::kStatusReport && report[0] != tessel::kAltStatusReport) {
            return;
        }
        if (unit_unplugged_.load()) {
            report[status_byte(kFlow)] &= 0x7F;  // bit 7: a sensor unit is there
        }
        if (report[0] == tessel::kStatusReport) {
            report[status_byte(kPlus) + 3] = 0x7F;  // the largest flow word
            report[status_byte(kPlus) + 4] = 0xFF;
        }
    }

    // Read by the device thread until the handle is gone.
    std::atomic<bool> unit_unplugged_{false};
    test::Relayed<Tessel_handle> chain_;
};

// Where two of the checks apply at once the earlier one decides: a table of
// 0 before the sensor unit, the sensor unit before the table in use, the
// table in use before the tables of the model.
TEST_F(FlowVxQOnRelayedChain, CalibrationTableChecksWhereTwoApplyAtOnce) {
    struct Case {
        uint8_t slot;
        int32_t k;
        E code;
        std::string text;
    };
    const Case cases[] = {
        {kBare, 0, E::Wrong_command, "Wrong command was sent"},
        {kBare, 1, E::No_module_at_index, "There is no module at this index"},
        // An air-flow model has no table to switch to, but table 1 is in use.
        {kAirflow, 1, E::OK, "OK"},
    };
    // Without a sensor unit the module reports table 1 as in use.
    ASSERT_EQ(chain_.handle->GetFlowvxModuleConfigEx(kBare).calibration, 0);
    ASSERT_EQ(channel(kAirflow)->get_calibrationTable(), K::Table1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.slot} << " table " << c.k);
        const auto q = channel(c.slot);
        expect_recorded(
            *q, [&] { q->set_calibrationTable(static_cast<K>(c.k)); }, c.code, c.text);
        EXPECT_NE(code_of([&] { q->get_calibrationTable(); }), E::Calibrating);  // no task
    }
    // Frames go out in order: once a later command is written, nothing sent
    // before it can be missing.
    channel(kFlow)->set_calibrationTable(K::Table2);
    ASSERT_TRUE(wait_for([&] { return table_commands(kFlow) == 1; }));
    EXPECT_EQ(table_commands(kBare), 0u);
    EXPECT_EQ(table_commands(kAirflow), 0u);
}

// A module that never gets the table keeps the task waiting for its whole
// second; meanwhile every request but a table of 0 is refused with 14 first.
TEST_F(FlowVxQOnRelayedChain, ACalibrationUnderWayIsTheFirstCheckAfterTheMissingTable) {
    const auto q = channel(kFlow);
    chain_.relay->hold();
    q->set_calibrationTable(K::Table2);
    const std::string busy = "Sensor is calibrating";
    // The table the module still reports, and one the model does not have.
    expect_recorded(
        *q, [&] { q->set_calibrationTable(K::Table1); }, E::Calibrating, busy);
    expect_recorded(
        *q, [&] { q->set_calibrationTable(static_cast<K>(6)); }, E::Calibrating, busy);
    expect_recorded(
        *q, [&] { q->set_calibrationTable(K::None); }, E::Wrong_command,
        "Wrong command was sent");
    unit_unplugged_ = true;
    ASSERT_TRUE(wait_for([&] { return !chain_.handle->GetHasRheocell(kFlow); }));
    expect_recorded(
        *q, [&] { q->set_calibrationTable(K::Table2); }, E::Calibrating, busy);
    EXPECT_EQ(code_of([&] { q->get_calibrationTable(); }), E::Calibrating);
    EXPECT_EQ(table_commands(kFlow), 1u);
}

// The regulation's reading: no calibration test, no sensor-unit test, no
// clamp, and nothing recorded, so an error recorded before survives it,
// whether it reads or fails.
TEST_F(FlowVxQOnRelayedChain, TheValueTwinReadsWhereTheValueRefusesAndRecordsNothing) {
    uint8_t unused = 0;
    const auto plus = channel(kPlus);
    ASSERT_TRUE(
        wait_for([&] { return chain_.handle->GetFlowvxModuleRead(kPlus).flow > 2000.0; }));
    const double past = chain_.handle->GetFlowvxModuleRead(kPlus).flow;
    EXPECT_DOUBLE_EQ(plus->get_sensorValue(), 2000.0);
    EXPECT_DOUBLE_EQ(plus->get_sensorValueNoErr(unused), past);

    chain_.relay->hold();  // the module never takes the table
    plus->set_calibrationTable(K::Table3);
    const std::string busy = "Sensor is calibrating";
    expect_recorded(
        *plus, [&] { plus->get_sensorValue(); }, E::Calibrating, busy);
    EXPECT_DOUBLE_EQ(plus->get_sensorValueNoErr(unused), past);
    EXPECT_EQ(plus->get_errorCode(), E::Calibrating);
    EXPECT_EQ(plus->get_detail(), busy);

    // Without a sensor unit the module gives a flow of 0.
    const auto bare = channel(kBare);
    const std::string none = "There is no module at this index";
    expect_recorded(
        *bare, [&] { bare->get_sensorValue(); }, E::No_module_at_index, none);
    EXPECT_DOUBLE_EQ(bare->get_sensorValueNoErr(unused), 0.0);
    EXPECT_EQ(bare->get_errorCode(), E::No_module_at_index);
    EXPECT_EQ(bare->get_detail(), none);

    chain_.relay->set_edit([](Bytes&) { throw connection_lost_error(); });
    ASSERT_TRUE(wait_for([&] { return !chain_.handle->get_is_connected(); }));
    EXPECT_THROW(bare->get_sensorValueNoErr(unused), connection_lost_error);
    EXPECT_EQ(bare->get_errorCode(), E::No_module_at_index);
    EXPECT_EQ(bare->get_detail(), none);
}

// An air-flow range of 0, below 0 or not a number in the module's
// information report is never taken: at creation the model's full scale
// stands in, and a refresh keeps the range taken before.
TEST(FlowVxQAirflowRangeTest, ARangeThatIsNotAPositiveFiniteNumberIsNeverTaken) {
    constexpr uint16_t kSerial = 0x0B15;
    constexpr double kModuleRange = 12000.0;  // what the simulator reports
    constexpr double kStandIn = 9999.0;       // full scale of a model without a table
    const float inf = std::numeric_limits<float>::infinity();
    const float unusable[] = {0.0f, -kModuleRange, inf, -inf,
                              std::numeric_limits<float>::quiet_NaN()};
    for (const float range : unusable) {
        SCOPED_TRACE(range);
        // The slot's report as the module sent it, before the edit.
        struct Sent {
            std::mutex mutex;
            Bytes report;
        };
        const auto sent = std::make_shared<Sent>();
        const auto with_range = [range](Bytes report) {
            bytes::put_be_float(&report[32], range);
            return report;
        };
        const auto chain =
            test::open_relayed_chain(kSerial, pressure_module(11, 14, kRecent), false,
                                     [sent, with_range](Bytes& report) {
                                         if (report[0] == tessel::kModuleInfoReport &&
                                             report[tessel::kInfoSlotByte] == 0) {
                                             std::scoped_lock lock(sent->mutex);
                                             sent->report = report;
                                             report = with_range(report);
                                         }
                                     });
        const auto q = std::make_shared<FlowVX_Q>(chain.handle, kSerial, 0);
        EXPECT_EQ(q->sensorType.load(), T::Airflow_QLY);
        EXPECT_DOUBLE_EQ(q->get_rangeMax(), kStandIn);
        EXPECT_DOUBLE_EQ(q->get_rangeMin(), -kStandIn);
        EXPECT_DOUBLE_EQ(q->get_limitMax(), kStandIn);
        EXPECT_DOUBLE_EQ(q->get_limitMin(), -kStandIn);

        Bytes usable;
        {
            std::scoped_lock lock(sent->mutex);
            usable = sent->report;
        }
        ASSERT_FALSE(usable.empty());
        chain.handle->parse_frame(usable);
        EXPECT_DOUBLE_EQ(q->get_rangeMax(), kModuleRange);
        chain.handle->parse_frame(with_range(usable));
        q->update_sensor_type();
        EXPECT_DOUBLE_EQ(q->get_rangeMax(), kModuleRange);
        EXPECT_DOUBLE_EQ(q->get_rangeMin(), -kModuleRange);
    }
}

}  // namespace
}  // namespace kvn
