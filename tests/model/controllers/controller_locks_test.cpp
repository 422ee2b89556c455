// Which controller operations take their class's mutex.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "model/controllers/controller_factory.h"
#include "support/instrument_sims.h"
#include "support/lock_kinds.h"

namespace kvn {
namespace {

using LockCase = test::LockCase<Master>;
using test::kFree;
using test::kLocks;

// These two are expected to lock in every controller class, so they are written once and appended
// to each class's own list.
const LockCase kPowerAndStatus[] = {
    {"get_power", [](Master& m) { m.get_power(); }, kLocks},
    {"get_status", [](Master& m) { m.get_status(); }, kLocks},
};

// Takes the list by value so that it can be extended in place and then moved on to the helper that
// adds the error getters.
std::vector<LockCase> with_power_and_status(std::vector<LockCase> cases) {
    cases.insert(cases.end(), std::begin(kPowerAndStatus), std::end(kPowerAndStatus));
    return test::with_error_getters(std::move(cases));
}

class ControllerLocks : public testing::Test {
protected:
    // The test's controllers are locals of its body, so they and the handles they own are already
    // gone when the simulators are removed.
    void TearDown() override { test::remove_all_simulators(); }
};

// Builds one controller per class and compares what each operation does with the mutex against a
// table. A change to a class's locking has to be matched by its row here.
TEST_F(ControllerLocks, EachOperationTakesTheLockItsClassGivesIt) {
    struct Instrument {
        const char* name;
        // The handles are created as temporaries in the table, so it is the controller that keeps
        // its handle open during the checks.
        std::shared_ptr<Master> controller;
        std::vector<LockCase> cases;
    };
    // The simulators must be up before the table below opens handles on them. The chain is absent
    // here because open_chain takes its configuration directly.
    create_simulated_qpc(0x2401, 0, {4, 4}, false);
    // Opened below as decimal 1401, the number that the hex digits spell.
    create_simulated_snb(0x1401, 0, {3});
    create_simulated_zdr(0x0541, 0, {9});
    // The first four entries are rotary switches and the fifth is two-position switch 0, so the
    // box has one usable switch of each kind.
    create_simulated_qvs(0x0641, 0, {1, 0, 0, 0, 2});
    create_simulated_qoz(841, 0, {}, false);
    // The same operation can differ between classes: get_version takes no lock in QPC_M and QOZ_M
    // but does in the other four, and get_SensorsChanIndex is free in QPC_M, ZDR and QOZ_M. Calls
    // that achieve nothing are listed as locking too, such as the power value 3, which QPC_M
    // ignores without an error, and set_power on Rheobox, which it lacks.
    const std::vector<Instrument> instruments = {
        {"QPC_M",
         make_controller(std::make_shared<QPC_handle>(0x2401, kvn_INSTRUMENT_TYPE::QPC), 0x2401),
         with_power_and_status({
             {"get_version", [](Master& m) { m.get_version(); }, kFree},
             {"get_serial", [](Master& m) { m.get_serial(); }, kLocks},
             {"set_power", [](Master& m) { m.set_power(static_cast<kvn_POWER>(3)); }, kLocks},
             {"set_purge", [](Master& m) { m.set_purge(9); }, kLocks},
             {"get_PressuresChanIndex", [](Master& m) { m.get_PressuresChanIndex(); }, kLocks},
             {"get_SensorsChanIndex", [](Master& m) { m.get_SensorsChanIndex(); }, kFree},
         })},
        {"Rheobox", make_controller(std::make_shared<SNB_handle>(1401), 1401),
         with_power_and_status({
             {"get_version", [](Master& m) { m.get_version(); }, kLocks},
             {"get_serial", [](Master& m) { m.get_serial(); }, kLocks},
             {"get_SensorsChanIndex", [](Master& m) { m.get_SensorsChanIndex(); }, kLocks},
             {"set_power (unavailable)", [](Master& m) { m.set_power(kvn_POWER::On); }, kLocks},
         })},
        {"Ankor", make_controller(test::open_chain(0x0A41, test::rvo_module()), 0x0A41),
         with_power_and_status({
             {"get_version", [](Master& m) { m.get_version(); }, kLocks},
             {"get_serial", [](Master& m) { m.get_serial(); }, kLocks},
             {"set_power", [](Master& m) { m.set_power(kvn_POWER::On); }, kLocks},
             {"set_digital_output", [](Master& m) { m.set_digital_output(0, 0); }, kLocks},
             {"get_PressuresChanIndex", [](Master& m) { m.get_PressuresChanIndex(); }, kLocks},
             {"get_SensorsChanIndex", [](Master& m) { m.get_SensorsChanIndex(); }, kLocks},
             {"get_ValvesChanIndex", [](Master& m) { m.get_ValvesChanIndex(); }, kLocks},
             {"set_valvePositions", [](Master& m) { m.set_valvePositions(0, 0); }, kLocks},
         })},
        {"ZDR", make_controller(std::make_shared<ZDR_handle>(0x0541), 0x0541),
         with_power_and_status({
             {"get_version", [](Master& m) { m.get_version(); }, kLocks},
             {"get_serial", [](Master& m) { m.get_serial(); }, kLocks},
             {"get_SensorsChanIndex", [](Master& m) { m.get_SensorsChanIndex(); }, kFree},
         })},
        {"Gatebox", make_controller(std::make_shared<QVS_handle>(0x0641), 0x0641),
         with_power_and_status({
             {"get_version", [](Master& m) { m.get_version(); }, kLocks},
             {"get_serial", [](Master& m) { m.get_serial(); }, kLocks},
             {"get_ValvesChanIndex", [](Master& m) { m.get_ValvesChanIndex(); }, kLocks},
             {"set_valvePositions", [](Master& m) { m.set_valvePositions(0, 0); }, kLocks},
         })},
        {"QOZ_M", make_controller(std::make_shared<QOZ_handle>(841, false), 841),
         with_power_and_status({
             {"get_version", [](Master& m) { m.get_version(); }, kFree},
             {"get_serial", [](Master& m) { m.get_serial(); }, kFree},
             {"get_SensorsChanIndex", [](Master& m) { m.get_SensorsChanIndex(); }, kFree},
             {"get_ValvesChanIndex", [](Master& m) { m.get_ValvesChanIndex(); }, kFree},
         })},
    };
    for (const Instrument& i : instruments) {
        // Operation names repeat from class to class, so a failure needs the class name beside it.
        SCOPED_TRACE(i.name);
        test::expect_lock_kinds(*i.controller, i.cases);
    }
}

}  // namespace
}  // namespace kvn
