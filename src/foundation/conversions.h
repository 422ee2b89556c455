// Small number conversions for serial numbers and versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvn {

// Upper-case hexadecimal digits without prefix or leading zeros ("%X").
std::string to_hex(uint16_t value);
std::wstring to_hex_wide(uint16_t value);
// A value whose hexadecimal digits are all 0-9 is read as the decimal number
// those digits spell (0x1234 -> 1234); any other value is returned unchanged.
uint16_t hex_to_dec(uint16_t value);
uint16_t format_version(uint16_t value);

// Reads a serial-number string as the standard string-to-unsigned conversion
// does (leading blanks, optional "0x" in base 16, stops at the first non-digit).
// Empty when there are no digits or the number overflows unsigned long.
std::optional<unsigned long> parse_serial(const std::wstring& text, int base);
// The same, but a value that does not fit 16 bits counts as unparsable.
std::optional<uint16_t> parse_serial16(const std::wstring& text, int base);

}  // namespace kvn
