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

struct FamilyCase {
    const char* name;
    std::function<std::shared_ptr<Handle_Framework>()> open;
    std::function<void()> remove;
    uint16_t serial;  // as detection finds it
    T type;
    const std::type_info& controller_class;
    uint32_t id;
    uint16_t version;
    uint16_t reported_serial;
    std::vector<uint8_t> pressures, sensors, valves;
    uint8_t status;
    std::vector<Op> unavailable;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int> kQvsConfig = {
    // rotary A with error, B, none, D
    2, 1, 0, 3,
    // two-position switches: 0 usable, 1 present but not usable, 3 usable
    2, 1, 0, 2};

const std::vector<int> kChainConfig = test::chain_of({
    test::flowvx_module(3, 0),                    // 0: no sensor
    test::flowvx_module(4, 3),                    // 1: flow sensor
    test::rvo_module(),                           // 2: eight electro-valves
    test::switchvx_module({1, 0, 2, 0, 0, 0}),    // 3: valves 0 and 2
    test::empty_slot(),                           // 4
    test::flowvx_module(11, 14, 1280),            // 5: air-flow sensor
});

const FamilyCase kFamilies[] = {
    {"pressure controller",
     [] {
         create_simulated_qpc(0x2101, 9, {4, 0, 4, 3}, false);
         return std::make_shared<QPC_handle>(0x2101, T::QPC);
     },
     [] { remove_simulated_qpc(0x2101, false); }, 0x2101, T::QPC, typeid(QPC_M), 0x12101000, 9,
     0x2101, {0, 2, 3}, {}, {}, 1, {Op::SetDigitalOutput, Op::SetValvePositions}},
    {"compact pressure controller",
     [] {
         create_simulated_qpc(0x2202, 11, {1, 1}, true);
         return std::make_shared<QPC_handle>(0x2202, T::QPCVX);
     },
     [] { remove_simulated_qpc(0x2202, true); }, 0x2202, T::QPCVX, typeid(QPC_M), 0x22202000, 11,
     0x2202, {0, 1}, {}, {}, 1, {Op::SetDigitalOutput, Op::SetPurge, Op::SetValvePositions}},
    {"flow-sensor board",
     [] {
         create_simulated_snb(0x1234, 0x0105, {0, 3, 0, 0, 5});
         return std::make_shared<SNB_handle>(1234);
     },
     [] { remove_simulated_snb(0x1234); }, 1234, T::SNB, typeid(Rheobox), 0x304D2000, 0x0105,
     1234, {}, {1, 4}, {}, 0,
     {Op::SetPower, Op::SetDigitalOutput, Op::SetPurge, Op::SetValvePositions}},
    {"modular chain",
     [] { return test::open_chain(0x0300, kChainConfig); },
     [] { remove_simulated_tessel(0x0300, false); }, 0x0300, T::Tessel, typeid(Ankor), 0x40300000,
     264, 0x0300, {0, 1, 5}, {1, 5}, {16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 40}, 0,
     {Op::SetPurge}},
    {"OEM modular chain",
     [] {
         return test::open_chain(0x0301, test::chain_of({test::flowvx_module(3, 3), test::rvo_module()}),
                                 true);
     },
     [] { remove_simulated_tessel(0x0301, true); }, 0x0301, T::Tessel_OEM, typeid(Ankor),
     0x70301000, 264, 0x0301, {0}, {0}, {8, 9, 10, 11, 12, 13, 14, 15}, 0, {Op::SetPurge}},
    {"inline pressure sensor",
     [] {
         create_simulated_zdr(0x0511, 0x0203, {10});
         return std::make_shared<ZDR_handle>(0x0511);
     },
     [] { remove_simulated_zdr(0x0511); }, 0x0511, T::ZDR, typeid(ZDR), 0x50511000, 0x0203,
     0x0511, {}, {0}, {}, 0,
     {Op::SetPower, Op::SetDigitalOutput, Op::SetPurge, Op::SetValvePositions}},
    {"valve/switch box",
     [] {
         create_simulated_qvs(0x0612, 0x0107, kQvsConfig);
         return std::make_shared<QVS_handle>(0x0612);
     },
     [] { remove_simulated_qvs(0x0612); }, 0x0612, T::QVS, typeid(Gatebox), 0x60612000, 0x0107,
     0x0612, {}, {}, {0, 3, 17, 19}, 0, {Op::SetPower, Op::SetDigitalOutput, Op::SetPurge}},
    // Types 8 and 9 fill the id's top bit.
    {"air-flow module",
     [] {
         create_simulated_qoz(812, 0x0110, {}, false);
         return std::make_shared<QOZ_handle>(812, false);
     },
     [] { remove_simulated_qoz(812, false); }, 812, T::QOZ, typeid(QOZ_M), 0x8032C000, 0x0110, 812,
     {}, {0}, {0}, 0, {Op::SetPower, Op::SetDigitalOutput, Op::SetPurge, Op::SetValvePositions}},
    {"OEM air-flow module",
     [] {
         create_simulated_qoz(913, 0x0111, {}, true);
         return std::make_shared<QOZ_handle>(913, true);
     },
     [] { remove_simulated_qoz(913, true); }, 913, T::QOZ_OEM, typeid(QOZ_M), 0x90391000, 0x0111,
     913, {}, {0}, {0}, 0, {Op::SetPower, Op::SetDigitalOutput, Op::SetPurge, Op::SetValvePositions}},
};

class ControllerOfEveryFamily : public testing::TestWithParam<FamilyCase> {
protected:
    void TearDown() override { test::remove_all_simulators(); }
};

TEST_P(ControllerOfEveryFamily, DescribesItsInstrumentAndRecordsItsFailures) {
    const FamilyCase& c = GetParam();
    const std::shared_ptr<Handle_Framework> handle = c.open();
    const std::shared_ptr<Master> controller = make_controller(handle, c.serial);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(typeid(*controller), c.controller_class);
    EXPECT_EQ(controller->type, c.type);
    EXPECT_EQ(controller->id, c.id);
    EXPECT_EQ(controller->infoCode, 0);
    // The very handle, owned with the caller: no copy of it.
    EXPECT_EQ(handle.use_count(), 2);
    EXPECT_EQ(controller->get_handle().get(), handle.get());
    EXPECT_TRUE(test::wait_for([&] { return controller->get_version() == c.version; }))
        << controller->get_version();
    EXPECT_EQ(controller->get_serial(), c.reported_serial);
    EXPECT_THAT(controller->get_PressuresChanIndex(), ElementsAreArray(c.pressures));
    EXPECT_THAT(controller->get_SensorsChanIndex(), ElementsAreArray(c.sensors));
    EXPECT_THAT(controller->get_ValvesChanIndex(), ElementsAreArray(c.valves));
    EXPECT_EQ(controller->get_power(), kvn_POWER::On);
    EXPECT_EQ(controller->get_status(), c.status);
    EXPECT_EQ(controller->get_errorCode(), kvn_ERROR_CODE::OK);

    for (Op op : c.unavailable) {
        SCOPED_TRACE(static_cast<int>(op));
        test::expect_recorded(*controller, [&] { run(*controller, op); },
                              kvn_ERROR_CODE::Wrong_command, "Unavailable functionality");
    }
    EXPECT_EQ(controller->get_status(), c.status);  // a success empties the record
    EXPECT_EQ(controller->get_detail(), "OK");

    const auto device = std::dynamic_pointer_cast<HidInstrumentBase>(handle);
    ASSERT_NE(device, nullptr);
    c.remove();
    ASSERT_TRUE(test::wait_for([&] { return !device->get_is_connected(); }));
    const std::string lost = "USB connection not initialized or closed";
    test::expect_recorded(*controller, [&] { controller->get_power(); },
                          kvn_ERROR_CODE::USB_error, lost);
    test::expect_recorded(*controller, [&] { controller->get_status(); },
                          kvn_ERROR_CODE::USB_error, lost);
}

INSTANTIATE_TEST_SUITE_P(Families, ControllerOfEveryFamily, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<FamilyCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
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
    EXPECT_EQ(stray.use_count(), 1) << "nothing may keep the handle";
    EXPECT_EQ(failure_of([] { make_controller(nullptr, 7); }).code,
              kvn_ERROR_CODE::Failed_init_all_instr);
}

}  // namespace
}  // namespace kvn
