#include "model/controllers/qoz_m.h"

#include "model/controllers/connection_state.h"
#include "model/instrument_type_of.h"

namespace kvn {

QOZ_M::QOZ_M(std::shared_ptr<QOZ_handle> h, uint16_t serial)
    : Master(Tools::GetInstrumentType(h), serial), handle(std::move(h)) {}

uint16_t QOZ_M::get_version() { return handle->GetVersion(); }
uint16_t QOZ_M::get_serial() { return handle->GetSerial(); }

// The implicit conversion adjusts the pointer to the second base; a
// reinterpreting cast would not.
std::shared_ptr<Handle_Framework> QOZ_M::get_handle() { return handle; }

kvn_POWER QOZ_M::get_power() {
    return recorded([&] { return power_while_connected(*handle); });
}

uint8_t QOZ_M::get_status() {
    return recorded([&] { return status_while_connected(*handle); });
}

std::vector<uint8_t> QOZ_M::get_SensorsChanIndex() { return {0}; }
std::vector<uint8_t> QOZ_M::get_ValvesChanIndex() { return {0}; }

}  // namespace kvn
