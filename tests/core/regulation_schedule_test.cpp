/*
 * Checks how long the regulation loop sleeps after a pass, given the time the pass took.
 */
#include "core/regulation_schedule.h"

#include <gtest/gtest.h>

namespace kvn {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(RegulationScheduleTest, PauseIsTheRestOfThePeriodOrTenMillisecondsAfterAnOverrun) {
    struct Case {
        long long elapsed_us;
        long long sleep_ms;
    };
    // Elapsed time is cut to whole milliseconds before it is taken from 100: 30500 us counts as
    // 30, leaving 70.
    const Case cases[] = {
        {0, 100},    {999, 100},  {1000, 99},  {30500, 70}, {89999, 11},
        {90000, 10}, {90999, 10}, {91000, 10}, {95000, 10}, {2000000, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(regulation_sleep(microseconds(c.elapsed_us)), milliseconds(c.sleep_ms))
            << c.elapsed_us << " us";
    }
}

}  // namespace
}  // namespace kvn
