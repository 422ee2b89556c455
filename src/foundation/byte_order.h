// Explicit little/big-endian access to wire buffers; never cast over a buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kvn::bytes {

// The caller must guarantee two readable bytes, as nothing is checked here. The OR yields an int,
// hence the outer cast; bytes 12 34 (hex) give 0x1234.
inline uint16_t get_be16(const uint8_t* p) {
    return static_cast<uint16_t>((static_cast<uint16_t>(p[0]) << 8) | p[1]);
}
inline uint16_t get_le16(const uint8_t* p) {
    return static_cast<uint16_t>((static_cast<uint16_t>(p[1]) << 8) | p[0]);
}
// Each byte is widened to uint32_t before its shift: a byte promoted to plain int and shifted by
// 24 would run into the sign bit from 0x80 upwards.
inline uint32_t get_be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint32_t get_le32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}
// The bits are first assembled as an integer, which makes the result independent of the host's
// byte order. memcpy then reinterprets them without breaking the aliasing rules, as a pointer cast
// would.
inline float get_le_float(const uint8_t* p) {
    const uint32_t bits = get_le32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline float get_be_float(const uint8_t* p) {
    const uint32_t bits = get_be32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The narrowing casts keep the low eight bits of each shifted value: 0x1234 is written as 12 34.
inline void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// Lowest byte first: 0x12345678 is written as 78 56 34 12.
inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// Writes the bit pattern without any rounding, so get_le_float reads back the same value.
inline void put_le_float(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    put_le32(p, bits);
}
inline void put_be_float(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    put_be32(p, bits);
}

// Bounds-checked reads from a received report: bytes past its end read as 0,
// so a short report can never be read out of bounds.
inline uint8_t at(const std::vector<uint8_t>& v, std::size_t i) { return i < v.size() ? v[i] : 0; }
// Each byte is checked on its own, so a value cut off by the end keeps what is there: a lone last
// byte 12 (hex) reads as 0x1200, not as 0.
inline uint16_t be16_at(const std::vector<uint8_t>& v, std::size_t i) {
    return static_cast<uint16_t>((static_cast<uint16_t>(at(v, i)) << 8) | at(v, i + 1));
}
// Here the missing byte is the high one, so a lone last byte 12 (hex) reads as 0x0012.
inline uint16_t le16_at(const std::vector<uint8_t>& v, std::size_t i) {
    return static_cast<uint16_t>((static_cast<uint16_t>(at(v, i + 1)) << 8) | at(v, i));
}
inline uint32_t be32_at(const std::vector<uint8_t>& v, std::size_t i) {
    return (static_cast<uint32_t>(be16_at(v, i)) << 16) | be16_at(v, i + 2);
}
// A float wholly past the end reads as 0.0, but one that is cut off is built from its leading
// bytes and zeros, so callers that must tell the two from real data have to check the length.
inline float be_float_at(const std::vector<uint8_t>& v, std::size_t i) {
    const uint32_t bits = be32_at(v, i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace kvn::bytes
