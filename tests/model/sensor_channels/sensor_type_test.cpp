/*
 * Checks the lookups that flow channels rest on: from an article code to a sensor type, from a
 * type and calibration table to a full scale, and from a type to the number of tables that a board
 * or a chain can switch to. Each test walks a table of cases and shares no state with the others.
 * The results build on each other in use: the code fixes the type, and the type then decides both
 * the range and the tables on offer.
 */
#include "model/sensor_channels/sensor_type.h"

#include <gtest/gtest.h>

#include <string>

namespace kvn {
namespace {

using T = kvn_SENSOR_TYPE;

// A code is found anywhere in the text, so "xxLG16-0025Dyy" still gives Flow_XS. The search has to
// be for the complete code: "KVN_SNB_XXL_01" ends like the XL code but does not contain it, and
// gives None.
TEST(FlowSensorTypeTest, ArticleCodesNameTheirModels) {
    // Built by count, because a literal would end at its first zero byte. With the 17 characters
    // before it, this makes the 32-byte name a board sends.
    const std::string zeros(15, '\0');
    struct Case {
        std::string code;
        T type;
    };
    const Case cases[] = {
        {"", T::None},
        {"xxLG16-0025Dyy", T::Flow_XS},
        {"LG16-0025-D", T::Flow_XS},
        {"KVN_SNB_XS_01    " + zeros, T::Flow_XS},
        {"LG16-0150-D", T::Flow_S},
        {"LG16-0150D", T::Flow_S},
        {"KVN_SNB_S_01", T::Flow_S},
        {"KVN_SNB_S_IPA_01", T::Flow_S_IPA},  // does not contain "KVN_SNB_S_01"
        {"LG16-0430D", T::Flow_M_IPA},
        {"LG16-0430-D", T::Flow_M_IPA},
        {"LG16-0430-S", T::Flow_M},
        {"LG16-0430-S ", T::None},  // the one code that must be the whole text
        {" LG16-0430-S", T::None},
        {"LG16-0480-D", T::Flow_M},
        {"LG16-0480D", T::Flow_M},
        {"SLI-0430", T::Flow_M},
        {"KVN_SNB_M_IPA_01", T::Flow_M_IPA},
        {"KVN_SNB_M _01    " + zeros, T::Flow_M},
        {"KVN_SNB_M_01", T::Flow_M},
        {"LG16-1000D", T::Flow_L_IPA},
        {"LG16-1000-D", T::Flow_L_IPA},
        {"LG16-1000S", T::Flow_L},
        {"KVN_SNB_L_IPA_01", T::Flow_L_IPA},
        {"KVN_SNB_L_01", T::Flow_L},
        {"LG16-2000-D", T::Flow_XL},
        {"LG16-2000D", T::Flow_XL},
        {"KVN_SNB_XL_01", T::Flow_XL},
        {"KVN_SNB_M+_IPA_1", T::Flow_M_plus_IPA},
        {"KVN_SNB_L+_IPA_1", T::Flow_L_plus_IPA},
        {"KVN_QLY_L_01", T::Airflow_QLY},
        {"KVN_OQKT_L_01", T::Airflow_QKT},
        {"LG16-2000D KVN_SNB_XS_01", T::Flow_XS},  // the earlier step wins
        {"KVN_SNB_XXL_01", T::None},
        // Padding before the code: zero bytes do not end the text.
        {std::string(3, '\0') + "KVN_SNB_L_01", T::Flow_L},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get_flow_sensor_Type(c.code), c.type) << c.code;
    }
}

// Table numbers start at 1. Flow_M_IPA has its own value at table 5 (200) but none at 6, so 6
// gives the 120 of table 1, as 0 does. A type without any table gives 9999, even a value outside
// the enumeration such as -7.
TEST(FlowSensorTypeTest, FullScaleByTableFallsBackToTheFirstThenTo9999) {
    struct Case {
        T type;
        int k;
        double full_scale;
    };
    const Case cases[] = {
        {T::Flow_XS, 1, 1.65},
        {T::Flow_S, 1, 8.0},
        {T::Flow_S_IPA, 2, 100.0},
        {T::Flow_S_IPA, 3, 8.0},
        {T::Flow_M, 1, 120.0},
        {T::Flow_M_IPA, 0, 120.0},
        {T::Flow_M_IPA, 2, 600.0},
        {T::Flow_M_IPA, 3, 200.0},
        {T::Flow_M_IPA, 5, 200.0},
        {T::Flow_M_IPA, 6, 120.0},
        {T::Flow_L, 1, 1100.0},
        {T::Flow_L_IPA, 2, 11000.0},
        {T::Flow_L_IPA, 3, 1100.0},
        {T::Flow_XL, 1, 5500.0},
        {T::Flow_M_plus_IPA, 4, 2000.0},
        {T::Flow_L_plus_IPA, 5, 40000.0},
        {T::None, 1, 9999.0},
        {T::Pressure_5psi, 1, 9999.0},
        {T::Airflow_QLY, 1, 9999.0},
        {static_cast<T>(-7), 1, 9999.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(get_full_scale(c.type, c.k), c.full_scale)
            << static_cast<int>(c.type) << " at " << c.k;
    }
}

// The count is also the highest table number accepted: with 2 for the board and 5 for the chain,
// table 3 of a Flow_M_IPA is refused by the board but taken by the chain. Zero means there is
// nothing to switch to.
TEST(FlowSensorTypeTest, TablesThatBoardAndChainCanSwitchTo) {
    struct Case {
        T type;
        int board;
        int chain;
    };
    const Case cases[] = {
        {T::Flow_XS, 1, 1},         {T::Flow_S, 1, 1},      {T::Flow_M, 1, 1},
        {T::Flow_L, 1, 1},          {T::Flow_XL, 1, 1},     {T::Flow_S_IPA, 2, 2},
        {T::Flow_L_IPA, 2, 2},      {T::Flow_M_IPA, 2, 5},  {T::Flow_M_plus_IPA, 2, 5},
        {T::Flow_L_plus_IPA, 2, 5}, {T::None, 0, 0},        {T::Pressure_15psi, 0, 0},
        {T::Airflow_QLY, 0, 0},     {T::Airflow_QKT, 0, 0},
    };
    for (const Case& c : cases) {
        // The cast makes a failure print the type as a number, which identifies the row.
        EXPECT_EQ(board_table_count(c.type), c.board) << static_cast<int>(c.type);
        EXPECT_EQ(chain_table_count(c.type), c.chain) << static_cast<int>(c.type);
    }
}

}  // namespace
}  // namespace kvn
