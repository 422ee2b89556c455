// Builds the pressure channel that fits a handle's instrument type.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/handle_framework.h"
#include "model/pressure_channel.h"

namespace kvn {

// Pressure controllers (types 1, 2) and modular chains (4, 7); any other
// type fails with code 7 before anything is built. index is the controller's
// channel number or the chain's module slot.
std::shared_ptr<PressureChannel_Framework> make_pressure_channel(
    const std::shared_ptr<Handle_Framework>& handle, uint16_t controller_serial, uint8_t index);

}  // namespace kvn
