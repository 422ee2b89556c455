// The modular chain's controller: head-unit power and status, digital
// outputs, all electro-valves of a module at once (its arguments checked
// before they become bytes), and the channel lists of chains with absent,
// undescribed and sleeping modules.
#include "model/controllers/ankor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <set>

#include "model/controllers/controller_factory.h"
#include "support/instrument_sims.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::chain_of;
using test::empty_slot;
using test::expect_recorded;
using test::failure_of;
using test::flowvx_module;
using test::rvo_module;
using test::switchvx_module;
using test::wait_for;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Keeps one simulated chain, with its handle and controller, alive for a test. The frame recorder
// is a member, so it exists before open() is called.
class AnkorTest : public testing::Test {
protected:
    void TearDown() override {
        // The controller holds its own share of the handle, so both pointers must be dropped
        // before the handle is destroyed; only then are the simulators removed.
        controller.reset();
        handle.reset();
        test::remove_all_simulators();
    }

    // Returns a reference to the fixture's controller, valid until TearDown or another open().
    Master& open(uint16_t serial, const std::vector<int>& config, bool oem = false,
                 uint16_t version = 0) {
        handle = test::open_chain(serial, config, oem, version);
        controller = make_controller(handle, serial);
        return *controller;
    }

    test::SentFrames frames;
    std::shared_ptr<Tessel_handle> handle;
    std::shared_ptr<Master> controller;
};

TEST_F(AnkorTest, HeadUnitPowerAndStatus) {
    Master& c = open(0x0A10, chain_of({flowvx_module(3, 0)}));
    c.set_power(kvn_POWER::Off);
    // The new power state may show up with a delay, and get_status() is asked only once the chain
    // is known to be off.
    ASSERT_TRUE(wait_for([&] { return c.get_power() == kvn_POWER::Off; }));
    expect_recorded(
        c, [&] { c.get_status(); }, kvn_ERROR_CODE::Module_is_sleep, "Module is in sleep mode");
    c.set_power(kvn_POWER::On);
    ASSERT_TRUE(wait_for([&] { return c.get_power() == kvn_POWER::On; }));
    EXPECT_EQ(c.get_status(), 0);
    // Digital outputs belong to the OEM chain.
    EXPECT_EQ(failure_of([&] { c.set_digital_output(0, 1); }).code, kvn_ERROR_CODE::Wrong_command);
    EXPECT_EQ(c.get_errorCode(), kvn_ERROR_CODE::Wrong_command);
}

TEST_F(AnkorTest, OemChainHasDigitalOutputsAndNoPowerCommand) {
    Master& c = open(0x0A11, {}, true);
    const test::Failure power = failure_of([&] { c.set_power(kvn_POWER::Off); });
    EXPECT_EQ(power.code, kvn_ERROR_CODE::Wrong_command);
    EXPECT_EQ(power.text, "") << "the handle's plain code reaches the caller as it is";
    EXPECT_EQ(c.get_errorCode(), kvn_ERROR_CODE::Wrong_command);

    // (1, 1) goes out as A6 01 and (0, 0) as A5 00. The refused (2, 0) between them may leave no
    // frame: an extra one under either prefix would break the exact lists below.
    c.set_digital_output(1, 1);
    test::expect_recorded_plain(
        c, [&] { c.set_digital_output(2, 0); }, kvn_ERROR_CODE::Wrong_parameter,
        "Parameter is out of range");
    c.set_digital_output(0, 0);
    ASSERT_TRUE(frames.wait_for_count(" a5", 1));
    EXPECT_THAT(frames.starting_with(" a6"), ElementsAre(test::frame_text({0xA6, 0x01}, 64)));
    EXPECT_THAT(frames.starting_with(" a5"), ElementsAre(test::frame_text({0xA5, 0x00}, 64)));
}

TEST_F(AnkorTest, AllElectroValvesOfAModuleWithArgumentsCheckedBeforeTheyBecomeBytes) {
    // Slot 0 holds the electro-valves, so a module number cut to its low
    // byte (256) would command them.
    Master& c = open(0x0A12, chain_of({rvo_module(), flowvx_module(3, 0)}));
    struct Case {
        unsigned module;
        int position;
        kvn_ERROR_CODE code;
    };
    // The rows run in order on one controller. Cut to a byte, -1 and UINT_MAX would become 255 and
    // INT_MIN would become 0, so a check made after the cut would take them for ordinary values.
    // Module 9 lies past the two slots of this chain.
    const Case cases[] = {
        {0, 1, kvn_ERROR_CODE::OK},
        {0, 256, kvn_ERROR_CODE::Wrong_parameter},  // would turn them off
        {256, 0, kvn_ERROR_CODE::Wrong_parameter},  // would command slot 0
        {0, -1, kvn_ERROR_CODE::Wrong_parameter},
        {UINT_MAX, 0, kvn_ERROR_CODE::Wrong_parameter},
        {0, INT_MIN, kvn_ERROR_CODE::Wrong_parameter},
        {0, 0, kvn_ERROR_CODE::OK},
        {0, 255, kvn_ERROR_CODE::OK},                // any state but 0 is on
        {1, 1, kvn_ERROR_CODE::No_module_at_index},  // the handle's answer: no electro-valves there
        {9, 1, kvn_ERROR_CODE::No_module_at_index},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.module << ", " << k.position);
        const test::Failure f = failure_of([&] { c.set_valvePositions(k.module, k.position); });
        EXPECT_EQ(f.code, k.code);
        // Success is recorded too: the (0, 0) row follows a Wrong_parameter and must bring the
        // record back to OK.
        EXPECT_EQ(c.get_errorCode(), k.code) << "recorded";
    }
    const std::string on = test::frame_text({0x81, 0x03, 0x01, 0x00, 0xFF, 0xFF}, 64);
    const std::string off = test::frame_text({0x81, 0x03, 0x01, 0x00, 0xFF, 0x00}, 64);
    ASSERT_TRUE(frames.wait_for_count(" 81 03", 3));
    // The accepted positions 1, 0 and 255 give on, off, on; a frame with this prefix from a
    // refused row would make the list too long.
    EXPECT_THAT(frames.starting_with(" 81 03"), ElementsAre(on, off, on));
}

// A chain's channel lists, and the slots whose modules fall asleep first.
struct ListCase {
    const char* name;
    uint16_t head_version;
    std::vector<int> config;
    std::set<uint8_t> sleeping;
    std::vector<uint8_t> pressures, sensors, valves;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class AnkorLists : public AnkorTest, public testing::WithParamInterface<ListCase> {};

TEST_P(AnkorLists, ListOnlyWhatTheSlotsCanTell) {
    const ListCase& k = GetParam();
    const uint16_t serial = 0x0B00;
    Master& c = open(serial, k.config, false, k.head_version);
    for (uint8_t slot : k.sleeping) {
        test::chain_simulator(serial)->set_module_awake(slot, false);
    }
    // Asks with the slot's own type, so that a type mismatch cannot hide the answer; only
    // Module_is_sleep counts as asleep.
    const auto asleep = [&](uint8_t slot) {
        const auto kind = static_cast<uint8_t>(handle->GetModuleTypes()[slot]);
        return failure_of([&] { handle->throw_if_wrong_module_type(slot, kind); }).code ==
               kvn_ERROR_CODE::Module_is_sleep;
    };
    // The handle may learn of the sleep with a delay, and lists read too soon could be those of
    // awake modules. With no sleeping slots all_of is true at once.
    ASSERT_TRUE(
        wait_for([&] { return std::all_of(k.sleeping.begin(), k.sleeping.end(), asleep); }));
    EXPECT_THAT(c.get_PressuresChanIndex(), ElementsAreArray(k.pressures));
    EXPECT_THAT(c.get_SensorsChanIndex(), ElementsAreArray(k.sensors));
    EXPECT_THAT(c.get_ValvesChanIndex(), ElementsAreArray(k.valves));

    // Lists are not recorded: a lost chain reaches the caller as it is.
    remove_simulated_tessel(serial, false);
    ASSERT_TRUE(wait_for([&] { return !handle->get_is_connected(); }));
    EXPECT_THROW(c.get_ValvesChanIndex(), connection_lost_error);
    EXPECT_EQ(c.get_errorCode(), kvn_ERROR_CODE::OK);
}

// Valve channels are numbered slot * 8 + valve, so the eight valves in slot 4 are 32 to 39.
const std::vector<uint8_t> kRvoAt4 = {32, 33, 34, 35, 36, 37, 38, 39};

// In the sleeping case slots 0, 1, 2 and 4 are asleep. Slots 0 and 2 stay in the pressure list but
// lose their sensors, slot 1 lists no valves, slot 2 loses its valve 16, and the electro-valves in
// slot 4 remain.
INSTANTIATE_TEST_SUITE_P(
    Chains, AnkorLists,
    testing::Values(
        ListCase{"absent modules",
                 264,
                 chain_of({flowvx_module(3, 3), empty_slot(), switchvx_module({1, 2, 0, 0, 0, 0}),
                           empty_slot(), rvo_module()}),
                 {},
                 {0},
                 {0},
                 {16, 17, 32, 33, 34, 35, 36, 37, 38, 39}},
        // Head units before this version never describe their valve modules.
        ListCase{"undescribed valve modules",
                 260,
                 chain_of({rvo_module(), switchvx_module({1, 0, 0, 0, 0, 0}),
                           flowvx_module(11, 14, 1280)}),
                 {},
                 {2},
                 {2},
                 {16}},
        ListCase{"sleeping modules",
                 264,
                 chain_of({flowvx_module(3, 3), switchvx_module({1, 0, 0, 0, 0, 0}),
                           flowvx_module(11, 14, 1280), flowvx_module(3, 3), rvo_module()}),
                 {0, 1, 2, 4},
                 {0, 2, 3},
                 {3},
                 kRvoAt4}),
    [](const testing::TestParamInfo<ListCase>& info) {
        // GoogleTest allows only letters, digits and underscores in a test name, so "absent
        // modules" becomes absent_modules.
        std::string name = info.param.name;
        for (char& ch : name) {
            if (ch == ' ') ch = '_';
        }
        return name;
    });

}  // namespace
}  // namespace kvn
