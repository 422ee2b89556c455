// The pressure controller's controller: power and purge commands as frames,
// a paused controller, and what each status word means.
#include "model/controllers/qpc_m.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "model/controllers/controller_factory.h"
#include "model/controllers/qpc_status.h"
#include "model/pressure_channels/pressure_channel_factory.h"
#include "support/instrument_sims.h"
#include "support/outcome.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::expect_recorded;
using test::ok;
using test::outcome_of;
using test::wait_for;
using testing::ElementsAre;
using testing::IsEmpty;

// A bare prefix shared by the on and off frames, so filtering by it returns both kinds in the
// order they were written. The full frames below differ only in their fourth byte, ff for on and
// 00 for off.
const std::string kRegulation = " 70 01";
const std::string kRegulationOn = " 70 01 00 ff 00 00 00 00";
const std::string kRegulationOff = " 70 01 00 00 00 00 00 00";
// The same scheme as above: a common prefix for counting, then a fourth byte of ff or 00.
const std::string kPurge = " a0 ee";
const std::string kPurgeOn = " a0 ee 00 ff 00 00 00 00";
const std::string kPurgeOff = " a0 ee 00 00 00 00 00 00";

class QpcControllerTest : public testing::Test {
protected:
    // The controller goes before the simulators, so nothing built on a simulated instrument is
    // still in use when that instrument disappears.
    void TearDown() override {
        controller.reset();
        test::remove_all_simulators();
    }

    // The variant has to be given twice, to the simulator and to the handle, and both must agree.
    // The test keeps no reference to the handle, so its lifetime is left to the controller.
    Master& open(uint16_t serial, bool vx) {
        create_simulated_qpc(serial, 0, {4, 4}, vx);
        controller =
            make_controller(std::make_shared<QPC_handle>(
                                serial, vx ? kvn_INSTRUMENT_TYPE::QPCVX : kvn_INSTRUMENT_TYPE::QPC),
                            serial);
        return *controller;
    }

    test::SentFrames frames;
    std::shared_ptr<Master> controller;
};

TEST_F(QpcControllerTest, PowerPausesAndResumesAndPurgeSwitches) {
    Master& c = open(0x2301, false);
    c.set_power(kvn_POWER::Off);
    // Power is read back from what the instrument reports, which lags behind the command, hence
    // the wait. Off comes back as Sleep, because the paused status 0 maps to Sleep.
    ASSERT_TRUE(wait_for([&] { return c.get_power() == kvn_POWER::Sleep; }));
    // A paused controller refuses to regulate but still lists its channels.
    expect_recorded(
        c, [&] { c.get_status(); }, kvn_ERROR_CODE::Module_is_sleep, "QPC is paused");
    EXPECT_THAT(c.get_PressuresChanIndex(), ElementsAre(0, 1));

    // Accounts for the second off frame in the list below. The value 3 on the next line adds none:
    // four set_power calls leave three regulation frames.
    c.set_power(kvn_POWER::Sleep);           // the same command as Off
    c.set_power(static_cast<kvn_POWER>(3));  // nothing, and no error
    EXPECT_EQ(c.get_errorCode(), kvn_ERROR_CODE::OK);
    c.set_power(kvn_POWER::On);
    ASSERT_TRUE(wait_for([&] { return c.get_power() == kvn_POWER::On; }));
    EXPECT_EQ(c.get_status(), 1);

    c.set_purge(1);
    c.set_purge(0);
    // Refused before anything is sent, so exactly two purge frames are expected below.
    expect_recorded(
        c, [&] { c.set_purge(2); }, kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range");
    ASSERT_TRUE(frames.wait_for_count(kPurge, 2));
    // Everything queued before the last purge frame has been written by now.
    EXPECT_THAT(frames.starting_with(kRegulation),
                ElementsAre(kRegulationOff, kRegulationOff, kRegulationOn));
    EXPECT_THAT(frames.starting_with(kPurge), ElementsAre(kPurgeOn, kPurgeOff));
}

TEST_F(QpcControllerTest, CompactControllerHasNoPurge) {
    Master& c = open(0x2302, true);
    // The variant is refused before the state is looked at.
    for (uint8_t state : {0, 1, 5}) {
        // 0 and 1 are valid on the other variant and 5 is not, yet all three give Wrong_command
        // instead of Wrong_parameter.
        expect_recorded(
            c, [&] { c.set_purge(state); }, kvn_ERROR_CODE::Wrong_command,
            "Unavailable functionality");
    }
    // This frame serves as a marker. It is queued after the purge attempts, so once it has been
    // written, a purge frame sent by mistake would already be in the record.
    c.set_power(kvn_POWER::On);
    ASSERT_TRUE(frames.wait_for_count(kRegulation, 1));
    EXPECT_THAT(frames.starting_with(kPurge), IsEmpty());
}

// A purge drives every outlet: none starts while a channel's zero is being
// sampled, though one may always be stopped; the calibration's end lifts
// the refusal.
TEST_F(QpcControllerTest, NoPurgeStartsWhileAChannelZeroIsCalibrated) {
    constexpr uint16_t kSerial = 0x2303;
    Master& c = open(kSerial, false);
    const auto channel = make_pressure_channel(c.get_handle(), kSerial, 1);
    channel->calibrateSensor();
    expect_recorded(
        c, [&] { c.set_purge(1); }, kvn_ERROR_CODE::Calibrating, "Sensor is calibrating");
    c.set_purge(0);
    ASSERT_TRUE(wait_for([&] { return outcome_of([&] { channel->get_pressure(); }) == ok(); },
                         std::chrono::seconds(30)));
    c.set_purge(1);
    ASSERT_TRUE(frames.wait_for_count(kPurge, 2));
    EXPECT_THAT(frames.starting_with(kPurge), ElementsAre(kPurgeOff, kPurgeOn));
}

// Statuses 2 and 3 are never reported by the simulator.
TEST(QpcStatus, PowerAndRefusalOfEveryStatusWord) {
    struct Case {
        uint8_t status;
        kvn_POWER power;
        test::Failure failure;
    };
    // Refusal and power are independent: 2, 3 and 4 all read as Off, but 4 is not refused. An
    // empty failure stands for a call that throws nothing.
    const Case cases[] = {
        {0, kvn_POWER::Sleep, {kvn_ERROR_CODE::Module_is_sleep, "QPC is paused"}},
        {1, kvn_POWER::On, {}},
        {2, kvn_POWER::Off, {kvn_ERROR_CODE::Overpressure, "Inlet pressure is too high"}},
        {3, kvn_POWER::Off, {kvn_ERROR_CODE::Module_is_sleep, "Instrument needs to be rearmed"}},
        {4, kvn_POWER::Off, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        EXPECT_EQ(qpc_power_of_status(c.status), c.power);
        // The inner check runs only if the status is accepted and returned; for a refused one the
        // exception skips it and becomes the failure compared below.
        const test::Failure f =
            test::failure_of([&] { EXPECT_EQ(qpc_checked_status(c.status), c.status); });
        EXPECT_EQ(f.code, c.failure.code);
        EXPECT_EQ(f.text, c.failure.text);
    }
}

}  // namespace
}  // namespace kvn
