#include "foundation/factor_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Each thread remembers the last text it asked per table; that memo must
// answer only for the same text, table and cache. The texts include one of
// the same length as another, one that the other begins, and a table that
// shares a memo with table 0.
struct Asked {
    const FactorCache* cache;
    int table;
    const char* text;
    std::optional<double> factor;
};

FactorCache& filled(FactorCache& cache, const std::vector<Asked>& answers) {
    for (const Asked& a : answers) {
        if (a.cache == &cache && a.factor) {
            cache.store(a.table, a.text, a.factor);
        }
    }
    return cache;
}

// The answers that differ from the expected ones, asking them in turn.
int wrong_answers(const std::vector<Asked>& questions, int rounds) {
    int wrong = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const Asked& q : questions) {
            const auto found = q.cache->find(q.table, q.text);
            const std::optional<double> got = found ? *found : std::nullopt;
            wrong += got != q.factor ? 1 : 0;
        }
    }
    return wrong;
}

TEST(FactorCache, AThreadsMemoAnswersOnlyForItsTextTableAndCache) {
    FactorCache cache(64, 1000);
    FactorCache other(64, 1000);
    const std::vector<Asked> questions = {
        {&cache, 0, "psi", 68.9476},   {&cache, 0, "bar", 1000.0},  {&cache, 0, "atm", 1013.25},
        {&cache, 0, "psi", 68.9476},   {&cache, 0, "bars", 3.0},
        {&cache, 0, "bar", 1000.0},    {&cache, 4, "bar", std::nullopt},
        {&cache, 1, "bar", 5.0},       {&cache, 0, "bar", 1000.0},
        {&other, 0, "bar", 2.0},       {&cache, 0, "bar", 1000.0},
        {&other, 0, "psi", std::nullopt}, {&cache, 0, "psi", 68.9476},
    };
    filled(cache, questions);
    filled(other, questions);
    EXPECT_EQ(wrong_answers(questions, 3), 0);

    // Two threads, each asking the texts in another order.
    std::vector<Asked> reversed(questions.rbegin(), questions.rend());
    std::atomic<int> wrong{0};
    std::thread first([&] { wrong += wrong_answers(questions, 2000); });
    std::thread second([&] { wrong += wrong_answers(reversed, 2000); });
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A cache in the place of a destroyed one does not inherit its answers.
TEST(FactorCache, ANewCacheDoesNotAnswerWithAnOldOnesMemo) {
    for (int i = 0; i < 3; ++i) {
        FactorCache cache(8, 1000);
        EXPECT_FALSE(cache.find(0, "psi")) << i;
        cache.store(0, "psi", 68.9476 + i);
        EXPECT_EQ(*cache.find(0, "psi"), 68.9476 + i);
    }
}

}  // namespace
}  // namespace kvn
