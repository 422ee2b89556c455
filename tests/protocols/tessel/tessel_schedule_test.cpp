// Which frame follows which report: head-unit and module queries with their
// tries, valve commands and their spacing, periodic refreshes, and readiness.
#include "protocols/tessel/tessel_schedule.h"

#include <gtest/gtest.h>

#include <optional>

#include "tessel_test_reports.h"

namespace kvn::tessel {
namespace {

namespace t = kvn::test::tessel;
using std::chrono::milliseconds;

const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1);

std::vector<uint8_t> sub_of(const std::optional<Bytes>& frame) {
    if (!frame) {
        return {};
    }
    EXPECT_EQ(frame->size(), 64u);
    EXPECT_TRUE(std::all_of(frame->begin() + 8, frame->end(), [](uint8_t b) { return b == 0; }))
        << "one sub-command per frame";
    return {frame->begin(), frame->begin() + 8};
}

const std::vector<uint8_t> kHeadQuery = {0xA0, 0, 0, 0, 0, 0, 0, 0};
std::vector<uint8_t> info_query(uint8_t slot) {
    return {0xA0, uint8_t(slot + 1), 0, 0, 0, 0, 0, 0};
}

class ScheduleTest : public testing::Test {
protected:
    // Decodes a report at time now and returns the frame that follows it.
    std::vector<uint8_t> after(const Bytes& report, Clock::time_point now = kT0) {
        EXPECT_TRUE(chain.decode(report, now));
        return sub_of(next_frame(chain, now));
    }

    TesselChain chain{false};
};

TEST_F(ScheduleTest, HeadUnitFirstThenModulesLowestSlotFirst) {
    std::array<t::Slot, 10> slots{};
    slots[2].type = 1;
    slots[6].type = 4;
    const Bytes status = t::status(0, 0x80, slots);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(after(status), kHeadQuery);  // no limit until the head unit answers
    }
    EXPECT_EQ(after(t::head_info(264, 1)), info_query(2));
    EXPECT_EQ(after(status), info_query(2));
    EXPECT_EQ(after(t::flowvx_info(2, {})), info_query(6));
    EXPECT_EQ(after(t::switchvx_info(6, {{{1, 0}}})), std::vector<uint8_t>{});
}

TEST_F(ScheduleTest, SilentModuleIsGivenUpAfterTwentyTriesCountingReadiness) {
    std::array<t::Slot, 10> slots{};
    slots[3].type = 3;
    const Bytes status = t::status(0, 0x80, slots);
    after(t::head_info(264, 1));
    int queries = 0;
    int evaluations = 0;
    while (evaluations < 100) {
        ++evaluations;
        if (after(status) == info_query(3)) {
            ++queries;
        }
        if (is_ready(chain)) {
            break;
        }
    }
    // Each report and each readiness test took one try.
    EXPECT_EQ(queries, 10);
    EXPECT_EQ(chain.modules[3].retries, kMaxModuleQueries);
    EXPECT_TRUE(is_ready(chain));

    // A slot cleared by a type-0 report is asked for again from 0 tries.
    after(t::status(0, 0x80, {}));
    EXPECT_EQ(after(status), info_query(3));
    EXPECT_EQ(chain.modules[3].retries, 1);
}

TEST_F(ScheduleTest, ReadinessNeedsHeadUnitAndEveryModuleStatus) {
    EXPECT_FALSE(is_ready(chain));
    after(t::head_info(264, 1));
    EXPECT_TRUE(is_ready(chain));  // an empty chain
    after(t::flowvx_info(0, {}));
    EXPECT_FALSE(is_ready(chain));  // configured, but no status yet
    after(t::status_one(0, 1, {0x81, 0, 0, 0, 0}));
    EXPECT_TRUE(is_ready(chain));
    after(t::module_info(1, 3, 257, 2));
    EXPECT_FALSE(is_ready(chain));
    std::array<t::Slot, 10> slots{};
    slots[0] = {1, {0x81, 0, 0, 0, 0}};
    slots[1] = {3, {0x01, 0, 0, 0, 0}};
    after(t::status(0, 0x80, slots));
    EXPECT_TRUE(is_ready(chain));
}

TEST_F(ScheduleTest, ReadinessWaitsForAnAirFlowSensorsValuesOnce) {
    after(t::head_info(264, 1));
    t::FlowVxConfig multiplexed;
    multiplexed.article = "KVN_QLY_L_01";
    multiplexed.airflow_range = 12000.0f;
    t::FlowVxConfig intermediate = multiplexed;
    intermediate.version = 516;  // reports no multiplexed values
    after(t::flowvx_info(0, multiplexed));
    after(t::flowvx_info(1, intermediate));
    const auto report = [](uint8_t counter, const std::array<uint8_t, 10>& cycle) {
        std::array<t::Slot, 10> slots{};
        slots[0] = {1, t::airflow_slot(cycle, counter % 5)};
        slots[1] = {1, {0x81, 0x20, 0, 0, 0}};
        return t::status(counter, 0x80, slots);
    };
    const auto good = t::airflow_cycle(250.5f, -300, 240, 0);
    auto bad_sum = good;
    bad_sum[9] = static_cast<uint8_t>(bad_sum[9] + 1);
    // Every record has its status, but the values have not come yet.
    for (uint8_t counter = 0; counter < 5; ++counter) {
        after(report(counter, bad_sum));
        EXPECT_FALSE(is_ready(chain)) << int(counter);
    }
    for (uint8_t counter = 5; counter < 10; ++counter) {
        after(report(counter, good));
        EXPECT_EQ(is_ready(chain), counter == 9) << int(counter);
    }
    EXPECT_EQ(chain.flowvx[0]->airflow, 250.5f);
    // They have arrived once: a later broken cycle changes nothing.
    after(report(10, bad_sum));
    EXPECT_TRUE(is_ready(chain));
}

class ValveCommands : public ScheduleTest {
protected:
    void SetUp() override {
        after(t::head_info(264, 1));
        // Two valve modules with a rotary valve 0 and a two-position valve 1.
        for (uint8_t m : {4, 5}) {
            after(t::switchvx_info(m, {{{0x01, 0}, {0x0B, 0}}}), kT0 - milliseconds(100));
        }
        std::array<t::Slot, 10> slots{};
        slots[4] = {4, {0x01, 0x01, 0x08, 0, 0}};
        slots[5] = slots[4];
        status = t::status(0, 0x80, slots);
        after(status, kT0);
        // Past the refresh window, so that refreshes stay out of the way.
        chain.refresh_window_start = kT0 + std::chrono::hours(1);
    }

    void pend(uint8_t m, uint8_t valve, uint8_t two_way, uint8_t position, uint8_t direction) {
        chain.swvx[m]->pending[valve] = SwitchVxCommand{two_way, position, direction};
    }

    Bytes status;
};

TEST_F(ValveCommands, OneCommandPerModuleEverySixtyMilliseconds) {
    pend(4, 0, 0, 7, 1);
    pend(4, 1, 1, 1, 0);
    pend(5, 0, 0, 3, 0);
    EXPECT_EQ(after(status, kT0), (std::vector<uint8_t>{0x80, 0x04, 5, 0, 7, 1, 0, 0}));
    // Module 4 must wait; module 5 may go in between.
    EXPECT_EQ(after(status, kT0 + milliseconds(5)),
              (std::vector<uint8_t>{0x80, 0x04, 6, 0, 3, 0, 0, 0}));
    EXPECT_EQ(after(status, kT0 + milliseconds(59)), std::vector<uint8_t>{});
    EXPECT_EQ(after(status, kT0 + milliseconds(60)),
              (std::vector<uint8_t>{0x81, 0x04, 5, 1, 1, 0, 0, 0}));
    EXPECT_EQ(after(status, kT0 + milliseconds(200)), std::vector<uint8_t>{});
}

TEST_F(ValveCommands, ModuleInfoHoldsCommandsBackForSixtyMilliseconds) {
    after(t::switchvx_info(4, {{{0x01, 0}, {0x0B, 0}}}), kT0);  // last_command = kT0
    pend(4, 0, 0, 2, 0);
    EXPECT_EQ(after(status, kT0 + milliseconds(30)), std::vector<uint8_t>{});
    EXPECT_EQ(after(status, kT0 + milliseconds(60))[0], 0x80);
}

class Refreshes : public ScheduleTest {
protected:
    void SetUp() override {
        after(t::head_info(264, 1), kT0);
        after(t::flowvx_info(0, {}), kT0);
        after(t::flowvx_info(1, {}), kT0);
        std::array<t::Slot, 10> slots{};
        slots[0] = {1, {0x81, 0, 0, 0, 0}};
        slots[1] = slots[0];
        status = t::status(0, 0x80, slots);
        chain.flowvx[0]->refreshed_at = kT0;
        chain.flowvx[1]->refreshed_at = kT0;
        chain.refresh_window_start = kT0;
        chain.last_refresh = kT0;
    }
    Bytes status;
};

TEST_F(Refreshes, EachPressureModuleEveryTwoSecondsAtMostOnePer100Ms) {
    // Reports every 5 ms for 4.5 s: record when each refresh query goes out.
    std::vector<std::pair<int, uint8_t>> sent;  // (ms, slot)
    int silent_reports = 0;
    for (int ms = 5; ms <= 4500; ms += 5) {
        const auto sub = after(status, kT0 + milliseconds(ms));
        if (sub.empty()) {
            ++silent_reports;
        } else {
            ASSERT_EQ(sub[0], 0xA0);
            sent.emplace_back(ms, sub[1] - 1);
        }
    }
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].second, 0);
    EXPECT_EQ(sent[1].second, 1);
    EXPECT_GT(sent[0].first, 2000);
    EXPECT_GT(sent[1].first - sent[0].first, 100);
    EXPECT_GT(sent[2].first - sent[0].first, 2000);
    EXPECT_EQ(silent_reports, 900 - 4);
}

TEST_F(Refreshes, WindowResetSendsNothingOnceEvery200Ms) {
    chain.flowvx[0]->refresh_requested = true;
    // The window has run out: this report only restarts it.
    EXPECT_EQ(after(status, kT0 + milliseconds(201)), std::vector<uint8_t>{});
    EXPECT_EQ(after(status, kT0 + milliseconds(202)), info_query(0));
    // A requested refresh repeats every 100 ms until the module info arrives.
    EXPECT_EQ(after(status, kT0 + milliseconds(250)), std::vector<uint8_t>{});
    EXPECT_EQ(after(status, kT0 + milliseconds(303)), info_query(0));
    after(t::flowvx_info(0, {}), kT0 + milliseconds(304));
    EXPECT_FALSE(chain.flowvx[0]->refresh_requested);
}

TEST_F(Refreshes, ValveModuleQueryFlagAsksUntilItsInfoArrives) {
    after(t::switchvx_info(7, {{{0x01, 0}}}), kT0);
    std::array<t::Slot, 10> slots{};
    slots[0] = {1, {0x81, 0, 0, 0, 0}};
    slots[1] = slots[0];
    slots[7] = {4, {0x01, 0x01, 0, 0, 0}};
    status = t::status(0, 0x80, slots);
    chain.swvx[7]->query = true;
    EXPECT_EQ(after(status, kT0 + milliseconds(10)), info_query(7));
    EXPECT_EQ(after(status, kT0 + milliseconds(15)), info_query(7));
    after(t::switchvx_info(7, {{{0x01, 0}}}), kT0 + milliseconds(20));
    EXPECT_EQ(after(status, kT0 + milliseconds(25)), std::vector<uint8_t>{});
}

}  // namespace
}  // namespace kvn::tessel
