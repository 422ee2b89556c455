// Input reports of the modular chain built byte by byte, at the positions of
// the protocol's byte tables, independently of the library's own encoders.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/device.h"

namespace kvn::test::tessel {

using SlotData = std::array<uint8_t, 5>;

struct Slot {
    uint8_t type = 0;
    SlotData s{};
};

inline Bytes blank(uint8_t kind, uint8_t counter = 0) {
    Bytes b(64, 0);
    b[0] = kind;
    b[1] = counter;
    return b;
}

inline void put16(Bytes& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Status report (0x5A) or alternate status report (0x6A).
inline Bytes status(uint8_t counter, uint8_t flags, const std::array<Slot, 10>& slots,
                    uint8_t kind = 0x5A) {
    Bytes b = blank(kind, counter);
    b[2] = flags;
    for (std::size_t m = 0; m < 10; ++m) {
        b[3] = static_cast<uint8_t>(b[3] + (slots[m].type != 0 ? 1 : 0));
        b[4 + m] = slots[m].type;
        for (std::size_t i = 0; i < 5; ++i) {
            b[14 + 5 * m + i] = slots[m].s[i];
        }
    }
    return b;
}

// A status report with one module; the other slots empty.
inline Bytes status_one(std::size_t slot, uint8_t type, SlotData s, uint8_t counter = 0,
                        uint8_t flags = 0x80, uint8_t kind = 0x5A) {
    std::array<Slot, 10> slots{};
    slots[slot] = {type, s};
    return status(counter, flags, slots, kind);
}

inline Bytes head_info(uint16_t version, uint16_t serial) {
    Bytes b = blank(0x80);
    put16(b, 9, version);
    put16(b, 11, serial);
    return b;
}

inline Bytes module_info(uint8_t slot, uint8_t type, uint16_t version, uint16_t serial) {
    Bytes b = blank(0x81);
    b[2] = slot;
    b[8] = type;
    put16(b, 9, version);
    put16(b, 11, serial);
    return b;
}

struct FlowVxConfig {
    uint16_t version = 1280;
    std::string article = "KVN_SNB_L_IPA_01";
    uint16_t inlet = 0;
    uint8_t unit = 2;
    uint16_t full_scale = 5;
    uint16_t full_scale_raw = 16384;
    uint16_t zero = 400;
    uint16_t range = 0x0159;
    uint8_t alt_table = 0;
    uint8_t info_31 = 13;
    uint16_t divisor = 100;
    uint8_t volume_unit = 1;
    uint8_t time_unit = 3;
    float airflow_range = 0.0f;  // written instead of the divisor group when not 0
};

inline Bytes flowvx_info(uint8_t slot, const FlowVxConfig& c, uint16_t serial = 0x55) {
    Bytes b = module_info(slot, 1, c.version, serial);
    put16(b, 14, c.inlet);
    b[16] = c.unit;
    put16(b, 17, c.full_scale);
    put16(b, 19, c.full_scale_raw);
    put16(b, 21, c.zero);
    put16(b, 23, c.range);
    b[30] = c.alt_table;
    b[31] = c.info_31;
    if (c.airflow_range != 0.0f) {
        uint32_t bits;
        std::memcpy(&bits, &c.airflow_range, 4);
        for (int i = 0; i < 4; ++i) {
            b[32 + i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
        }
    } else {
        put16(b, 32, c.divisor);
        b[34] = c.volume_unit;
        b[35] = c.time_unit;
    }
    std::string code = c.article;
    code.resize(17, ' ');
    std::memcpy(&b[36], code.data(), 17);
    return b;
}

// Valve module info: per valve (first configuration byte, second byte).
inline Bytes switchvx_info(uint8_t slot, const std::array<std::array<uint8_t, 2>, 6>& valves,
                           uint16_t version = 258) {
    Bytes b = module_info(slot, 4, version, 0x44);
    for (std::size_t k = 0; k < 6; ++k) {
        b[16 + 4 * k] = valves[k][0];
        b[17 + 4 * k] = valves[k][1];
    }
    return b;
}

// The ten bytes an air-flow sensor multiplexes over five status reports: the
// air flow (float), the differential pressure, the temperature, the bypass
// and the 8-bit sum of the nine before it.
inline std::array<uint8_t, 10> airflow_cycle(float flow, int16_t differential,
                                             int16_t temperature, uint8_t bypass) {
    uint32_t bits;
    std::memcpy(&bits, &flow, 4);
    std::array<uint8_t, 10> b = {
        static_cast<uint8_t>(bits >> 24),         static_cast<uint8_t>(bits >> 16),
        static_cast<uint8_t>(bits >> 8),          static_cast<uint8_t>(bits),
        static_cast<uint8_t>(differential >> 8),  static_cast<uint8_t>(differential),
        static_cast<uint8_t>(temperature >> 8),   static_cast<uint8_t>(temperature),
        bypass,                                   0};
    for (int i = 0; i < 9; ++i) {
        b[9] = static_cast<uint8_t>(b[9] + b[i]);
    }
    return b;
}

// The slot bytes of an air-flow pressure module carrying pair j of a cycle.
inline SlotData airflow_slot(const std::array<uint8_t, 10>& cycle, std::size_t j,
                             uint8_t status = 0x81, uint16_t pressure = 0x2000) {
    return {status, static_cast<uint8_t>(pressure >> 8), static_cast<uint8_t>(pressure & 0xFC),
            cycle[2 * j], cycle[2 * j + 1]};
}

// One 65-byte output report (report id 0) holding the given sub-commands.
inline Bytes written(std::initializer_list<std::vector<uint8_t>> subs) {
    Bytes b(65, 0);
    std::size_t at = 1;
    for (const auto& s : subs) {
        std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        at += 8;
    }
    return b;
}

}  // namespace kvn::test::tessel
