/*
 * Reports the identity, connection and sensor positions of the flow-sensor board from its protocol
 * handle; power and status are recorded operations, the other reads at most take the mutex.
 */
#include "model/controllers/rheobox.h"

#include "foundation/conversions.h"
#include "model/controllers/connection_state.h"
#include "model/instrument_type_of.h"

namespace kvn {

Rheobox::Rheobox(std::shared_ptr<SNB_handle> h, uint16_t serial)
    : Master(Tools::GetInstrumentType(h), serial), handle(std::move(h)) {}

uint16_t Rheobox::get_version() {
    return locked([&] { return handle->GetVersion(); });
}

uint16_t Rheobox::get_serial() {
    // A serial word of 0x1234 is reported as 1234, not as its binary value 4660.
    return locked([&] { return hex_to_dec(handle->GetSerial()); });
}

std::shared_ptr<Handle_Framework> Rheobox::get_handle() { return handle; }

kvn_POWER Rheobox::get_power() {
    return recorded([&] { return power_while_connected(*handle); });
}

uint8_t Rheobox::get_status() {
    return recorded([&] { return status_while_connected(*handle); });
}

std::vector<uint8_t> Rheobox::get_SensorsChanIndex() {
    return locked([&] { return handle->GetChannelNumbers(); });
}

}  // namespace kvn
