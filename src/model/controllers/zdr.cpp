/*
 * Reports the identity and connection state of the inline pressure sensor from its handle,
 * recording only the failures of the power and status queries.
 */
#include "model/controllers/zdr.h"

#include "model/controllers/connection_state.h"
#include "model/instrument_type_of.h"

namespace kvn {

ZDR::ZDR(std::shared_ptr<ZDR_handle> h, uint16_t serial)
    : Master(Tools::GetInstrumentType(h), serial), handle(std::move(h)) {}

uint16_t ZDR::get_version() {
    return locked([&] { return handle->GetVersion(); });
}

uint16_t ZDR::get_serial() {
    return locked([&] { return handle->GetSerial(); });
}

std::shared_ptr<Handle_Framework> ZDR::get_handle() { return handle; }

kvn_POWER ZDR::get_power() {
    return recorded([&] { return power_while_connected(*handle); });
}

uint8_t ZDR::get_status() {
    return recorded([&] { return status_while_connected(*handle); });
}

// The position is fixed, so neither the handle nor the mutex is involved.
std::vector<uint8_t> ZDR::get_SensorsChanIndex() { return {0}; }

}  // namespace kvn
