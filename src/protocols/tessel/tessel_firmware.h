// Pressure-module firmware generations. The status-slot layout, the air-bubble
// flag and the calibration tables a module takes all depend on which class its
// firmware version falls in; the boundaries are written here once.
#pragma once

#include <cstdint>

namespace kvn::tessel {

enum class FirmwareClass : uint8_t {
    Old,           // full 16-bit pressure and flow words
    Intermediate,  // calibration index in the flow word, air bubble in s2
    Recent,        // calibration code in s2, air bubble in the status byte
};

// Regular chain: up to this version a module is old.
constexpr uint16_t kLastOldVersion = 511;
// Regular chain: a band of recent versions inside the intermediate ones.
constexpr uint16_t kFirstRecentBandVersion = 848;
constexpr uint16_t kLastRecentBandVersion = 1023;
// Regular chain: from this version on every module is recent.
constexpr uint16_t kFirstRecentVersion = 1280;
// OEM chain: nothing is old; from this version on a module is recent.
constexpr uint16_t kFirstOemRecentVersion = 258;

constexpr FirmwareClass firmware_class(uint16_t version, bool oem) {
    if (oem) {
        return version >= kFirstOemRecentVersion ? FirmwareClass::Recent
                                                 : FirmwareClass::Intermediate;
    }
    if (version <= kLastOldVersion) {
        return FirmwareClass::Old;
    }
    if (version >= kFirstRecentVersion ||
        (version >= kFirstRecentBandVersion && version <= kLastRecentBandVersion)) {
        return FirmwareClass::Recent;
    }
    return FirmwareClass::Intermediate;
}

}  // namespace kvn::tessel
