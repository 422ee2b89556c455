/*
 * Forwards the valve's reads and writes to the module's handle; the kind is set once, at
 * construction, so the accepted positions stay 0 and 1.
 */
#include "model/valve_channels/qoz_v.h"

#include <utility>

#include "model/instrument_type_of.h"
#include "protocols/qoz/qoz_handle.h"

namespace kvn {

QOZ_V::QOZ_V(std::shared_ptr<QOZ_handle> module, uint16_t controller_serial, uint8_t position)
    : SwitchBase_V(position), handle(std::move(module)) {
    // Reads the member, because module was moved from and is now empty.
    set_identity(Tools::GetInstrumentType(handle), controller_serial, ChannelKind::Valve, index);
    set_kind({kvn_VALVE_TYPE::Bypass, 1});
}

uint16_t QOZ_V::get_version() {
    return locked([&] { return handle->GetVersion(); });
}

uint16_t QOZ_V::get_serial() {
    return locked([&] { return handle->GetSerial(); });
}

int QOZ_V::get_ValvePosition() {
    return recorded([&]() -> int { return handle->GetValve(); });
}

void QOZ_V::set_ValvePosition(int position, int, bool) {
    recorded([&] {
        // Must precede the cast, which would turn 256 into 0.
        require_position(position);
        handle->SetValve(static_cast<uint8_t>(position));
    });
}

}  // namespace kvn
