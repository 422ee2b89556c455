// Remembers the factor found for each unit text, so that the regular
// expressions run once per text. Client programs name the same few units over
// and over; an odd caller naming ever new ones must not make it grow without
// end, so it is bounded both by its entries and by the bytes of text it holds,
// and starts afresh when either bound would be passed.
//
// In front of it each thread keeps, per table, the last text it asked about
// with its answer: a caller that converts with the same unit again and again
// then takes no lock and builds no key. A factor depends only on its text and
// table, so a remembered answer never goes stale, even after the cache has
// started afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kvn {

class FactorCache {
public:
    FactorCache(std::size_t max_entries, std::size_t max_text_bytes);

    // The stored answer (which may be "no factor"), or nothing when the text
    // was not seen yet for that table.
    std::optional<std::optional<double>> find(int table, const std::string& text) const;
    void store(int table, const std::string& text, std::optional<double> factor);

    std::size_t entries() const;
    std::size_t text_bytes() const;

private:
    // Tells this cache's answers apart from another's in a thread's memo,
    // also from those of a destroyed cache whose address it took.
    const uint64_t instance_;
    const std::size_t max_entries_;
    const std::size_t max_text_bytes_;
    mutable std::mutex mutex_;
    std::map<std::pair<int, std::string>, std::optional<double>> entries_;
    std::size_t text_bytes_ = 0;
};

}  // namespace kvn
