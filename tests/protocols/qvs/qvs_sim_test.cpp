/*
 * Checks a simulated QVS box from its construction to its place in the detection list. The
 * construction, read and write tests build a box directly with from_configuration, which takes
 * twenty words: four for the rotary switches, then sixteen for the two-position ones. Their
 * results are seen through status_of, which reads and decodes a 64-byte report, while commands go
 * in as 65-byte frames made by frame_of. The registry tests go through create_simulated_qvs
 * instead and share one process-wide list, so what they leave in it is visible to the tests that
 * follow.
 */
#include "protocols/qvs/qvs_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "foundation/errors.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"

namespace kvn {
namespace {

// Each call takes a report from the box and so moves its counter on by one. A failed decoding is
// recorded and a default report returned, because the fatal ASSERT macros cannot be used in a
// function that returns a value.
qvs::StatusReport status_of(QVS_sim& sim) {
    const auto status = qvs::decode_status_report(sim.read(64));
    EXPECT_TRUE(status);
    return status.value_or(qvs::StatusReport{});
}

// Turns the outcome of a creation into a code that can be compared. Only sdk_error is caught;
// another exception leaves the helper and fails the test.
kvn_ERROR_CODE code_of_creation(const std::vector<int>& configs) {
    try {
        QVS_sim::from_configuration(1, 256, configs);
    } catch (const sdk_error& e) {
        return e.code();
    }
    return kvn_ERROR_CODE::OK;
}

struct WordCase {
    int word;
    RotSwitchData rotary;  // present, flag6, error, type, ...
    TwoSwitchData two;     // present, flag6, usable, type, ...
};

// Every kind, with the kind's default type and with a type of its own.
const WordCase kWords[] = {
    {0x000, {}, {}},
    {0x700, {}, {}},  // an absent switch has no type
    {0x001, {1, 0, 0, 1}, {1, 0, 0, 1}},
    {0x201, {1, 0, 0, 2}, {1, 0, 0, 2}},
    {0x002, {1, 0, 1, 3}, {1, 0, 1, 3}},
    {0x102, {1, 0, 1, 1}, {1, 0, 1, 1}},
    {0x003, {1, 0, 0, 3}, {1, 0, 0, 3}},
    {0x703, {1, 0, 0, 7}, {1, 0, 0, 7}},
};

TEST(QvsSimConfiguration, EveryWordGivesItsSwitchRecords) {
    for (const WordCase& c : kWords) {
        SCOPED_TRACE(c.word);
        std::vector<int> configs(20, 0);
        // The low byte is the kind and the byte above it the type: 0x201 is kind 1 with type 2. A
        // type of 0 takes the kind's default, so 0x002 gives type 3 and 0x003 also gives type 3.
        configs[1] = c.word;  // rotary switch B
        configs[4 + 9] = c.word;  // two-position switch 9
        const auto sim = QVS_sim::from_configuration(7, 256, configs);
        const qvs::StatusReport status = status_of(*sim);
        for (std::size_t i = 0; i < 4; ++i) {
            // The neighbours are compared too, so a word that lands on the wrong switch fails even
            // if its own record is right.
            EXPECT_EQ(status.rotary[i], i == 1 ? c.rotary : RotSwitchData{}) << i;
        }
        for (std::size_t k = 0; k < 16; ++k) {
            EXPECT_EQ(status.two_switch[k], k == 9 ? c.two : TwoSwitchData{}) << k;
        }
    }
}

TEST(QvsSimConfiguration, RefusesUnknownKindsAndTypesWiderThanTheirField) {
    // 0x004 and 0x0FF are unknown kinds. 0x801, 0x803 and 0xFF02 have a known kind but types 8, 8
    // and 255, where 7 is the largest type accepted above.
    const int refused[] = {0x004, 0x0FF, -1, 0x801, 0xFF02, 0x803};
    for (const int word : refused) {
        // The first entry is a rotary switch and the last a two-position one, so the check is
        // proved for both sorts.
        for (const std::size_t slot : {std::size_t{0}, std::size_t{19}}) {
            std::vector<int> configs(20, 0);
            configs[slot] = word;
            EXPECT_EQ(code_of_creation(configs), kvn_ERROR_CODE::Wrong_parameter)
                << std::hex << word << " in slot " << std::dec << slot;
        }
    }
}

TEST(QvsSimConfiguration, ListIsCutOrFilledToTwentyEntries) {
    std::vector<int> longer(21, 0x001);
    longer[20] = 0x009;  // dropped, so never refused
    EXPECT_EQ(code_of_creation(longer), kvn_ERROR_CODE::OK);

    // The box is a temporary that lives to the end of this full expression, long enough for
    // status_of to return its copy.
    const qvs::StatusReport status = status_of(*QVS_sim::from_configuration(1, 256, {0x001}));
    EXPECT_EQ(status.rotary[0].present, 1);
    EXPECT_EQ(status.rotary[1].present, 0);
    EXPECT_TRUE(std::none_of(status.two_switch.begin(), status.two_switch.end(),
                             [](const TwoSwitchData& t) { return t.present != 0; }));
}

TEST(QvsSimConfiguration, VersionZeroStandsFor256) {
    const auto defaulted = QVS_sim::from_configuration(0x1A2B, 0, {});
    EXPECT_EQ(defaulted->GetVersion(), 256);
    EXPECT_EQ(status_of(*defaulted).version, 256);

    const auto own = QVS_sim::from_configuration(0x1A2B, 0x0203, {});
    EXPECT_EQ(own->GetVersion(), 0x0203);
    const qvs::StatusReport status = status_of(*own);
    EXPECT_EQ(status.version, 0x0203);
    EXPECT_EQ(status.serial, 0x1A2B);
}

// The serial's top digit gives the number of rotary switches and the next digit the number of
// two-position ones, with types running 1, 2, 3, 1 and so on. 0x2300 has two and three. 0x5F00
// asks for five rotary switches but gets the four there are, and its fifteen others leave the last
// entry 0. The low byte has no effect, as 0x00FF shows.
TEST(QvsSimConfiguration, DefaultBoxFromTheSerial) {
    struct Case {
        uint16_t serial;
        std::vector<int> leading;  // the rest is 0
    };
    const Case cases[] = {
        {0x0000, {}},
        {0x00FF, {}},
        {0x2300, {0x101, 0x201, 0, 0, 0x102, 0x202, 0x302}},
        {0x1000, {0x101}},
        {0x5F00, {0x101, 0x201, 0x301, 0x101, 0x102, 0x202, 0x302, 0x102, 0x202, 0x302, 0x102,
                  0x202, 0x302, 0x102, 0x202, 0x302, 0x102, 0x202, 0x302}},
    };
    for (const Case& c : cases) {
        std::vector<int> expected = c.leading;
        expected.resize(20, 0);
        EXPECT_EQ(QVS_sim::default_configuration(c.serial), expected) << std::hex << c.serial;
    }
}

TEST(QvsSimRead, CounterCountsTheReportsSent) {
    const auto sim = QVS_sim::from_configuration(1, 256, {});
    EXPECT_TRUE(sim->read(63).empty());  // too small to hold a report: nothing sent
    EXPECT_EQ(status_of(*sim).status, 0);
    const Bytes larger = sim->read(65);
    EXPECT_EQ(larger.size(), 64u);
    EXPECT_EQ(larger[1], 1);
    // Reports 0 and 1 are already out. The loop takes 2 to 255, so the next one is the 256th
    // increment of an 8-bit counter.
    for (int n = 2; n < 256; ++n) {
        sim->read(64);
    }
    EXPECT_EQ(status_of(*sim).status, 0);  // wrapped after 255
}

// Builds the report id followed by code and argument pairs, padded with zeros. The padding is
// harmless because command 0 does nothing.
Bytes frame_of(std::vector<uint8_t> commands, std::size_t length = 65) {
    commands.insert(commands.begin(), 0x00);  // report id
    commands.resize(length, 0);
    return commands;
}

TEST(QvsSimWrite, AppliesTheCommandsOfAFullReport) {
    const auto sim = QVS_sim::from_configuration(1, 256, QVS_sim::default_configuration(0x4600));
    // The argument's high digit picks the switch and its low digit the target: 0x31 puts switch 3
    // in state 1, 0x27 turns rotary switch 2 to position 7. The pair 0x00 0x21 comes later, so
    // that 7 also shows that command 0 did not turn the switch on to 1.
    sim->write(frame_of({0x18, 0x31, 0x12, 0x27, 0x08, 0x51, 0x00, 0x21, 0x18, 0x02}));
    qvs::StatusReport status = status_of(*sim);
    EXPECT_EQ(status.two_switch[3].state, 1);
    EXPECT_EQ(status.two_switch[5].state, 1);  // any command with bit 3 moves a two-position switch
    EXPECT_EQ(status.two_switch[0].state, 0);  // state 2 is ignored
    EXPECT_EQ(status.rotary[2].position, 7);
    EXPECT_EQ(status.rotary[2].moving, 0);
    EXPECT_EQ(status.rotary[1].position, 0);  // command 0 is ignored

    sim->write(frame_of({0x18, 0x30, 0x10, 0x05}));
    status = status_of(*sim);
    EXPECT_EQ(status.two_switch[3].state, 0);
    EXPECT_EQ(status.rotary[0].position, 5);
}

TEST(QvsSimWrite, IgnoresShortFramesAndRefusesRotarySwitchesAboveD) {
    const auto sim = QVS_sim::from_configuration(1, 256, QVS_sim::default_configuration(0x4600));
    // One byte short of a full frame: the whole frame is dropped without an exception, including
    // commands that are complete.
    sim->write(frame_of({0x18, 0x31, 0x10, 0x05}, 64));
    qvs::StatusReport status = status_of(*sim);
    EXPECT_EQ(status.two_switch[3].state, 0);
    EXPECT_EQ(status.rotary[0].position, 0);

    // Pairs are applied in order. 0x05 moves switch 0 to position 5, then 0x40 names switch 4, one
    // past D, and throws.
    EXPECT_THROW(sim->write(frame_of({0x10, 0x05, 0x10, 0x40})), std::out_of_range);
    status = status_of(*sim);
    EXPECT_EQ(status.rotary[0].position, 5);  // what came before still took effect
}

TEST(QvsSimWrite, RemovedBoxNoLongerAnswers) {
    const auto sim = QVS_sim::from_configuration(1, 256, {});
    sim->disconnect();
    EXPECT_THROW(sim->read(64), connection_lost_error);
    EXPECT_THROW(sim->write(frame_of({})), connection_lost_error);
}

bool listed(uint16_t serial) {
    const auto serials = QVS_handle::Detect();
    return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

TEST(QvsSimRegistry, CreateListsRemoveDrops) {
    create_simulated_qvs(0x1A2B);
    create_simulated_qvs(0x000C, 0, {0x001});
    EXPECT_TRUE(listed(0x1A2B));
    EXPECT_TRUE(listed(0x000C));

    const auto found = qvs::detect();
    // The path carries the serial in decimal, 0x1A2B being 6699, while serial_number carries its
    // hexadecimal digits.
    const auto it = std::find_if(found.begin(), found.end(),
                                 [](const DeviceInfo& d) { return d.path == "sim/qvs/6699"; });
    ASSERT_NE(it, found.end());
    EXPECT_EQ(it->serial_number, L"1A2B");
    EXPECT_EQ(it->vendor_id, 0x04D8);
    EXPECT_EQ(it->product_id, 0x0001);

    // The result is the number of boxes removed, so a second removal gives 0 and is no error.
    EXPECT_EQ(remove_simulated_qvs(0x1A2B), 1u);
    EXPECT_EQ(remove_simulated_qvs(0x1A2B), 0u);
    EXPECT_FALSE(listed(0x1A2B));
    EXPECT_TRUE(listed(0x000C));
    remove_all_simulated_qvs();
    EXPECT_FALSE(listed(0x000C));
}

TEST(QvsSimRegistry, RefusedConfigurationLeavesNoBoxOfThatSerial) {
    create_simulated_qvs(0x0042);
    ASSERT_TRUE(listed(0x0042));
    // Type 9 does not fit its field. A refused creation is not without effect: the earlier box of
    // the same serial is gone afterwards.
    EXPECT_THROW(create_simulated_qvs(0x0042, 256, {0x901}), sdk_error);
    EXPECT_FALSE(listed(0x0042));
}

}  // namespace
}  // namespace kvn
