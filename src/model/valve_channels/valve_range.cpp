/*
 * Keeps the rotary sub-types in one switch, rotary_valve_kind, which the other two functions
 * consult, so a new sub-type is added there alone.
 */
#include "model/valve_channels/valve_range.h"

#include "foundation/errors.h"

namespace kvn {

int Get_valve_Range(kvn_VALVE_TYPE type, uint8_t sub_type) {
    if (type == kvn_VALVE_TYPE::None) {
        throw sdk_error_message(kvn_ERROR_CODE::No_module_at_index, "Valve not found");
    }
    if (type == kvn_VALVE_TYPE::Rotary || type == kvn_VALVE_TYPE::Rotary2) {
        if (const auto kind = rotary_valve_kind(sub_type)) {
            return kind->highest_position;
        }
    }
    // An unlisted sub-type also lands here: Rotary with 7 gives 1, whereas the channels throw when
    // rotary_valve_kind comes back empty.
    return 1;
}

kvn_VALVE_TYPE get_rot_valve_type(int sub_type) {
    const auto kind = rotary_valve_kind(sub_type);
    return kind ? kind->type : kvn_VALVE_TYPE::None;
}

std::optional<ValveKind> rotary_valve_kind(int sub_type) {
    switch (sub_type) {
        case 1:
            return ValveKind{kvn_VALVE_TYPE::Rotary, 9};
        case 2:
            return ValveKind{kvn_VALVE_TYPE::Rotary, 5};
        case 3:
            return ValveKind{kvn_VALVE_TYPE::Rotary2, 1};
        default:
            return std::nullopt;
    }
}

}  // namespace kvn
