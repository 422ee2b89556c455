/*
 * Exercises a bounded cache of unit factors keyed by table number and text. It checks that a
 * remembered "no factor" differs from an unknown entry, and that entry count and text size stay
 * within their bounds after every store.
 */
#include "foundation/factor_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace kvn {
namespace {

TEST(FactorCache, RemembersAnswersPerTableIncludingNoFactor) {
    FactorCache cache(8, 1000);
    EXPECT_FALSE(cache.find(0, "psi"));
    cache.store(0, "psi", 68.9476);
    cache.store(1, "psi", std::nullopt);
    // Two levels of optional: the outer one tells whether the question was answered before, the
    // inner one whether that answer holds a factor. Table 1 has an answer without a factor; table
    // 2 was never stored.
    ASSERT_TRUE(cache.find(0, "psi"));
    EXPECT_EQ(*cache.find(0, "psi"), 68.9476);
    ASSERT_TRUE(cache.find(1, "psi"));
    EXPECT_FALSE(*cache.find(1, "psi"));
    EXPECT_FALSE(cache.find(2, "psi"));
}

TEST(FactorCache, HoldsNoMoreEntriesOrTextThanItsBounds) {
    struct Case {
        const char* name;
        std::size_t max_entries;
        std::size_t max_bytes;
        std::size_t text_length;
    } cases[] = {
        {"many short texts", 16, 100000, 4},
        {"few long texts", 100000, 1000, 60},
    };
    for (const Case& c : cases) {
        FactorCache cache(c.max_entries, c.max_bytes);
        for (int i = 0; i < 5000; ++i) {
            std::string text = std::to_string(i);
            // Padding keeps the texts distinct and equally long: 7 becomes "7xxx" at length 4. The
            // largest number, 4999, still fits without being cut.
            text.resize(c.text_length, 'x');
            cache.store(0, text, i);
            ASSERT_LE(cache.entries(), c.max_entries) << c.name;
            ASSERT_LE(cache.text_bytes(), c.max_bytes) << c.name;
            ASSERT_TRUE(cache.find(0, text)) << c.name;  // the newest is always kept
            EXPECT_EQ(*cache.find(0, text), i) << c.name;
        }
    }
    FactorCache small(16, 10);
    // Eleven characters exceed the whole bound of 10, so the text is not kept at all.
    small.store(0, std::string(11, 'x'), 1.0);
    EXPECT_EQ(small.entries(), 0u);
}

}  // namespace
}  // namespace kvn
