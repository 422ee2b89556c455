#include "foundation/factor_cache.h"

#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace kvn {
namespace {

// A unit text longer than this is not remembered per thread (no unit name
// comes near it); the cache behind still holds it.
constexpr std::size_t kMemoTextBytes = 64;
// One memo per table; the tables in use (-1 to 2) each get their own.
constexpr std::size_t kMemoTables = 4;

// Constant-initialised and trivially destructible: a thread reaches its memo
// without an initialisation test, it costs nothing at thread exit, and it
// stays usable by whatever runs on a thread after its destructors.
struct MemoEntry {
    uint64_t instance = 0;  // 0: empty
    int table = 0;
    uint8_t length = 0;
    bool has_factor = false;
    double factor = 0.0;
    char text[kMemoTextBytes] = {};

    bool holds(uint64_t cache, int t, const std::string& s) const {
        return instance == cache && table == t && length == s.size() &&
               std::memcmp(text, s.data(), s.size()) == 0;
    }
};

static_assert(std::is_trivially_destructible_v<MemoEntry>, "nothing to run at thread exit");
thread_local std::array<MemoEntry, kMemoTables> memo;

std::atomic<uint64_t> next_instance{1};

MemoEntry& memo_of(int table) {
    return memo[static_cast<unsigned>(table) % kMemoTables];
}

void remember(uint64_t cache, int table, const std::string& text, std::optional<double> factor) {
    if (text.size() > kMemoTextBytes) {
        return;
    }
    MemoEntry& entry = memo_of(table);
    entry.instance = cache;
    entry.table = table;
    entry.length = static_cast<uint8_t>(text.size());
    std::memcpy(entry.text, text.data(), text.size());
    entry.has_factor = factor.has_value();
    entry.factor = factor.value_or(0.0);
}

}  // namespace

FactorCache::FactorCache(std::size_t max_entries, std::size_t max_text_bytes)
    : instance_(next_instance.fetch_add(1, std::memory_order_relaxed)),
      max_entries_(max_entries),
      max_text_bytes_(max_text_bytes) {}

std::optional<std::optional<double>> FactorCache::find(int table, const std::string& text) const {
    if (const MemoEntry& entry = memo_of(table); entry.holds(instance_, table, text)) {
        return entry.has_factor ? std::optional<double>(entry.factor) : std::nullopt;
    }
    std::optional<double> found;
    {
        std::scoped_lock lock(mutex_);
        const auto it = entries_.find({table, text});
        if (it == entries_.end()) {
            return std::nullopt;
        }
        found = it->second;
    }
    remember(instance_, table, text, found);
    return found;
}

void FactorCache::store(int table, const std::string& text, std::optional<double> factor) {
    remember(instance_, table, text, factor);
    if (text.size() > max_text_bytes_) {
        return;  // would never fit
    }
    std::scoped_lock lock(mutex_);
    if (entries_.count({table, text}) != 0) {
        return;
    }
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
