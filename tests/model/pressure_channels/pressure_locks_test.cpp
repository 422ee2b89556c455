// Which operations of the pressure channels take their class's mutex: the
// recorded ones and the unrecorded forms the regulation calls, all but the
// plain getters of identity and range.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "model/capabilities.h"
#include "model/pressure_channels/pressure_channel_factory.h"
#include "support/instrument_sims.h"
#include "support/lock_kinds.h"

namespace kvn {
namespace {

using Channel = PressureChannel_Framework;
using LockCase = test::LockCase<Channel>;
using test::kFree;
using test::kLocks;

// What both classes share, with arguments that change little.
std::vector<LockCase> common_cases() {
    // Each row pairs a call with the lock it is expected to take. What the call returns is
    // secondary: get_inletPressure, for one, is refused on the controller and is still listed as
    // locking. Setting a limit locks, while get_limitMin reads it without the mutex.
    return {
        {"calibrateSensor", [](Channel& c) { c.calibrateSensor(); }, kLocks},
        {"get_pressure", [](Channel& c) { c.get_pressure(); }, kLocks},
        {"set_pressure", [](Channel& c) { c.set_pressure(5.0); }, kLocks},
        {"set_pressureEx",
         [](Channel& c) {
             // An output the signature demands; its value is not looked at.
             uint8_t error = 0;
             c.set_pressureEx(5.0, error);
         },
         kLocks},
        {"get_pressureEx", [](Channel& c) { c.get_pressureEx(); }, kLocks},
        {"get_pressureNoErr",
         [](Channel& c) {
             uint8_t error = 0;
             c.get_pressureNoErr(error);
         },
         kLocks},
        {"get_pressureMode", [](Channel& c) { c.get_pressureMode(); }, kLocks},
        {"set_pressureMode", [](Channel& c) { c.set_pressureMode(1); }, kLocks},
        {"get_inletPressure", [](Channel& c) { c.get_inletPressure(); }, kLocks},
        {"set_manual", [](Channel& c) { c.set_manual(0, 0.0); }, kLocks},
        {"update_range", [](Channel& c) { c.update_range(); }, kLocks},
        {"Get_PressureUnit", [](Channel& c) { c.Get_PressureUnit(); }, kLocks},
        {"Set_PressureUnit", [](Channel& c) { c.Set_PressureUnit("mbar"); }, kLocks},
        {"set_LimitMin", [](Channel& c) { c.set_LimitMin(0.0); }, kLocks},
        {"set_LimitMax", [](Channel& c) { c.set_LimitMax(500.0); }, kLocks},
        {"get_version", [](Channel& c) { c.get_version(); }, kFree},
        {"get_serial", [](Channel& c) { c.get_serial(); }, kFree},
        {"Get_Index", [](Channel& c) { c.Get_Index(); }, kFree},
        {"get_rangeMin", [](Channel& c) { c.get_rangeMin(); }, kFree},
        {"get_rangeMax", [](Channel& c) { c.get_rangeMax(); }, kFree},
        {"get_limitMin", [](Channel& c) { c.get_limitMin(); }, kFree},
    };
}

// The first list comes by value, so each class extends its own copy and the two cannot mix. The
// rows that differ between the classes go in through the second: get_information is lock-free on
// the controller and locks on the chain.
std::vector<LockCase> plus(std::vector<LockCase> cases, const std::vector<LockCase>& more) {
    cases.insert(cases.end(), more.begin(), more.end());
    return test::with_error_getters(std::move(cases));
}

class PressureChannelLocks : public testing::Test {
protected:
    // Runs after the test body has returned, when its local handles and channels are already
    // destroyed, so the simulators go last.
    void TearDown() override { test::remove_all_simulators(); }
};

TEST_F(PressureChannelLocks, EachOperationTakesTheLockItsClassGivesIt) {
    create_simulated_qpc(0x2402, 0, {4, 4}, false);
    const auto qpc = std::make_shared<QPC_handle>(0x2402, kvn_INSTRUMENT_TYPE::QPC);
    const auto chain = test::open_chain(0x0A42, test::flowvx_module(4, 4));
    struct Class {
        const char* name;
        std::shared_ptr<Channel> channel;
        std::vector<LockCase> cases;
    };
    // Channel 0 of each instrument stands for its class. All the rows of a class are given that
    // one channel, so a row may meet state that another row left behind.
    const std::vector<Class> classes = {
        {"QPC_P", make_pressure_channel(qpc, 0x2402, 0),
         plus(common_cases(), {{"get_information", [](Channel& c) { c.get_information(); }, kFree}})},
        {"FlowVX_P", make_pressure_channel(chain, 0x0A42, 0),
         plus(common_cases(),
              {{"get_information", [](Channel& c) { c.get_information(); }, kLocks},
               {"stop_regulating_pressure",
                [](Channel& c) {
                    // The capability is not part of PressureChannel_Framework, hence the cast. On
                    // a reference it throws std::bad_cast when the class lacks it, so this row
                    // belongs to FlowVX_P alone.
                    dynamic_cast<Capabilities::StopRegulation&>(c).stop_regulating_pressure();
                },
                kLocks}})},
    };
    for (const Class& c : classes) {
        SCOPED_TRACE(c.name);
        test::expect_lock_kinds(*c.channel, c.cases);
    }
}

}  // namespace
}  // namespace kvn
