// Power and status of the instruments that have no state of their own to
// report: on and ready while their device is connected.
#pragma once

#include <cstdint>

#include "foundation/hid_instrument_base.h"
#include "model/model_types.h"

namespace kvn {

// On while connected, else connection_lost_error.
kvn_POWER power_while_connected(const HidInstrumentBase& handle);
// 0 while connected, else connection_lost_error.
uint8_t status_while_connected(const HidInstrumentBase& handle);

}  // namespace kvn
