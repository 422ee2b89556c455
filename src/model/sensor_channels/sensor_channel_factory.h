// Makes the sensor channel of an opened instrument's handle.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/handle_framework.h"
#include "model/sensor_channel.h"

namespace kvn {

// The channel at index of the controller with that serial; sdk_error 7 for
// an instrument type without sensor channels. A constructor's failure
// passes through.
std::shared_ptr<SensorChannel_Framework> make_sensor_channel(
    const std::shared_ptr<Handle_Framework>& handle, uint16_t serial, uint8_t index);

}  // namespace kvn
