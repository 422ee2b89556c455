#include "foundation/random_words.h"

namespace kvn {

static_assert(RandomWords::kBlockBytes % 4 == 0, "a block holds whole words");
static_assert(std::random_device::min() == 0 && std::random_device::max() == UINT32_MAX,
              "the fallback must give whole 32-bit words");

uint32_t RandomWords::next() {
    if (used_ + 4 > kBlockBytes) {
        refill();
    }
    const uint8_t* b = block_.data() + used_;
    used_ += 4;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void RandomWords::refill() {
    // The system's call is tried for every block: a failure may pass.
    if (!fill_(block_.data(), block_.size())) {
        if (!fallback_) {
            fallback_.emplace();
        }
        for (std::size_t i = 0; i < kBlockBytes; i += 4) {
            const uint32_t word = (*fallback_)();
            for (std::size_t k = 0; k < 4; ++k) {
                block_[i + k] = static_cast<uint8_t>(word >> (8 * k));
            }
        }
    }
    used_ = 0;
}

}  // namespace kvn
