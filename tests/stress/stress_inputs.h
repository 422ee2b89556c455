// The random arguments of the stress test: indices and ids (in range, just
// past, of another kind, random), numbers (normal, negative, huge, not
// finite), unit texts (valid, invalid, long, empty, none) and simulated
// instruments of a small pool, with configurations valid or not.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "kvn_devkit.h"

namespace kvn::test {

// The kinds of list an index points into; the numbers are the id's kind.
enum class ListKind : uint32_t { Controller = 0, Pressure = 2, Sensor = 4, Ttl = 6, Valve = 8 };
constexpr std::array<ListKind, 5> kListKinds = {ListKind::Controller, ListKind::Pressure,
                                                ListKind::Sensor, ListKind::Ttl, ListKind::Valve};
constexpr std::size_t slot_of(ListKind kind) { return static_cast<uint32_t>(kind) / 2; }

constexpr uint32_t id_of(int32_t type, uint16_t serial, ListKind kind, uint32_t position) {
    return static_cast<uint32_t>(type) << 28 | static_cast<uint32_t>(serial) << 12 |
           static_cast<uint32_t>(kind) << 8 | (position & 0xFFu);
}

// One simulated instrument of the pool with a configuration its family takes.
struct PoolEntry {
    int32_t type;
    uint16_t serial;
    std::vector<int32_t> configuration;
};

inline std::vector<int32_t> chain(std::initializer_list<std::vector<int32_t>> modules) {
    std::vector<int32_t> values;
    for (const auto& m : modules) {
        values.insert(values.end(), m.begin(), m.end());
    }
    return values;
}
inline std::vector<int32_t> pressure_module(int32_t serial, int32_t pressure, int32_t flow) {
    return {1, serial, 0, pressure, flow, 0, 0, 0, 0, 0};
}
inline std::vector<int32_t> electro_valve_module(int32_t serial) {
    return {3, serial, 0, 0, 0, 0, 0, 0, 0, 0};
}
inline std::vector<int32_t> valve_module(int32_t serial) {
    return {4, serial, 0, 0x1, 0x2, 0x3, 0, 0, 0, 0};
}

// Every family, some twice; serials with a letter in their hexadecimal text
// so that every family knows them by the same number.
inline const std::vector<PoolEntry>& instrument_pool() {
    static const std::vector<PoolEntry> pool = {
        {kvn_INSTR_QPC, 0x0A11, {1, 2, 3, 4}},
        {kvn_INSTR_QPCVX, 0x0A12, {4, 6}},
        {kvn_INSTR_SNB, 0x0A13, {3, 4}},
        {kvn_INSTR_TESSEL, 0x0A14,
         chain({pressure_module(0x10, 4, 4), pressure_module(0x11, 11, 14),
                electro_valve_module(0x12), valve_module(0x13)})},
        {kvn_INSTR_ZDR, 0x0A15, {10}},
        {kvn_INSTR_QVS, 0x0A16, {0x101, 0x301, 0, 0, 0x102, 0x202}},
        {kvn_INSTR_TESSEL_OEM, 0x0A17,
         chain({pressure_module(0x20, 4, 4), electro_valve_module(0x21)})},
        {kvn_INSTR_QOZ, 0x0A18, {}},
        {kvn_INSTR_QOZ_OEM, 0x0A19, {}},
        {kvn_INSTR_QPC, 0x0A1A, {6, 5}},
        {kvn_INSTR_SNB, 0x0A1C, {8, 12, 13, 1, 2}},
    };
    return pool;
}

inline bool in_pool(int32_t type, uint16_t serial) {
    for (const PoolEntry& entry : instrument_pool()) {
        if (entry.type == type && entry.serial == serial) {
            return true;
        }
    }
    return false;
}

// What the clients learn about the open lists: the last counts read and some
// ids seen in information records, so that random indices hit real entries.
class ListKnowledge {
public:
    uint32_t count(ListKind kind) const { return counts_[slot_of(kind)].load(); }
    void set_count(ListKind kind, uint32_t n) { counts_[slot_of(kind)] = n; }

    void learn_id(ListKind kind, uint32_t id) {
        std::scoped_lock lock(mutex_);
        auto& known = ids_[slot_of(kind)];
        if (known.size() < kKeptIds) {
            known.push_back(id);
        } else {
            known[next_[slot_of(kind)]++ % kKeptIds] = id;
        }
    }
    // A known id of that kind; false when none is known.
    bool known_id(ListKind kind, uint64_t pick, uint32_t& id) const {
        std::scoped_lock lock(mutex_);
        const auto& known = ids_[slot_of(kind)];
        if (known.empty()) {
            return false;
        }
        id = known[pick % known.size()];
        return true;
    }

private:
    static constexpr std::size_t kKeptIds = 64;
    std::array<std::atomic<uint32_t>, 5> counts_{};
    mutable std::mutex mutex_;
    std::array<std::vector<uint32_t>, 5> ids_;
    std::array<std::size_t, 5> next_{};
};

// One client's source of random arguments.
class RandomInputs {
public:
    RandomInputs(uint64_t seed, const ListKnowledge& lists) : rng_(seed), lists_(lists) {}

    uint64_t bits() { return rng_(); }
    // A whole number in [low, high].
    int64_t between(int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(rng_);
    }
    bool one_in(int n) { return between(1, n) == 1; }
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& choices) {
        return choices[static_cast<std::size_t>(between(0, N - 1))];
    }

    // An index or id of that kind of list.
    uint32_t index(ListKind kind) {
        const uint32_t n = lists_.count(kind);
        const int64_t r = between(0, 99);
        uint32_t id = 0;
        if (r < 40) {
            return n == 0 ? 0 : static_cast<uint32_t>(between(0, n - 1));
        }
        if (r < 48) {
            return n + static_cast<uint32_t>(between(0, 1));  // just past the end
        }
        if (r < 52) {
            return pick(std::array<uint32_t, 4>{254, 255, 256, 0xFFFFFFFFu});
        }
        if (r < 72 && lists_.known_id(kind, bits(), id)) {
            return id;
        }
        if (r < 78 && lists_.known_id(pick(kListKinds), bits(), id)) {
            return id;  // an id, maybe of another kind
        }
        if (r < 92) {
            return constructed_id(one_in(5) ? pick(kListKinds) : kind);
        }
        return static_cast<uint32_t>(bits());
    }

    // A pool instrument's id of that kind at a plausible position.
    uint32_t constructed_id(ListKind kind) {
        const PoolEntry& entry = pool_entry();
        static constexpr std::array<uint32_t, 12> kPositions = {0,    1,    2,    3,    7,    8,
                                                                0x10, 0x11, 0x18, 0x19, 0x80, 0xFF};
        const uint32_t position =
            one_in(8) ? static_cast<uint32_t>(between(0, 255)) : pick(kPositions);
        return id_of(entry.type, entry.serial, kind, position);
    }

    const PoolEntry& pool_entry() {
        const auto& pool = instrument_pool();
        return pool[static_cast<std::size_t>(between(0, pool.size() - 1))];
    }

    // A configuration the family of `type` takes, of random make-up.
    std::vector<int32_t> valid_configuration(int32_t type) {
        static constexpr std::array<int32_t, 11> kFlowModels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13};
        std::vector<int32_t> values;
        switch (type) {
            case kvn_INSTR_QPC:
            case kvn_INSTR_QPCVX:
                for (int64_t n = between(0, 8); n > 0; --n) {
                    values.push_back(static_cast<int32_t>(between(0, 6)));
                }
                break;
            case kvn_INSTR_SNB:
                for (int64_t n = between(0, 8); n > 0; --n) {
                    values.push_back(pick(kFlowModels));
                }
                break;
            case kvn_INSTR_TESSEL:
            case kvn_INSTR_TESSEL_OEM:
                for (int32_t slot = 0, n = static_cast<int32_t>(between(0, 10)); slot < n; ++slot) {
                    values = chain({values, chain_module(0x40 + slot)});
                }
                break;
            case kvn_INSTR_ZDR:
                values.push_back(static_cast<int32_t>(between(9, 11)));
                break;
            case kvn_INSTR_QVS:
                for (int k = 0; k < 20; ++k) {
                    values.push_back(static_cast<int32_t>(between(0, 3) | between(0, 3) << 8));
                }
                break;
            default:
                break;  // the air-flow modules take none
        }
        return values;
    }

    // A client number: mostly within [low, high], else anything a float holds.
    float number(float low, float high) {
        const int64_t r = between(0, 99);
        constexpr float kMax = std::numeric_limits<float>::max();
        if (r < 6) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (r < 10) {
            return one_in(2) ? std::numeric_limits<float>::infinity()
                             : -std::numeric_limits<float>::infinity();
        }
        if (r < 16) {
            return pick(std::array<float, 6>{kMax, -kMax, 1e30f, -1e30f, 3e9f, -3e9f});
        }
        if (r < 22) {
            return -std::uniform_real_distribution<float>(0, 2000)(rng_);
        }
        if (r < 26) {
            return pick(std::array<float, 5>{0.0f, -0.0f, 1e-30f,
                                             std::numeric_limits<float>::denorm_min(), 1e-7f});
        }
        return std::uniform_real_distribution<float>(low, high)(rng_);
    }

    uint8_t byte() {
        return one_in(2) ? static_cast<uint8_t>(between(0, 3)) : static_cast<uint8_t>(bits());
    }
    int32_t small_or_any(int32_t low, int32_t high) {
        if (one_in(4)) {
            return pick(std::array<int32_t, 5>{-1, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max(), 256,
                                               static_cast<int32_t>(bits())});
        }
        return static_cast<int32_t>(between(low, high));
    }

    // A unit text: nullptr for none, else stored in `text`.
    const char* unit(bool flow, std::string& text) {
        static constexpr std::array<const char*, 10> kPressure = {
            "mbar", "psi", "kPa", "bar", "atm", "inH2O", "mmHg", "Pa", "MBAR", "hPa"};
        static constexpr std::array<const char*, 10> kFlow = {
            "ul/min", "ml/h", "nl per s", "\xB5l/min", "ml/min",
            "l/s",    "ul/s", "nl/min",   "uL/h",      "mL per min"};
        static constexpr std::array<const char*, 10> kInvalid = {
            "", "foo", "ul", "/min", "mbar/min", "per", " ", "l//min", "\xFF\xFE", "-1"};
        const int64_t r = between(0, 99);
        if (r < 3) {
            return nullptr;
        }
        if (r < 30) {
            text = pick(kPressure);
        } else if (r < 60) {
            text = pick(kFlow);
        } else if (r < 80) {
            text = pick(kInvalid);
        } else if (r < 92) {
            // Long: a valid unit padded around the 64-byte bound, or far beyond.
            const auto length =
                static_cast<std::size_t>(pick(std::array<int64_t, 5>{63, 64, 65, 300, 5000}));
            text = flow ? "ul/min" : "mbar";
            text.resize(length, one_in(2) ? ' ' : 'm');
        } else {
            text.clear();
            for (int64_t n = between(1, 40); n > 0; --n) {
                text.push_back(static_cast<char>(between(1, 255)));
            }
        }
        return text.c_str();
    }

private:
    std::vector<int32_t> chain_module(int32_t serial) {
        switch (between(0, 3)) {
            case 0: {
                static constexpr std::array<int32_t, 13> kModels = {0, 1, 2,  3,  4,  5, 6,
                                                                    7, 8, 12, 13, 14, 15};
                return pressure_module(serial, static_cast<int32_t>(between(1, 11)), pick(kModels));
            }
            case 1:
                return electro_valve_module(serial);
            case 2: {
                static constexpr std::array<int32_t, 7> kValves = {0, 1, 2, 3, 5, 6, 7};
                return {4,
                        serial,
                        0,
                        pick(kValves),
                        pick(kValves),
                        pick(kValves),
                        pick(kValves),
                        pick(kValves),
                        pick(kValves),
                        0};
            }
            default:
                return std::vector<int32_t>(10, 0);  // an empty slot
        }
    }

    std::mt19937_64 rng_;
    const ListKnowledge& lists_;
};

}  // namespace kvn::test
