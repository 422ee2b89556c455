// What both pressure channels refuse in the same words.
#pragma once

#include <string>

namespace kvn::pressure_rules {

// (8, "Parameter is out of range") unless value is finite and within
// [low, high]. NaN fails every comparison, so it is refused first: stored as
// a limit it would let every later set point through.
void require_within(double value, double low, double high);

// (8, "Invalid unit") unless the text names a pressure unit.
void require_pressure_unit(const std::string& text);

}  // namespace kvn::pressure_rules
