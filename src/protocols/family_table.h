// USB ids, report sizes, periods, waits and simulator paths of the six
// instrument families.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kvn {

// How the USB serial-number string of a family's devices reads as a number.
enum class SerialText {
    Hexadecimal,
    HexadecimalThenDecimal,  // hexadecimal, then hex_to_dec (flow-sensor board)
    Decimal,
};

struct FamilyVariant {
    uint16_t product_id;
    const char* path_prefix;
};

struct FamilyTraits {
    uint16_t vendor_id;
    // Index 0: the first type of the family (regular); 1: the variant
    // (compact or OEM). Families without a variant use index 0 only.
    FamilyVariant variants[2];
    SerialText serial_text;
    std::size_t read_size;
    std::chrono::milliseconds period;
    std::chrono::milliseconds wait;

    const FamilyVariant& variant(bool second) const { return variants[second ? 1 : 0]; }
    int serial_base() const { return serial_text == SerialText::Decimal ? 10 : 16; }
};

using std::chrono::milliseconds;

inline constexpr FamilyTraits kQpcFamily{
    0x04D8, {{0x0000, "sim/qpc/"}, {0x0002, "sim/qpc-vx/"}},
    SerialText::Hexadecimal, 8, milliseconds(5), milliseconds(5000)};
// The serial probe of a pressure controller waits less than a full open.
inline constexpr milliseconds kQpcProbeWait{2000};

inline constexpr FamilyTraits kSnbFamily{
    0x04D8, {{0x0003, "sim/snb/"}, {0x0003, "sim/snb/"}},
    SerialText::HexadecimalThenDecimal, 64, milliseconds(5), milliseconds(2500)};

inline constexpr FamilyTraits kTesselFamily{
    0x04D8, {{0x0010, "sim/tessel/"}, {0x0017, "sim/brio/"}},
    SerialText::Hexadecimal, 64, milliseconds(5), milliseconds(4000)};

inline constexpr FamilyTraits kZdrFamily{
    0x04D8, {{0x0012, "sim/zdr/"}, {0x0012, "sim/zdr/"}},
    SerialText::Hexadecimal, 64, milliseconds(5), milliseconds(25)};

inline constexpr FamilyTraits kQvsFamily{
    0x04D8, {{0x0001, "sim/qvs/"}, {0x0001, "sim/qvs/"}},
    SerialText::Hexadecimal, 64, milliseconds(5), milliseconds(2000)};

inline constexpr FamilyTraits kQozFamily{
    0x0483, {{0x000A, "sim/qly/"}, {0x000B, "sim/qkt/"}},
    SerialText::Decimal, 64, milliseconds(10), milliseconds(1000)};

}  // namespace kvn
