// Detection and initialisation on simulators of every family: the detection
// arrays and their simulated mode, the parallel opening of CreateAll, what a
// later CreateAll adds and keeps, and the serial list of CreateSpecific.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/instruments_core.h"
#include "core_test_support.h"
#include "support/instrument_sims.h"
#include "support/sent_frames.h"

namespace kvn {
namespace {

using test::chain_of;
using test::flowvx_module;
using test::RegulationLog;

constexpr int kPressure1000 = 4;
constexpr int kFlowM = 4;

class CoreDetectionTest : public ::testing::Test {
protected:
    void TearDown() override {
        core.reset();
        InstrumentsCore::Close();
        test::remove_all_simulators();
    }
    std::shared_ptr<InstrumentsCore> core = InstrumentsCore::Get();
};

// (serial, type) of every entry.
using Entries = std::vector<std::pair<uint16_t, int32_t>>;

// Arrays larger than the 255 entries that detection may write, filled with
// values it never writes.
struct DetectionArrays {
    static constexpr std::size_t kSize = 300;
    static constexpr uint16_t kUntouchedSerial = 0xABCD;
    static constexpr int32_t kUntouchedType = 0x7777;
    std::array<uint16_t, kSize> serials;
    std::array<int32_t, kSize> types;
    DetectionArrays() {
        serials.fill(kUntouchedSerial);
        types.fill(kUntouchedType);
    }
    void set_marker() {
        std::copy(std::begin(kSimulatedDetectionMarker), std::end(kSimulatedDetectionMarker),
                  serials.begin());
    }
    Entries first(std::size_t n) const {
        Entries entries;
        for (std::size_t k = 0; k < n; ++k) {
            entries.emplace_back(serials[k], types[k]);
        }
        return entries;
    }
    // Entries n to 254 are 0, and nothing beyond them was written.
    void expect_rest_cleared(std::size_t n) const {
        for (std::size_t k = n; k < kSize; ++k) {
            const bool written = k < kMaxListEntries;
            EXPECT_EQ(serials[k], written ? 0 : kUntouchedSerial) << "entry " << k;
            EXPECT_EQ(types[k], written ? 0 : kUntouchedType) << "entry " << k;
        }
    }
};

TEST_F(CoreDetectionTest, DetectionListsByTypeThenSerialAndClearsTheRest) {
    create_simulated_qvs(0x0305);
    create_simulated_qpc(0x0302, false);
    create_simulated_qpc(0x0301, false);
    create_simulated_qpc(0x0300, true);
    create_simulated_qoz(0x0306, true);
    create_simulated_tessel(0x0303, true);
    create_simulated_zdr(0x0304);
    DetectionArrays a;
    EXPECT_EQ(core->DetectInstruments(a.serials.data(), a.types.data()), 7);
    EXPECT_EQ(a.first(7), (Entries{{0x0301, 1},
                                   {0x0302, 1},
                                   {0x0300, 2},
                                   {0x0304, 5},
                                   {0x0305, 6},
                                   {0x0303, 7},
                                   {0x0306, 9}}));
    a.expect_rest_cleared(7);
    EXPECT_TRUE(core->ControllersInfo().empty()) << "detection opens nothing";
}

// The marker empties every simulator registry, then creates the default
// simulator of each listed (type, serial) from entry 4 on, up to the first
// entry whose type is not an instrument type or whose serial is 0.
TEST_F(CoreDetectionTest, SimulatedModeReplacesEverySimulatorByTheListedOnes) {
    struct Case {
        const char* what;
        Entries listed;  // from entry 4 on
        Entries found;
    };
    const Case cases[] = {
        {"up to a type 0",
         {{0x0203, 6}, {0x0105, 2}, {0, 0}, {0x0401, 1}},
         {{0x0105, 2}, {0x0203, 6}}},
        {"up to a type outside 1 to 9", {{0x0206, 9}, {0x0207, 10}, {0x0208, 1}}, {{0x0206, 9}}},
        {"up to a serial 0", {{0x0209, 5}, {0, 6}, {0x020A, 6}}, {{0x0209, 5}}},
    };
    create_simulated_qpc(0x0999, false);
    for (const Case& c : cases) {
        DetectionArrays a;
        a.set_marker();
        for (std::size_t k = 0; k < c.listed.size(); ++k) {
            std::tie(a.serials[4 + k], a.types[4 + k]) = c.listed[k];
        }
        const uint8_t n = core->DetectInstruments(a.serials.data(), a.types.data());
        EXPECT_EQ(a.first(n), c.found) << c.what;
        a.expect_rest_cleared(n);
    }
}

TEST_F(CoreDetectionTest, MoreThan255InstrumentsFillEveryEntryAndCount255) {
    for (uint16_t serial = 1; serial <= 300; ++serial) {
        create_simulated_zdr(serial);
    }
    DetectionArrays a;
    EXPECT_EQ(core->DetectInstruments(a.serials.data(), a.types.data()), 255);
    EXPECT_EQ(a.serials[254], 255);
    EXPECT_EQ(a.types[254], 5);
    a.expect_rest_cleared(255);
}

// Opening is parallel: an instrument that takes its whole wait (a chain that
// never answers, listed before the box) neither holds the box back nor keeps
// it out of the lists; a later CreateAll opens the chain once it answers, and
// appends it.
TEST_F(CoreDetectionTest, SlowInstrumentHoldsNoOtherBack) {
    create_simulated_tessel(0x0401, 0, chain_of({flowvx_module(kPressure1000, kFlowM)}), false);
    test::chain_simulator(0x0401)->disconnect();  // still listed, never answers
    create_simulated_qvs(0x0402);
    test::capture_log_in_queue(5);
    core->CreateAll();

    const std::vector<std::string> lines = test::drain_log();
    auto first_with = [&](const std::string& prefix) {
        auto starts = [&](const std::string& line) {
            return test::text_of(line).compare(0, prefix.size(), prefix) == 0;
        };
        return std::find_if(lines.begin(), lines.end(), starts) - lines.begin();
    };
    const auto box_read = first_with("FRAME_IN\t04d8:0001:");
    const auto chain_timeout = first_with("INIT\t04d8:0010:");
    ASSERT_LT(chain_timeout, static_cast<std::ptrdiff_t>(lines.size())) << "the chain timed out";
    EXPECT_LT(box_read, chain_timeout) << "the box was opened while the chain was waiting";
    auto controllers = [&] {
        Entries entries;
        for (const kvn_CONTROLLER_INFO& info : core->ControllersInfo()) {
            entries.emplace_back(info.serial, info.instrumentType);
        }
        return entries;
    };
    EXPECT_EQ(controllers(), (Entries{{0x0402, 6}}));
    EXPECT_GT(core->Get_ValveChansCount(), 0);

    create_simulated_tessel(0x0401, 0, chain_of({flowvx_module(kPressure1000, kFlowM)}), false);
    core->CreateAll();
    EXPECT_EQ(controllers(), (Entries{{0x0402, 6}, {0x0401, 4}}));
}

// The (controller serial, type, position) of every entry of a channel list.
template <class Infos>
std::vector<std::tuple<uint16_t, int32_t, uint32_t>> channels_of(const Infos& infos) {
    std::vector<std::tuple<uint16_t, int32_t, uint32_t>> channels;
    for (const kvn_CHANNEL_INFO& info : infos) {
        channels.emplace_back(info.controllerSerial, info.instrumentType, info.position);
    }
    return channels;
}

// Every list as ids, in order.
std::vector<std::vector<uint32_t>> every_list(InstrumentsCore& core) {
    auto ids = [](const auto& infos) {
        std::vector<uint32_t> list;
        for (const auto& info : infos) {
            list.push_back(info.id);
        }
        return list;
    };
    return {ids(core.ControllersInfo()), ids(core.PressureChannelsInfo()),
            ids(core.SensorChannelsInfo().first), ids(core.TTLChannelsInfo()),
            ids(core.ValveChannelsInfo().first)};
}

TEST_F(CoreDetectionTest, SecondCreateAllOpensNothingNewAndKeepsTheRegulations) {
    create_simulated_tessel(
        0x0411, 0,
        chain_of({flowvx_module(kPressure1000, kFlowM), flowvx_module(kPressure1000, kFlowM)}),
        false);
    create_simulated_tessel(0x0412, 0, chain_of({flowvx_module(kPressure1000, kFlowM)}), true);
    create_simulated_snb(0x0413);
    core->CreateAll();
    // TTL lines belong to the regular chain only.
    using Channels = std::vector<std::tuple<uint16_t, int32_t, uint32_t>>;
    EXPECT_EQ(channels_of(core->TTLChannelsInfo()), (Channels{{0x0411, 4, 0}, {0x0411, 4, 1}}));
    EXPECT_EQ(channels_of(core->PressureChannelsInfo()),
              (Channels{{0x0411, 4, 0}, {0x0411, 4, 1}, {0x0412, 7, 0}}));
    const auto lists = every_list(*core);

    RegulationLog log;
    core->Set_SensorRegulation(0, 0, 5);
    core->Set_CustomSensorRegulation(1, 5, 100, 1);
    EXPECT_EQ(log.take(), (std::vector<std::string>{test::kStartSensor, test::kStartCustom}));
    core->CreateAll();
    EXPECT_EQ(every_list(*core), lists);
    // Still running: a repeated call only renews them.
    core->Set_SensorRegulation(0, 0, 6);
    core->Set_CustomSensorRegulation(1, 5, 100, 1);
    EXPECT_TRUE(log.take().empty());
}

// A module asleep when its chain is opened fails its channel; the chain keeps
// what was built before, the next instrument is still processed, and the
// next CreateAll, once the module is awake, appends the missing channels.
TEST_F(CoreDetectionTest, ModuleThatWakesUpGetsItsChannelsFromTheNextCreateAll) {
    create_simulated_tessel(
        0x0421, 0,
        chain_of({flowvx_module(kPressure1000, kFlowM), flowvx_module(kPressure1000, kFlowM)}),
        false);
    test::chain_simulator(0x0421)->set_module_awake(1, false);
    create_simulated_zdr(0x0422);
    core->CreateAll();
    using Channels = std::vector<std::tuple<uint16_t, int32_t, uint32_t>>;
    EXPECT_EQ(channels_of(core->PressureChannelsInfo()), (Channels{{0x0421, 4, 0}}));
    EXPECT_EQ(channels_of(core->SensorChannelsInfo().first), (Channels{{0x0422, 5, 0}}));

    test::chain_simulator(0x0421)->set_module_awake(1, true);
    ASSERT_TRUE(test::wait_for_passes(*core, 2));  // many reports of the awake module
    core->CreateAll();
    EXPECT_EQ(channels_of(core->PressureChannelsInfo()),
              (Channels{{0x0421, 4, 0}, {0x0421, 4, 1}}));
    EXPECT_EQ(channels_of(core->SensorChannelsInfo().first),
              (Channels{{0x0422, 5, 0}, {0x0421, 4, 0}, {0x0421, 4, 1}}));
    EXPECT_EQ(core->ControllersInfo().size(), 2u);
}

TEST_F(CoreDetectionTest, CreateAllWithNothingFoundFailsWith11) {
    EXPECT_EQ(test::failure_of([&] { core->CreateAll(); }).code, kvn_ERROR_CODE::No_instr_found);
    EXPECT_FALSE(InstrumentsCore::isInit());
}

// The listed serials open in the order of the list, each once, whatever their
// type; the first entry 0 ends the list, and at most 254 entries are read.
TEST_F(CoreDetectionTest, CreateSpecificOpensTheListedSerialsInTheirOrder) {
    constexpr uint16_t A = 0x0431;  // a box and a controller
    constexpr uint16_t B = 0x0432;
    constexpr uint16_t C = 0x0433;
    create_simulated_qvs(A);
    create_simulated_qpc(A, false);
    create_simulated_zdr(B);
    create_simulated_qpc(C, true);
    std::vector<uint16_t> longest(300, A);
    longest[254] = B;
    longest[255] = 0;
    struct Case {
        const char* what;
        std::vector<uint16_t> list;
        std::vector<uint16_t> opened;
        kvn_ERROR_CODE code;
    };
    const Case cases[] = {
        {"B then A", {B, A, 0}, {B, A, A}, kvn_ERROR_CODE::OK},
        {"repeated serials", {C, C, A, C, 0}, {C, A, A}, kvn_ERROR_CODE::OK},
        {"a serial not found", {A, 0x0999, B, 0}, {A, A, B}, kvn_ERROR_CODE::Failed_init_all_instr},
        {"an empty list", {0, A, 0}, {}, kvn_ERROR_CODE::OK},
        {"entry 254 is never read", longest, {A, A}, kvn_ERROR_CODE::OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::failure_of([&] { core->CreateSpecific(c.list.data()); }).code, c.code)
            << c.what;
        std::vector<uint16_t> opened;
        for (const kvn_CONTROLLER_INFO& info : core->ControllersInfo()) {
            opened.push_back(info.serial);
        }
        EXPECT_EQ(opened, c.opened) << c.what;
    }

    test::remove_all_simulators();
    const uint16_t list[] = {A, 0};
    EXPECT_EQ(test::failure_of([&] { core->CreateSpecific(list); }).code,
              kvn_ERROR_CODE::No_instr_found);
    EXPECT_TRUE(core->ControllersInfo().empty());
}

// The bypass-valve commands opening slot 1 of a chain among the frames
// written since `frames` was built (logged without their report id).
std::size_t bypass_openings(test::SentFrames& frames) {
    constexpr std::size_t kSubCommand = 8;
    std::size_t openings = 0;
    for (const std::string& text : frames.starting_with("")) {
        std::vector<unsigned> bytes;
        for (std::size_t at = 1; at + 2 <= text.size(); at += 3) {
            bytes.push_back(static_cast<unsigned>(std::stoul(text.substr(at, 2), nullptr, 16)));
        }
        for (std::size_t at = 0; at + kSubCommand <= bytes.size(); at += kSubCommand) {
            const bool opening = bytes[at] == tessel::code::kBypass &&
                                 bytes[at + 1] == tessel::kFlowVxKind && bytes[at + 2] == 2 &&
                                 bytes[at + 3] == '1';
            openings += opening ? 1 : 0;
        }
    }
    return openings;
}

// CreateSpecific lets go of the bypass history with the instruments it
// drops: a chain reopened after its air-flow module was taken to another
// pressure meanwhile is steady from its first sample, and nothing opens its
// bypass valve. (The sum of its barometric and differential pressures
// follows the module's pressure.)
TEST_F(CoreDetectionTest, CreateSpecificStartsTheBypassHistoryAfresh) {
    constexpr uint16_t kChain = 0x0451;
    constexpr uint16_t kOther = 0x0452;
    create_simulated_tessel(
        kChain, 0, chain_of({flowvx_module(kPressure1000, 0), flowvx_module(11, 14)}), false);
    create_simulated_zdr(kOther);
    const uint16_t chain_only[] = {kChain, 0};
    const uint16_t other_only[] = {kOther, 0};
    core->CreateSpecific(chain_only);
    ASSERT_EQ(core->SensorChannelsInfo().second, std::vector<int32_t>{14});
    ASSERT_TRUE(test::wait_for_passes(*core, 5));  // a history at 0 mbar
    core->CreateSpecific(other_only);
    {
        Tessel_handle elsewhere(kChain, kvn_INSTRUMENT_TYPE::Tessel);
        elsewhere.SetFlowvxPressure(1, 500.0);
        ASSERT_TRUE(test::wait_for(
            [&] { return std::fabs(elsewhere.GetFlowvxPressureRead(1).pressure - 500) < 5; }));
    }
    test::SentFrames frames;
    core->CreateSpecific(chain_only);
    ASSERT_TRUE(test::wait_for_passes(*core, 5));
    EXPECT_EQ(bypass_openings(frames), 0u);
}

// A failure part way through leaves what was built with its regulation
// tables, so regulations can start on it.
TEST_F(CoreDetectionTest, CreateSpecificGrowsTheTablesForWhatWasBuiltBeforeAFailure) {
    create_simulated_zdr(0x0441);
    create_simulated_tessel(
        0x0442, 0,
        chain_of({flowvx_module(kPressure1000, kFlowM), flowvx_module(kPressure1000, kFlowM)}),
        false);
    test::chain_simulator(0x0442)->set_module_awake(1, false);
    const uint16_t list[] = {0x0441, 0x0442, 0};
    EXPECT_EQ(test::failure_of([&] { core->CreateSpecific(list); }).code,
              kvn_ERROR_CODE::Module_is_sleep);
    ASSERT_EQ(core->Get_PressureChansCount(), 1);
    ASSERT_EQ(core->Get_SensorChansCount(), 1);

    RegulationLog log;
    EXPECT_NO_THROW(core->Set_SensorRegulation(0, 0, 100));
    EXPECT_NO_THROW(core->Set_CustomSensorRegulation(1, 5, 100, 0));
    EXPECT_EQ(log.take(), (std::vector<std::string>{test::kStartSensor, test::kStopSensorByCall,
                                                    test::kStartCustom}));
}

}  // namespace
}  // namespace kvn
