// Caller storage with guard bytes, and the record of every result: the
// stress test checks that a call writes nothing past its output, nothing at
// all when it fails, and answers with a defined code.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kvn::test {

constexpr uint8_t kPattern = 0xA5;

// `used` bytes for the output, then guard bytes; all set to the pattern.
template <std::size_t Used, std::size_t Guard = 16>
class GuardedBytes {
public:
    GuardedBytes() { std::memset(bytes_.data(), kPattern, bytes_.size()); }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    bool guard_intact() const { return intact(Used, bytes_.size()); }
    bool untouched() const { return intact(0, bytes_.size()); }

private:
    bool intact(std::size_t from, std::size_t to) const {
        for (std::size_t k = from; k < to; ++k) {
            if (bytes_[k] != kPattern) {
                return false;
            }
        }
        return true;
    }
    alignas(8) std::array<uint8_t, Used + Guard> bytes_;
};

// One scalar output.
template <class T>
class Out : public GuardedBytes<sizeof(T)> {
public:
    T* get() { return reinterpret_cast<T*>(this->data()); }
    T value() const {
        T v;
        std::memcpy(&v, this->data(), sizeof v);
        return v;
    }
};

// An array of the library's 255 list entries, then one guard element.
template <class T>
class OutArray : public GuardedBytes<255 * sizeof(T), sizeof(T)> {
public:
    T* get() { return reinterpret_cast<T*>(this->data()); }
    // Entry k, and whether the call wrote it (not all pattern bytes).
    T at(std::size_t k) const {
        T v;
        std::memcpy(&v, this->data() + k * sizeof(T), sizeof v);
        return v;
    }
    bool written(std::size_t k) const {
        const uint8_t* entry = this->data() + k * sizeof(T);
        for (std::size_t b = 0; b < sizeof(T); ++b) {
            if (entry[b] != kPattern) {
                return true;
            }
        }
        return false;
    }
};

// A text buffer of `Bound` bytes that any text of the call fits in.
template <std::size_t Bound>
class OutText : public GuardedBytes<Bound> {
public:
    char* get() { return reinterpret_cast<char*>(this->data()); }
};

// Every result of every function, and what broke a rule.
class ResultLog {
public:
    static constexpr std::size_t kCodes = 18;  // 0-16, and 17 for anything else

    explicit ResultLog(std::size_t functions) : counts_(functions) {}

    void count(std::size_t function, unsigned result) {
        counts_[function][result < kCodes - 1 ? result : kCodes - 1].fetch_add(1);
    }
    uint64_t calls(std::size_t function) const {
        uint64_t n = 0;
        for (const auto& c : counts_[function]) {
            n += c.load();
        }
        return n;
    }
    uint64_t with_result(std::size_t function, unsigned result) const {
        return counts_[function][result].load();
    }

    // Each distinct rule broken, with how often it was.
    void violation(const std::string& what) {
        std::scoped_lock lock(mutex_);
        ++violations_;
        if (kept_.size() < kKept || kept_.count(what) != 0) {
            ++kept_[what];
        }
    }
    std::size_t violation_count() const {
        std::scoped_lock lock(mutex_);
        return violations_;
    }
    std::map<std::string, uint64_t> violations() const {
        std::scoped_lock lock(mutex_);
        return kept_;
    }

private:
    static constexpr std::size_t kKept = 200;
    std::vector<std::array<std::atomic<uint64_t>, kCodes>> counts_;
    mutable std::mutex mutex_;
    std::size_t violations_ = 0;
    std::map<std::string, uint64_t> kept_;
};

}  // namespace kvn::test
