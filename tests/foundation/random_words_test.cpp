#include "foundation/random_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kvn {
namespace {

constexpr std::size_t kWordsPerBlock = RandomWords::kBlockBytes / 4;

// A source whose block c (from 1) holds the bytes (i + 7c) & 0xFF.
int counting_fills = 0;
bool counting_fill(uint8_t* out, std::size_t size) {
    ++counting_fills;
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(i + 7u * static_cast<unsigned>(counting_fills));
    }
    return true;
}

int failed_fills = 0;
bool failing_fill(uint8_t*, std::size_t) {
    ++failed_fills;
    return false;
}

// Bits that were set in some word and clear in some other.
uint32_t varying_bits(const std::vector<uint32_t>& words) {
    uint32_t ones = 0;
    uint32_t zeros = 0;
    for (const uint32_t w : words) {
        ones |= w;
        zeros |= ~w;
    }
    return ones & zeros;
}

TEST(RandomWords, WordsAreTheBlocksBytesInOrderAndABlockIsFetchedOnlyWhenUsedUp) {
    counting_fills = 0;
    RandomWords words(&counting_fill);
    EXPECT_EQ(counting_fills, 0) << "nothing is fetched before the first draw";
    for (unsigned block = 1; block <= 3; ++block) {
        for (std::size_t k = 0; k < kWordsPerBlock; ++k) {
            const auto byte = [&](std::size_t i) { return (4 * k + i + 7u * block) & 0xFFu; };
            const uint32_t expected = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
            ASSERT_EQ(words.next(), expected) << "block " << block << ", word " << k;
            ASSERT_EQ(counting_fills, static_cast<int>(block));
        }
    }
}

// The fallback fills whole words: every bit of them varies.
TEST(RandomWords, AFailingSystemCallFallsBackToWholeWordsAndIsTriedAgainPerBlock) {
    failed_fills = 0;
    RandomWords words(&failing_fill);
    std::vector<uint32_t> drawn;
    for (std::size_t i = 0; i < 3 * kWordsPerBlock; ++i) {
        drawn.push_back(words.next());
    }
    EXPECT_EQ(failed_fills, 3);
    EXPECT_EQ(varying_bits(drawn), 0xFFFFFFFFu);
}

// Every bit of the system's words is set about half the time, and one block
// does not repeat the one before. The bounds are nine standard deviations
// wide: a sound source never fails them.
TEST(RandomWords, TheSystemsWordsAreUniformInEveryBit) {
    uint8_t probe[4];
    ASSERT_TRUE(platform::os_random_bytes(probe, sizeof probe));
    RandomWords words;
    constexpr int kDraws = 1 << 16;
    std::array<int, 32> ones{};
    std::vector<uint32_t> first_blocks;
    for (int i = 0; i < kDraws; ++i) {
        const uint32_t w = words.next();
        if (first_blocks.size() < 2 * kWordsPerBlock) {
            first_blocks.push_back(w);
        }
        for (int b = 0; b < 32; ++b) {
            ones[static_cast<std::size_t>(b)] += static_cast<int>((w >> b) & 1u);
        }
    }
    for (int b = 0; b < 32; ++b) {
        EXPECT_NEAR(ones[static_cast<std::size_t>(b)], kDraws / 2, 1200) << "bit " << b;
    }
    EXPECT_FALSE(std::equal(first_blocks.begin(), first_blocks.begin() + kWordsPerBlock,
                            first_blocks.begin() + kWordsPerBlock));
}

}  // namespace
}  // namespace kvn
