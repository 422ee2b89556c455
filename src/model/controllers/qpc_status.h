// What the pressure controller's status word means to its controller: the
// power it reports and the refusal of a controller that cannot regulate.
#pragma once

#include <cstdint>

#include "model/model_types.h"

namespace kvn {

// 0 (paused) is Sleep, 1 (running) On, anything else Off.
kvn_POWER qpc_power_of_status(uint8_t status);
// The status when the controller can regulate; 3 (needs rearming), 2 (inlet
// pressure too high) and 0 (paused) throw their sdk_error_message.
uint8_t qpc_checked_status(uint8_t status);

}  // namespace kvn
