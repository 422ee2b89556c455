/*
 * Caches an optional factor per table and text under one mutex, bounded in both entry count and
 * total text bytes.
 */
#include "foundation/factor_cache.h"

namespace kvn {

// An empty outer optional means that nothing is stored; a stored empty factor comes back as an
// outer value holding an empty inner one.
std::optional<std::optional<double>> FactorCache::find(int table, const std::string& text) const {
    std::scoped_lock lock(mutex_);
    const auto it = entries_.find({table, text});
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FactorCache::store(int table, const std::string& text, std::optional<double> factor) {
    if (text.size() > max_text_bytes_) {
        return;  // would never fit
    }
    std::scoped_lock lock(mutex_);
    // The first factor stays, and its text is not counted twice.
    if (entries_.count({table, text}) != 0) {
        return;
    }
    // Exceeding either bound empties the whole cache: with a limit of 10 bytes and 8 held, a
    // 3-byte text leaves only itself.
    if (entries_.size() >= max_entries_ || text_bytes_ + text.size() > max_text_bytes_) {
        entries_.clear();
        text_bytes_ = 0;
    }
    entries_.emplace(std::make_pair(table, text), factor);
    text_bytes_ += text.size();
}

std::size_t FactorCache::entries() const {
    std::scoped_lock lock(mutex_);
    return entries_.size();
}

std::size_t FactorCache::text_bytes() const {
    std::scoped_lock lock(mutex_);
    return text_bytes_;
}

}  // namespace kvn
