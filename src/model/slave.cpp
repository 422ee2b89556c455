/*
 * Stores the range, limits and identity common to the channels; range and limit accessors are
 * single atomic operations without a lock.
 */
#include "model/slave.h"

namespace kvn {

double Slave::get_rangeMin() { return rangeMin.load(); }
double Slave::get_rangeMax() { return rangeMax.load(); }
void Slave::set_LimitMin(double value) { limitMin.store(value); }
void Slave::set_LimitMax(double value) { limitMax.store(value); }
uint8_t Slave::Get_Index() { return recorded(throw_missing_capability<uint8_t>()); }

// masterSN is not atomic, so call this before other threads can reach the channel.
void Slave::set_identity(kvn_INSTRUMENT_TYPE instrument_type, uint16_t master_serial,
                         ChannelKind kind, uint32_t position) {
    type = instrument_type;
    masterSN = master_serial;
    id = make_id(instrument_type, master_serial, kind, position);
}

}  // namespace kvn
