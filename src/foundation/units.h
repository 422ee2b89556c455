// Free-text unit names turned into conversion factors. Inside the library
// pressure is in mbar and flow in ul/min.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace kvn {

// Longer unit texts name no unit: they are refused before any matching.
constexpr std::size_t kMaxUnitTextLength = 64;

enum class UnitType : int { Pressure = 0, Volume = 1, Time = 2 };

// The factor of the first pattern of the chosen table that matches the whole
// (ASCII lower-cased) text: mbar, microlitres or minutes per unit.
std::optional<double> findFactor(const std::string& unit, const UnitType& type);
// Splits a flow-rate unit at its first "/" or "per" into volume and time parts.
std::optional<std::pair<std::string, std::string>> splitUnit(const std::string& unit);

std::optional<double> Tool_Convert_from_ulmin(double flow, const std::string& unit);
std::optional<double> Tool_Convert_to_ulmin(double flow, const std::string& unit);
std::optional<double> Tool_Convert_from_mbar(double mbar, const std::string& unit);
std::optional<double> Tool_Convert_to_mbar(double value, const std::string& unit);

// Lower-cases ASCII A-Z only; every other byte (0xB5 among them) is kept.
std::string ascii_lower(std::string text);

}  // namespace kvn
