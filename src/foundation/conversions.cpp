#include "foundation/conversions.h"

#include <cstdio>
#include <cwchar>
#include <stdexcept>

namespace kvn {

std::string to_hex(uint16_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(value));
    return buffer;
}

std::wstring to_hex_wide(uint16_t value) {
    wchar_t buffer[8];
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%X", static_cast<unsigned>(value));
    return buffer;
}

// Digit by digit, without texts or exceptions: the flow-sensor board's
// controller converts its serial on every channel call, and reading a text
// that starts with a letter would throw and catch each time. Four hex digits
// of 0-9 spell at most 9999, so the decimal always fits.
uint16_t hex_to_dec(uint16_t value) {
    unsigned decimal = 0;
    unsigned scale = 1;
    for (unsigned rest = value; rest != 0; rest >>= 4) {
        const unsigned digit = rest & 0x0F;
        if (digit > 9) {
            return value;
        }
        decimal += digit * scale;
        scale *= 10;
    }
    return static_cast<uint16_t>(decimal);
}

uint16_t format_version(uint16_t value) { return value; }

std::optional<unsigned long> parse_serial(const std::wstring& text, int base) {
    try {
        return std::stoul(text, nullptr, base);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<uint16_t> parse_serial16(const std::wstring& text, int base) {
    const auto value = parse_serial(text, base);
    if (!value || *value > 0xFFFFu) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(*value);
}

}  // namespace kvn
