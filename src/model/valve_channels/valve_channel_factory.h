// Builds the valve channel that fits a handle's instrument type.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/handle_framework.h"
#include "model/valve_channel.h"

namespace kvn {

// Modular chains (types 4, 7), valve/switch boxes (6) and air-flow modules
// (8, 9); any other type fails with code 7 before anything is built.
std::shared_ptr<ValveChannel_Framework> make_valve_channel(
    const std::shared_ptr<Handle_Framework>& handle, uint16_t controller_serial, uint8_t index);

}  // namespace kvn
