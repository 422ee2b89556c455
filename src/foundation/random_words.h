// 32-bit random numbers from the operating system's non-deterministic
// generator, fetched a block at a time so that a draw costs no system call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>

#include "foundation/platform.h"

namespace kvn {

// Every word is four bytes of the block exactly as the source gave them, so
// the words are as uniform as the source; std::random_device fills the block
// instead when the system's call fails. Not thread-safe: its owner's mutex
// guards it.
class RandomWords {
public:
    using Fill = bool (*)(uint8_t* out, std::size_t size);
    static constexpr std::size_t kBlockBytes = 256;

    explicit RandomWords(Fill fill = &platform::os_random_bytes) : fill_(fill) {}

    uint32_t next();

private:
    void refill();

    Fill fill_;
    std::array<uint8_t, kBlockBytes> block_{};
    std::size_t used_ = kBlockBytes;  // nothing fetched before the first draw
    std::optional<std::random_device> fallback_;  // made on the first failure
};

}  // namespace kvn
