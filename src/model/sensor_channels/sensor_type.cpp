/*
 * Turns an article code into a sensor model, and a model into its full scale and selectable table
 * counts, by linear search through constant tables. Nothing here is modified after start-up, so
 * the functions need no lock. The two air-flow models have a code but no scale or count row, so
 * they yield 9999.0 and 0.
 */
#include "model/sensor_channels/sensor_type.h"

#include <array>
#include <cstddef>

namespace kvn {
namespace {

using T = kvn_SENSOR_TYPE;

struct CodeRow {
    const char* text;
    T type;
};

// Searched in this order; the first code found wins.
constexpr CodeRow kCodesBeforeExact[] = {
    {"LG16-0025-D", T::Flow_XS},   {"KVN_SNB_XS_01", T::Flow_XS},
    {"LG16-0150-D", T::Flow_S},    {"LG16-0150D", T::Flow_S},
    {"KVN_SNB_S_01", T::Flow_S},   {"KVN_SNB_S_IPA_01", T::Flow_S_IPA},
    {"LG16-0430D", T::Flow_M_IPA}, {"LG16-0430-D", T::Flow_M_IPA},
};
// Matches only as the whole text.
constexpr CodeRow kExactCode = {"LG16-0430-S", T::Flow_M};
// No code in the tables contains another, so the search order matters only for a text that holds
// two codes.
constexpr CodeRow kCodesAfterExact[] = {
    {"LG16-0480-D", T::Flow_M},
    {"LG16-0480D", T::Flow_M},
    {"SLI-0430", T::Flow_M},
    {"KVN_SNB_M_IPA_01", T::Flow_M_IPA},
    {"KVN_SNB_M _01", T::Flow_M},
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
};

// On a miss, type is left untouched; the caller relies on this to keep its None.
template <std::size_t N>
bool find_code(const std::string& text, const CodeRow (&rows)[N], T& type) {
    for (const CodeRow& row : rows) {
        if (text.find(row.text) != std::string::npos) {
            type = row.type;
            return true;
        }
    }
    return false;
}

constexpr std::size_t kTables = 5;
// Entries left out of an initialiser become 0: {8.0, 100.0} is stored as 8, 100, 0, 0, 0.
struct ScaleRow {
    T type;
    std::array<double, kTables> full_scale;  // 0: no entry for that table
};
// The first entry of each row must be nonzero, because the fallback returns it without a test.
constexpr ScaleRow kFullScales[] = {
    {T::Flow_XS, {1.65}},
    {T::Flow_S, {8.0}},
    {T::Flow_S_IPA, {8.0, 100.0}},
    {T::Flow_M, {120.0}},
    {T::Flow_M_IPA, {120.0, 600.0, 200.0, 200.0, 200.0}},
    {T::Flow_L, {1100.0}},
    {T::Flow_L_IPA, {1100.0, 11000.0}},
    {T::Flow_XL, {5500.0}},
    {T::Flow_M_plus_IPA, {2000.0, 2000.0, 2000.0, 2000.0, 2000.0}},
    {T::Flow_L_plus_IPA, {40000.0, 40000.0, 40000.0, 40000.0, 40000.0}},
};
constexpr double kNoFullScale = 9999.0;

struct TableRow {
    T type;
    int board;
    int chain;
};
// The limit depends on the instrument: Flow_M_IPA may go up to table 2 on a board but up to 5 on
// the chain.
constexpr TableRow kTableCounts[] = {
    {T::Flow_XS, 1, 1},         {T::Flow_S, 1, 1},     {T::Flow_M, 1, 1},
    {T::Flow_L, 1, 1},          {T::Flow_XL, 1, 1},    {T::Flow_S_IPA, 2, 2},
    {T::Flow_L_IPA, 2, 2},      {T::Flow_M_IPA, 2, 5}, {T::Flow_M_plus_IPA, 2, 5},
    {T::Flow_L_plus_IPA, 2, 5},
};

const TableRow* table_row(T type) {
    for (const TableRow& row : kTableCounts) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

kvn_SENSOR_TYPE Get_flow_sensor_Type(const std::string& article_code) {
    // Tested ahead of both tables, so it wins over any other code in the same text.
    if (article_code.find("LG16-0025D") != std::string::npos) {
        return T::Flow_XS;
    }
    if (article_code.empty()) {
        return T::None;
    }
    T type = T::None;
    if (find_code(article_code, kCodesBeforeExact, type)) {
        return type;
    }
    // Padding defeats this comparison: "LG16-0430-S" plus a trailing space matches no later code
    // either and ends as None.
    if (article_code == kExactCode.text) {
        return kExactCode.type;
    }
    find_code(article_code, kCodesAfterExact, type);
    return type;
}

double get_full_scale(kvn_SENSOR_TYPE type, int k) {
    for (const ScaleRow& row : kFullScales) {
        if (row.type != type) {
            continue;
        }
        // The bounds test must come before the index. For Flow_S_IPA, k = 2 gives 100, while k = 3
        // (empty entry) and k = 0 or 6 (out of bounds) give table 1's 8.
        if (k >= 1 && k <= static_cast<int>(kTables) && row.full_scale[k - 1] != 0.0) {
            return row.full_scale[k - 1];
        }
        return row.full_scale[0];
    }
    return kNoFullScale;
}

int board_table_count(kvn_SENSOR_TYPE type) {
    const TableRow* row = table_row(type);
    return row != nullptr ? row->board : 0;
}

int chain_table_count(kvn_SENSOR_TYPE type) {
    const TableRow* row = table_row(type);
    return row != nullptr ? row->chain : 0;
}

}  // namespace kvn
