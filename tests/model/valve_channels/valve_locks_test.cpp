// Which operations of the valve channels take their mutex: the box's and the
// chain's class mutex, the air-flow module's own one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/valve_channels/valve_channel_factory.h"
#include "support/instrument_sims.h"
#include "support/lock_kinds.h"

namespace kvn {
namespace {

using Channel = ValveChannel_Framework;
using LockCase = test::LockCase<Channel>;
using test::kFree;
using test::kLocks;

// Moves without waiting, so that each case ends soon once it has the lock.
std::vector<LockCase> valve_cases(bool identity_locks, bool refresh_locks) {
    return test::with_error_getters<Channel>({
        {"get_ValveType", [](Channel& c) { c.get_ValveType(); }, kLocks},
        {"get_ValvePosition", [](Channel& c) { c.get_ValvePosition(); }, kLocks},
        {"set_ValvePosition", [](Channel& c) { c.set_ValvePosition(1, 0, false); }, kLocks},
        {"update_valve_type", [](Channel& c) { c.update_valve_type(); }, refresh_locks},
        {"get_version", [](Channel& c) { c.get_version(); }, identity_locks},
        {"get_serial", [](Channel& c) { c.get_serial(); }, identity_locks},
        {"Get_Index", [](Channel& c) { c.Get_Index(); }, kFree},
        {"get_rangeMin", [](Channel& c) { c.get_rangeMin(); }, kFree},
        {"get_rangeMax", [](Channel& c) { c.get_rangeMax(); }, kFree},
    });
}

class ValveChannelLocks : public testing::Test {
protected:
    void TearDown() override { test::remove_all_simulators(); }
};

TEST_F(ValveChannelLocks, EachOperationTakesTheLockItsClassGivesIt) {
    create_simulated_qvs(0x0642, 0, {0x101, 0, 0, 0, 0x002});
    const auto box = std::make_shared<QVS_handle>(0x0642);
    const auto chain = test::open_chain(
        0x0A44, test::chain_of({test::rvo_module(), test::switchvx_module({1, 2, 0, 0, 0, 0})}));
    create_simulated_qoz(843, 0, {}, false);
    const auto airflow = std::make_shared<QOZ_handle>(843, false);
    struct Valve {
        const char* name;
        std::shared_ptr<Channel> channel;
        std::vector<LockCase> cases;
    };
    // The box reads its identity under the class mutex, the chain keeps its
    // module's; the air-flow module's valve has nothing to refresh.
    const std::vector<Valve> valves = {
        {"SwitchQVS_V, rotary", make_valve_channel(box, 0x0642, 16), valve_cases(kLocks, kLocks)},
        {"SwitchQVS_V, two-position", make_valve_channel(box, 0x0642, 0),
         valve_cases(kLocks, kLocks)},
        {"SwitchTessel_V, electro-valve", make_valve_channel(chain, 0x0A44, 0x03),
         valve_cases(kFree, kLocks)},
        {"SwitchTessel_V, valve module", make_valve_channel(chain, 0x0A44, 0x09),
         valve_cases(kFree, kLocks)},
        {"QOZ_V", make_valve_channel(airflow, 843, 0), valve_cases(kLocks, kFree)},
    };
    for (const Valve& v : valves) {
        SCOPED_TRACE(v.name);
        test::expect_lock_kinds(*v.channel, v.cases);
    }
}

}  // namespace
}  // namespace kvn
