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

uint16_t hex_to_dec(uint16_t value) {
    try {
        const std::string hex = to_hex(value);
        std::size_t used = 0;
        const unsigned long decimal = std::stoul(hex, &used, 10);
        const auto d = static_cast<uint16_t>(decimal);
        const unsigned long back = std::stoul(std::to_string(d), nullptr, 16);
        return back == value ? d : value;
    } catch (const std::exception&) {
        return value;
    }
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
