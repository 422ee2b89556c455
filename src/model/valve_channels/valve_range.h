// The positions each kind of valve takes, by valve type and by the sub-type
// a rotary switch reports.
#pragma once

#include <cstdint>
#include <optional>

#include "model/model_types.h"

namespace kvn {

// Exported helpers, kept exactly as clients know them. Type 0 throws
// (3, "Valve not found"); types 1 and 3 with sub-type 1, 2 or 3 give 9, 5
// or 1; every other case gives 1. The sub-type rule applies to type 3 too,
// so (3, 1) gives 9 although sub-type 1 is a type-1 switch.
int Get_valve_Range(kvn_VALVE_TYPE type, uint8_t sub_type);
// Sub-types 1 and 2 give type 1, 3 gives type 3, anything else type 0.
kvn_VALVE_TYPE get_rot_valve_type(int sub_type);

// What the channels derive from a rotary switch's sub-type.
struct ValveKind {
    kvn_VALVE_TYPE type;
    int highest_position;
};
// Sub-types 1, 2, 3: (1, 9), (1, 5), (3, 1); empty for any other.
std::optional<ValveKind> rotary_valve_kind(int sub_type);

}  // namespace kvn
