/*
 * Supplies the defaults of the controllers: an operation that a class does not override fails as a
 * recorded Wrong_command, while the channel lists come back empty.
 */
#include "model/master.h"

namespace kvn {

Master::Master(kvn_INSTRUMENT_TYPE instrument_type, uint16_t serial) {
    type = instrument_type;
    // Type 1 with serial 0x1234 gives 0x11234000; kind and position are both 0 for a controller,
    // so the low 12 bits stay clear.
    id = make_id(instrument_type, serial, ChannelKind::Controller, 0);
}

void Master::set_power(kvn_POWER) { recorded(throw_missing_capability<void>()); }
kvn_POWER Master::get_power() { return recorded(throw_missing_capability<kvn_POWER>()); }
uint8_t Master::get_status() { return recorded(throw_missing_capability<uint8_t>()); }
void Master::set_digital_output(uint8_t, uint8_t) { recorded(throw_missing_capability<void>()); }
void Master::set_purge(uint8_t) { recorded(throw_missing_capability<void>()); }
// Having no channels of a kind is no failure: the list is empty and lastError stays untouched.
std::vector<uint8_t> Master::get_PressuresChanIndex() { return {}; }
std::vector<uint8_t> Master::get_SensorsChanIndex() { return {}; }
std::vector<uint8_t> Master::get_ValvesChanIndex() { return {}; }
void Master::set_valvePositions(unsigned, int) { recorded(throw_missing_capability<void>()); }

}  // namespace kvn
