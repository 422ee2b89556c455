/*
 * The connection check throws first, so the fixed answer is returned only for a connected handle.
 */
#include "model/controllers/connection_state.h"

namespace kvn {

kvn_POWER power_while_connected(const HidInstrumentBase& handle) {
    handle.throw_if_disconnected();
    return kvn_POWER::On;
}

uint8_t status_while_connected(const HidInstrumentBase& handle) {
    handle.throw_if_disconnected();
    return 0;
}

}  // namespace kvn
