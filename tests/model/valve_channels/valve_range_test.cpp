// The exported valve range helpers, kept as clients know them.
#include "model/valve_channels/valve_range.h"

#include <gtest/gtest.h>

#include "support/outcome.h"

namespace kvn {
namespace {

TEST(ValveRangeTest, HighestPositionByTypeAndSubType) {
    struct Case {
        int type;
        uint8_t sub_type;
        int highest;
    };
    // The sub-type rule applies to type 3 as well.
    const Case cases[] = {
        {1, 1, 9}, {1, 2, 5}, {1, 3, 1}, {1, 7, 1}, {1, 0, 1}, {3, 1, 9},  {3, 2, 5},
        {3, 3, 1}, {2, 1, 1}, {4, 2, 1}, {8, 1, 1}, {5, 1, 1}, {-1, 2, 1},
    };
    for (const Case& c : cases) {
        // The cast of sub_type to int makes a failure print it as a number; a uint8_t would be
        // streamed as a character.
        EXPECT_EQ(Get_valve_Range(static_cast<kvn_VALVE_TYPE>(c.type), c.sub_type), c.highest)
            << c.type << "/" << int{c.sub_type};
    }
    // None throws even with sub-type 1, which gives the widest range, 9, for types 1 and 3.
    EXPECT_EQ(test::outcome_of([] { Get_valve_Range(kvn_VALVE_TYPE::None, 1); }),
              test::message(kvn_ERROR_CODE::No_module_at_index, "Valve not found"));
}

// Sub-types outside 1 to 3 give None. The 257 row checks that the whole int counts: cut to eight
// bits it would be 1 and come back as Rotary.
TEST(ValveRangeTest, TypeOfARotarySubType) {
    const std::pair<int, kvn_VALVE_TYPE> cases[] = {
        {1, kvn_VALVE_TYPE::Rotary}, {2, kvn_VALVE_TYPE::Rotary}, {3, kvn_VALVE_TYPE::Rotary2},
        {0, kvn_VALVE_TYPE::None},   {4, kvn_VALVE_TYPE::None},   {-1, kvn_VALVE_TYPE::None},
        {257, kvn_VALVE_TYPE::None},
    };
    for (const auto& [sub_type, type] : cases) {
        EXPECT_EQ(get_rot_valve_type(sub_type), type) << sub_type;
    }
}

}  // namespace
}  // namespace kvn
