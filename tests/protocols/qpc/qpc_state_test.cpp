/*
 * Feeds a QpcState encoded controller reports and checks the query each one brings back, whether
 * the state counts as complete, and what it stored. on_report takes one report and returns the
 * next query, or nullopt when nothing more is to be asked; next_query gives the same answer
 * without a report. Channels are addressed by slot, where module m holds slots 2m (channel A) and
 * 2m+1 (channel B), and on a four-channel controller small numbers are translated to slots first.
 * Each test builds its own state, so order matters only within a test.
 */
#include "protocols/qpc/qpc_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "foundation/errors.h"
#include "protocols/qpc/qpc_frames.h"

namespace kvn {
namespace {

using qpc::ReportKind;
using qpc::Word;

Bytes report(ReportKind kind, uint8_t module, uint16_t a = 0, uint16_t b = 0, uint8_t flags = 2) {
    qpc::Report r;
    r.kind = static_cast<uint8_t>(kind);
    r.module = module;
    r.flags = flags;
    r.value_a = a;
    r.value_b = b;
    return qpc::encode_report(r);
}

// Feeds range, zero and full scale of a module, as the controller answers.
void complete_words(QpcState& s, uint8_t module, uint16_t range = 0x200F) {
    // One report carries the word for both channels of the module. No measurement is fed here, so
    // a module filled by this helper alone does not yet make the state ready.
    s.on_report(report(ReportKind::Range, module, range, range));
    s.on_report(report(ReportKind::Zero, module, 400, 400));
    s.on_report(report(ReportKind::FullScale, module, 3800, 3800));
}

// One state runs through all the steps, so each expected query depends on every report before it.
// Module 1 is measured in step 0, before the identification, and that measurement still counts at
// the end: only module 3 has to be measured later.
TEST(QpcState, AsksIdentificationFirstThenEachModuleWordsInOrder) {
    QpcState s = QpcState::regular(0x1234);
    // query is what on_report returns for the report; ready is all_data_received(true) just after
    // it.
    struct Step {
        Bytes report;
        std::optional<Bytes> query;
        bool ready;
    };
    const std::vector<Step> steps = {
        // Measurements arrive unasked; the first thing asked is who it is.
        {report(ReportKind::Measurement, 1, 400, 400), qpc::identification_query(), false},
        {report(ReportKind::Identification, 0, 13, 0x1234), qpc::word_query(0, Word::Range), false},
        {report(ReportKind::ModuleAbsent, 0), qpc::word_query(1, Word::Range), false},
        {report(ReportKind::Range, 1, 0x200F, 0x100A), qpc::word_query(1, Word::Zero), false},
        {report(ReportKind::Zero, 1, 400, 400), qpc::word_query(1, Word::FullScale), false},
        {report(ReportKind::FullScale, 1, 3800, 3800), qpc::word_query(2, Word::Range), false},
        {report(ReportKind::ModuleAbsent, 2), qpc::word_query(3, Word::Range), false},
        {report(ReportKind::Range, 3, 0x2005, 0x0000), qpc::word_query(3, Word::Zero), false},
        {report(ReportKind::Zero, 3, 400, 400), qpc::word_query(3, Word::FullScale), false},
        // Every word asked; module 3 still lacks a measurement.
        {report(ReportKind::FullScale, 3, 3800, 3800), std::nullopt, false},
        {report(ReportKind::Measurement, 3, 410, 0), std::nullopt, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(s.on_report(steps[i].report), steps[i].query) << "step " << i;
        EXPECT_EQ(s.all_data_received(true), steps[i].ready) << "step " << i;
    }
    // The identification carries the version in its first value and the serial in its second.
    EXPECT_EQ(s.serial(), 0x1234);
    EXPECT_EQ(s.version(), 13);
    // Modules 0 and 2 were reported absent while 1 and 3 answered, which is the four-channel
    // layout.
    EXPECT_TRUE(s.is_4c_version());
}

// The argument of all_data_received tells whether missing zero words count as missing data: true
// demands them, false does without.
TEST(QpcState, ChannelAIsAskedBeforeChannelBAndZeroIsNotNeededForCommands) {
    QpcState s = QpcState::regular(1);
    s.on_report(report(ReportKind::Identification, 0, 13, 1));
    for (uint8_t m = 0; m < 4; ++m) {
        complete_words(s, m);
        s.on_report(report(ReportKind::Measurement, m, 400, 400));
    }
    ASSERT_TRUE(s.all_data_received(true));
    // Slot 1 is channel B of module 0 (1 / 2 = 0, remainder 1). channel() returns the stored entry
    // itself, so the reset changes the state.
    s.channel(1).zero.reset();
    EXPECT_EQ(s.next_query(), qpc::word_query(0, Word::Zero));
    EXPECT_FALSE(s.all_data_received(true));
    EXPECT_TRUE(s.all_data_received(false));
    // Slot 6 is channel A of module 3. The zero of module 0 is still missing, so the query stays
    // there, but a missing full scale is not excused even when zeros are.
    s.channel(6).full_scale.reset();
    EXPECT_EQ(s.next_query(), qpc::word_query(0, Word::Zero)) << "earlier module first";
    EXPECT_FALSE(s.all_data_received(false));
}

// An ignored report updates the flags and nothing else, and brings no query although the state is
// still unidentified.
TEST(QpcState, FlagsAreTakenBeforeTheIgnoreBitAndShortReportsChangeNothing) {
    QpcState s = QpcState::regular(1);
    qpc::Report ignored;
    ignored.kind = static_cast<uint8_t>(ReportKind::Identification);
    ignored.ignore = true;
    ignored.flags = 0x0C;
    ignored.value_b = 0x5555;
    EXPECT_EQ(s.on_report(qpc::encode_report(ignored)), std::nullopt);
    EXPECT_EQ(s.flags(), 0x0C);
    EXPECT_FALSE(s.identified());
    EXPECT_EQ(s.serial(), 1);

    Bytes identification = report(ReportKind::Identification, 0, 13, 2, 0x02);
    // One byte short of a full report. Its flags are 0x02, so finding 0x0C afterwards shows that
    // not even the flags were read from it.
    identification.pop_back();
    EXPECT_EQ(s.on_report(identification), std::nullopt);
    EXPECT_EQ(s.flags(), 0x0C);
    EXPECT_FALSE(s.identified());
}

TEST(QpcState, DataForAnAbsentModuleBringsItBackEmpty) {
    QpcState s = QpcState::regular(1);
    s.on_report(report(ReportKind::Identification, 0, 13, 1));
    for (uint8_t m = 0; m < 4; ++m) {
        s.on_report(report(ReportKind::ModuleAbsent, m));
    }
    // Four absent modules leave nothing to ask, so the state is complete without a single word.
    EXPECT_TRUE(s.all_data_received(true));
    // The measurement is kept, but the words start over from the range, as for a module never seen
    // before.
    EXPECT_EQ(s.on_report(report(ReportKind::Measurement, 2, 400, 401)),
              qpc::word_query(2, Word::Range));
    ASSERT_TRUE(s.module(2).has_value());
    EXPECT_EQ(s.module(2)->channel_b.measured, 401);
    EXPECT_FALSE(s.module(2)->channel_a.range.has_value());
    EXPECT_FALSE(s.all_data_received(false));
}

TEST(QpcState, MeasurementStoresTheStatusWordOnBothChannels) {
    QpcState s = QpcState::regular(1);
    qpc::Report r;
    r.kind = static_cast<uint8_t>(ReportKind::Measurement);
    r.module = 1;
    r.status = 0xBEEF;
    r.value_a = 1;
    r.value_b = 2;
    // The measurement is stored although no identification has come yet.
    s.on_report(qpc::encode_report(r));
    EXPECT_EQ(s.module(1)->channel_a.status, 0xBEEF);
    EXPECT_EQ(s.module(1)->channel_b.status, 0xBEEF);
    EXPECT_EQ(s.module(1)->channel_a.measured, 1);
    EXPECT_EQ(s.module(1)->channel_b.measured, 2);
}

// A probe starts without a serial and takes it from the identification. That one report completes
// it, where a regular state would go on to the range of module 0.
TEST(QpcState, ProbeAsksOnlyForTheIdentification) {
    QpcState s = QpcState::probe();
    EXPECT_FALSE(s.all_data_received(true));
    EXPECT_EQ(s.on_report(report(ReportKind::Measurement, 0, 400, 400)),
              qpc::identification_query());
    EXPECT_EQ(s.on_report(report(ReportKind::Identification, 0, 13, 0x0ABC)), std::nullopt);
    EXPECT_TRUE(s.all_data_received(true));
    EXPECT_EQ(s.serial(), 0x0ABC);
}

TEST(QpcState, InvalidationForgetsTheWordsButNotTheIdentification) {
    QpcState s = QpcState::regular(1);
    s.on_report(report(ReportKind::Identification, 0, 13, 0x0777));
    s.on_report(report(ReportKind::ModuleAbsent, 0));
    complete_words(s, 1);
    s.invalidate();
    EXPECT_TRUE(s.identified());
    EXPECT_EQ(s.serial(), 0x0777);
    EXPECT_FALSE(s.is_4c_version());
    // Module 0 had been reported absent; it is asked again, so invalidate() drops absences
    // together with the words.
    EXPECT_EQ(s.next_query(), qpc::word_query(0, Word::Range));
    EXPECT_FALSE(s.all_data_received(false));
}

// Builds a state from one range word per slot; a module whose two words are
// 0 is reported absent, as the controller does.
QpcState layout(const std::vector<uint16_t>& ranges) {
    QpcState s = QpcState::regular(1);
    s.on_report(report(ReportKind::Identification, 0, 13, 1));
    for (uint8_t m = 0; m < 4; ++m) {
        // Slots past the end of the list count as 0. With {0, 0, 0, R, 0, 0, R}, module 3 takes a
        // = ranges[6] = R and b = 0, since index 7 does not exist.
        const uint16_t a = 2u * m < ranges.size() ? ranges[2u * m] : 0;
        const uint16_t b = 2u * m + 1 < ranges.size() ? ranges[2u * m + 1] : 0;
        // One zero word is not enough for absence: the module is then reported with its range, and
        // the zero side is simply no channel.
        if (a == 0 && b == 0) {
            s.on_report(report(ReportKind::ModuleAbsent, m));
        } else {
            s.on_report(report(ReportKind::Range, m, a, b));
        }
    }
    return s;
}

// channel_numbers() must list exactly the numbers channel() accepts, and each must reach the
// expected slot. For {0, 0, 0, R, 0, 0, R} the used slots are 3 and 6; four-channel numbers 0-3
// stand for slots 2, 3, 6 and 7, so the list is 1 and 2.
TEST(QpcState, ChannelNumbersAgreeWithTheSlotTranslation) {
    struct LayoutCase {
        std::vector<uint16_t> ranges;
        std::vector<uint8_t> numbers;
        std::vector<uint8_t> slots;  // slot of each number
    };
    constexpr uint16_t R = 0x200F;
    const std::vector<LayoutCase> cases = {
        {{R, R}, {0, 1}, {0, 1}},
        {{R, R, R, R, R, R, R, R}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
        // A gap keeps every channel, each under the number that reaches it.
        {{R, R, 0, 0, R, R}, {0, 1, 4, 5}, {0, 1, 4, 5}},
        {{R, 0, 0, R}, {0, 3}, {0, 3}},
        // Four-channel controller: modules 1 and 3.
        {{0, 0, R, R, 0, 0, R, R}, {0, 1, 2, 3}, {2, 3, 6, 7}},
        {{0, 0, 0, R, 0, 0, R}, {1, 2}, {3, 6}},
        // A range word without a unit is no channel.
        {{R, 0x0FFF}, {0}, {0}},
        {{}, {}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QpcState s = layout(cases[i].ranges);
        EXPECT_EQ(s.channel_numbers(), cases[i].numbers) << "layout " << i;
        for (std::size_t k = 0; k < cases[i].numbers.size(); ++k) {
            // 0xFF is no slot, so a call that left the output untouched would fail the comparison.
            uint8_t slot = 0xFF;
            EXPECT_NO_THROW(s.channel(cases[i].numbers[k], &slot)) << "layout " << i;
            EXPECT_EQ(slot, cases[i].slots[k]) << "layout " << i;
        }
        // The counter is wider than eight bits because a uint8_t would wrap before reaching 256
        // and the loop would not end.
        for (unsigned n = 0; n < 256; ++n) {
            const auto number = static_cast<uint8_t>(n);
            const bool listed = std::find(cases[i].numbers.begin(), cases[i].numbers.end(),
                                          number) != cases[i].numbers.end();
            if (!listed) {
                EXPECT_THROW(s.channel(number), missing_channel_error) << "layout " << i << " " << n;
            }
        }
    }
}

TEST(QpcState, NumbersAboveSevenNeverWrapOntoASlot) {
    QpcState s = layout({0, 0, 0x200F, 0x200F});
    ASSERT_TRUE(s.is_4c_version());
    EXPECT_EQ(s.translate_channel_if_4c(0), 2);
    // The translation is pure arithmetic: number 2 becomes slot 6 although module 3 is absent in
    // this layout.
    EXPECT_EQ(s.translate_channel_if_4c(2), 6);
    // 254 + 4 would be 2 in eight bits.
    EXPECT_EQ(s.translate_channel_if_4c(254), 254);
    // Slot 2 exists here, so a wrapped 254 would quietly address a real channel instead of
    // throwing.
    EXPECT_THROW(s.channel(254), missing_channel_error);
}

}  // namespace
}  // namespace kvn
