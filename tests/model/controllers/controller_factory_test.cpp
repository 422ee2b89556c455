// Every family's controller, built by the factory on a handle opened on its
// simulator: its class, id, identity, channel positions, power and status,
// the operations it lacks, and what a lost device makes of power and status.
#include "model/controllers/controller_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "model/controllers/ankor.h"
#include "model/controllers/gatebox.h"
#include "model/controllers/qoz_m.h"
#include "model/controllers/qpc_m.h"
#include "model/controllers/rheobox.h"
#include "model/controllers/zdr.h"
#include "support/instrument_sims.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::failure_of;
using testing::ElementsAreArray;
using T = kvn_INSTRUMENT_TYPE;

// The operations that a class may leave to the base.
enum class Op { SetPower, SetDigitalOutput, SetPurge, SetValvePositions };

// Carries out one operation through the base class, so that a single loop can try whatever list a
// family has. The arguments are small, ordinary values, which leaves the missing operation itself
// as the thing refused. A new Op needs its own case here: without one the call does nothing and
// the expected refusal is never recorded.
void run(Master& m, Op op) {
    switch (op) {
        case Op::SetPower:
            m.set_power(kvn_POWER::On);
            break;
        case Op::SetDigitalOutput:
            m.set_digital_output(0, 1);
            break;
        case Op::SetPurge:
            m.set_purge(1);
            break;
        case Op::SetValvePositions:
            m.set_valvePositions(0, 1);
            break;
    }
}

// A simulated instrument: how to create it and open its handle, and how to
// remove it again.
struct Sim {
    // Nothing is simulated until this is called. The table of cases is built before the tests run,
    // so creating instruments there would put all of them up at once and lose them at the first
    // teardown.
    std::function<std::shared_ptr<Handle_Framework>()> open;
    std::function<void()> remove;
};

// Both functions capture by copy, because the parameters are gone by the time either is called.
// The simulator has to exist before the handle is opened on it, and vx must select the same
// variant in the simulator, the handle's type and the removal.
Sim qpc(uint16_t serial, uint16_t version, std::vector<int> config, bool vx) {
    return {[=] {
                create_simulated_qpc(serial, version, config, vx);
                return std::make_shared<QPC_handle>(serial, vx ? T::QPCVX : T::QPC);
            },
            [=] { remove_simulated_qpc(serial, vx); }};
}

// The board's serial string reads as hex, then as the decimal its digits spell.
Sim snb(uint16_t sim_serial, uint16_t serial, uint16_t version, std::vector<int> models) {
    // With sim_serial 0x1234 the string is "1234", which the handle knows as decimal 1234
    // (0x04D2). Creation and removal take the first number, the handle the second.
    return {[=] {
                create_simulated_snb(sim_serial, version, models);
                return std::make_shared<SNB_handle>(serial);
            },
            [=] { remove_simulated_snb(sim_serial); }};
}

Sim chain(uint16_t serial, std::vector<int> config, bool oem) {
    return {[=] { return test::open_chain(serial, config, oem); },
            [=] { remove_simulated_tessel(serial, oem); }};
}

Sim zdr(uint16_t serial, uint16_t version, int sensor_type) {
    return {[=] {
                create_simulated_zdr(serial, version, {sensor_type});
                return std::make_shared<ZDR_handle>(serial);
            },
            [=] { remove_simulated_zdr(serial); }};
}

Sim qvs(uint16_t serial, uint16_t version, std::vector<int> config) {
    return {[=] {
                create_simulated_qvs(serial, version, config);
                return std::make_shared<QVS_handle>(serial);
            },
            [=] { remove_simulated_qvs(serial); }};
}

// The oem flag goes to the simulator, the handle and the removal alike, since the serial alone
// does not tell the two variants apart.
Sim qoz(uint16_t serial, uint16_t version, bool oem) {
    return {[=] {
                create_simulated_qoz(serial, version, {}, oem);
                return std::make_shared<QOZ_handle>(serial, oem);
            },
            [=] { remove_simulated_qoz(serial, oem); }};
}

// The class is kept as a reference, which stays valid because a typeid result lives until the
// program ends.
struct Identity {
    T type;
    const std::type_info& controller_class;
    // The instrument type fills the top four bits, the reported serial the next sixteen, and the
    // low twelve are zero for a controller. Type 1 with serial 0x2101 gives 0x10000000 +
    // 0x02101000 = 0x12101000; decimal serial 1234 is 0x4D2, so type 3 gives 0x304D2000.
    uint32_t id;
    uint16_t version;
    uint16_t serial;  // as the controller reports it
};

// Compared element by element and in order; an empty list means that the controller must report no
// channel of that kind.
struct Positions {
    std::vector<uint8_t> pressures, sensors, valves;
};

struct FamilyCase {
    const char* name;
    Sim sim;
    uint16_t serial;  // as detection finds it
    Identity identity;
    Positions positions;
    uint8_t status;
    std::vector<Op> unavailable;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

// Two-position switches take valve positions from 0, rotary ones from 16. So the usable switches 0
// and 3 are expected at 0 and 3, and B and D at 16 + 1 = 17 and 16 + 3 = 19; A, in error, and
// switch 1 are left out.
const std::vector<int> kQvsConfig = {
    2, 1, 0, 3,  // rotary switches: A with error, B, none, D
    2, 1, 0, 2,  // two-position switches: 0 usable, 1 present but not usable, 3 usable
};

// A valve's position is 8 times its slot plus its number in the module: slot 2 gives 16 to 23,
// slot 3 gives 24 and 26, and the air-flow module in slot 5 gives 40. The empty slot still counts,
// which keeps the last module at 5. Pressure and sensor positions are the slot numbers themselves.
const std::vector<int> kChainConfig = test::chain_of({
    test::flowvx_module(3, 0),                  // 0: no sensor
    test::flowvx_module(4, 3),                  // 1: flow sensor
    test::rvo_module(),                         // 2: eight electro-valves
    test::switchvx_module({1, 0, 2, 0, 0, 0}),  // 3: valves 0 and 2
    test::empty_slot(),                         // 4
    test::flowvx_module(11, 14, 1280),          // 5: air-flow sensor
});

const std::vector<Op> kAllUnavailable = {Op::SetPower, Op::SetDigitalOutput, Op::SetPurge,
                                         Op::SetValvePositions};

// A zero in a configuration is an absent channel that keeps its place: {4, 0, 4, 3} yields
// pressure positions 0, 2 and 3, and {0, 3, 0, 0, 5} yields sensors 1 and 4. The entries copy the
// vectors defined above, so those must stay above this table to be initialised first.
const FamilyCase kFamilies[] = {
    {"pressure controller",
     qpc(0x2101, 9, {4, 0, 4, 3}, false),
     0x2101,
     Identity{T::QPC, typeid(QPC_M), 0x12101000, 9, 0x2101},
     Positions{{0, 2, 3}, {}, {}},
     1,
     {Op::SetDigitalOutput, Op::SetValvePositions}},
    {"compact pressure controller",
     qpc(0x2202, 11, {1, 1}, true),
     0x2202,
     Identity{T::QPCVX, typeid(QPC_M), 0x22202000, 11, 0x2202},
     Positions{{0, 1}, {}, {}},
     1,
     {Op::SetDigitalOutput, Op::SetPurge, Op::SetValvePositions}},
    {"flow-sensor board", snb(0x1234, 1234, 0x0105, {0, 3, 0, 0, 5}), 1234,
     Identity{T::SNB, typeid(Rheobox), 0x304D2000, 0x0105, 1234}, Positions{{}, {1, 4}, {}}, 0,
     kAllUnavailable},
    {"modular chain",
     chain(0x0300, kChainConfig, false),
     0x0300,
     Identity{T::Tessel, typeid(Ankor), 0x40300000, 264, 0x0300},
     Positions{{0, 1, 5}, {1, 5}, {16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 40}},
     0,
     {Op::SetPurge}},
    {"OEM modular chain",
     chain(0x0301, test::chain_of({test::flowvx_module(3, 3), test::rvo_module()}), true),
     0x0301,
     Identity{T::Tessel_OEM, typeid(Ankor), 0x70301000, 264, 0x0301},
     Positions{{0}, {0}, {8, 9, 10, 11, 12, 13, 14, 15}},
     0,
     {Op::SetPurge}},
    {"inline pressure sensor", zdr(0x0511, 0x0203, 10), 0x0511,
     Identity{T::ZDR, typeid(ZDR), 0x50511000, 0x0203, 0x0511}, Positions{{}, {0}, {}}, 0,
     kAllUnavailable},
    {"valve/switch box",
     qvs(0x0612, 0x0107, kQvsConfig),
     0x0612,
     Identity{T::QVS, typeid(Gatebox), 0x60612000, 0x0107, 0x0612},
     Positions{{}, {}, {0, 3, 17, 19}},
     0,
     {Op::SetPower, Op::SetDigitalOutput, Op::SetPurge}},
    // Types 8 and 9 fill the id's top bit.
    {"air-flow module", qoz(812, 0x0110, false), 812,
     Identity{T::QOZ, typeid(QOZ_M), 0x8032C000, 0x0110, 812}, Positions{{}, {0}, {0}}, 0,
     kAllUnavailable},
    {"OEM air-flow module", qoz(913, 0x0111, true), 913,
     Identity{T::QOZ_OEM, typeid(QOZ_M), 0x90391000, 0x0111, 913}, Positions{{}, {0}, {0}}, 0,
     kAllUnavailable},
};

class ControllerOfEveryFamily : public testing::TestWithParam<FamilyCase> {
protected:
    // Runs after a failed assertion too, so a case that stops early leaves no simulator for the
    // next one.
    void TearDown() override { test::remove_all_simulators(); }
};

TEST_P(ControllerOfEveryFamily, DescribesItsInstrumentAndRecordsItsFailures) {
    const FamilyCase& c = GetParam();
    const std::shared_ptr<Handle_Framework> handle = c.sim.open();
    const std::shared_ptr<Master> controller = make_controller(handle, c.serial);
    ASSERT_NE(controller, nullptr);
    const Identity& i = c.identity;
    // typeid of a reference to a polymorphic object gives the class actually built, not Master.
    const Master& made = *controller;
    EXPECT_EQ(typeid(made), i.controller_class);
    EXPECT_EQ(controller->type, i.type);
    EXPECT_EQ(controller->id, i.id);
    EXPECT_EQ(controller->infoCode, 0);
    // The very handle, owned with the caller: no copy of it.
    EXPECT_EQ(handle.use_count(), 2);
    EXPECT_EQ(controller->get_handle().get(), handle.get());
    // The version is polled because it need not be right on the first read; if the wait fails, the
    // value streamed below shows what the controller reports.
    EXPECT_TRUE(test::wait_for([&] { return controller->get_version() == i.version; }))
        << controller->get_version();
    EXPECT_EQ(controller->get_serial(), i.serial);
    EXPECT_THAT(controller->get_PressuresChanIndex(), ElementsAreArray(c.positions.pressures));
    EXPECT_THAT(controller->get_SensorsChanIndex(), ElementsAreArray(c.positions.sensors));
    EXPECT_THAT(controller->get_ValvesChanIndex(), ElementsAreArray(c.positions.valves));
    EXPECT_EQ(controller->get_power(), kvn_POWER::On);
    EXPECT_EQ(controller->get_status(), c.status);
    EXPECT_EQ(controller->get_errorCode(), kvn_ERROR_CODE::OK);

    // Each refusal must also end up in the controller's error record. The last one is still there
    // when the loop ends, and that is what gives the checks after it something to clear.
    for (Op op : c.unavailable) {
        SCOPED_TRACE(static_cast<int>(op));
        test::expect_recorded(
            *controller, [&] { run(*controller, op); }, kvn_ERROR_CODE::Wrong_command,
            "Unavailable functionality");
    }
    EXPECT_EQ(controller->get_status(), c.status);  // a success empties the record
    EXPECT_EQ(controller->get_detail(), "OK");

    // This adds another owner of the handle, so it has to come after the use_count check above.
    const auto device = std::dynamic_pointer_cast<HidInstrumentBase>(handle);
    ASSERT_NE(device, nullptr);
    // The instrument vanishes while its handle is still open. The handle notices on its own time,
    // so the reads below wait until it reports the loss; before that they could still succeed.
    c.sim.remove();
    ASSERT_TRUE(test::wait_for([&] { return !device->get_is_connected(); }));
    const std::string lost = "USB connection not initialized or closed";
    test::expect_recorded(
        *controller, [&] { controller->get_power(); }, kvn_ERROR_CODE::USB_error, lost);
    test::expect_recorded(
        *controller, [&] { controller->get_status(); }, kvn_ERROR_CODE::USB_error, lost);
}

// GoogleTest takes only letters, digits and underscores in these names and needs them to be
// unique, so "valve/switch box" becomes "valve_switch_box". Two family names must not differ in
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Families, ControllerOfEveryFamily, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<FamilyCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // The cast matters where char is signed: isalnum is undefined for
                                 // negative values other than EOF.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// A handle of no instrument family.
class StrayHandle final : public Handle_Framework {
public:
    StrayHandle() : Handle_Framework(7) {}
};

TEST(ControllerFactory, RefusesAHandleOfNoListedTypeAndBuildsNothing) {
    const auto stray = std::make_shared<StrayHandle>();
    EXPECT_EQ(failure_of([&] { make_controller(stray, 7); }).code,
              kvn_ERROR_CODE::Failed_init_all_instr);
    // Only the local pointer is left; a controller that survived the failure would raise the
    // count.
    EXPECT_EQ(stray.use_count(), 1) << "nothing may keep the handle";
    // A null handle is refused with the same code as an unlisted one.
    EXPECT_EQ(failure_of([] { make_controller(nullptr, 7); }).code,
              kvn_ERROR_CODE::Failed_init_all_instr);
}

}  // namespace
}  // namespace kvn
