// Valve and TTL requests.
#include <utility>

#include "core/core_request.h"
#include "core/core_request_values.h"
#include "core/instruments_core.h"

namespace kvn {

// Without the core lock: a box's two-position switch keeps its class mutex
// for its whole wait (about 500 ms), and a read of another switch of that
// class would otherwise hold up every regulation pass meanwhile.
int32_t InstrumentsCore::Get_ValvePosition(uint32_t index) {
    return request(valveChannels, index, ControllerCheck::Yes, LockKind::Released,
                   [](ValveChannel_Framework& valve, uint32_t) {
                       return static_cast<int32_t>(valve.get_ValvePosition());
                   });
}

// A move may wait for the valve for seconds: it runs without the core lock.
void InstrumentsCore::Set_ValvePosition(uint32_t index, int32_t position, int32_t direction,
                                        bool wait) {
    request(valveChannels, index, ControllerCheck::Yes, LockKind::Released,
            [&](ValveChannel_Framework& valve, uint32_t) {
                valve.set_ValvePosition(position, direction, wait);
            });
}

std::pair<int32_t, int32_t> InstrumentsCore::Get_ValveRange(uint32_t index) {
    return request(valveChannels, index, ControllerCheck::No, LockKind::Released,
                   [](ValveChannel_Framework& valve, uint32_t) {
                       return std::make_pair(int32_t{0}, truncated_to_int32(valve.get_rangeMax()));
                   });
}

void InstrumentsCore::Set_TTLMode(uint32_t index, kvn_TTL_MODE mode) {
    request(ttlChannels, index, ControllerCheck::Yes, LockKind::Held,
            [&](TtlChannel_Framework& ttl, uint32_t) { ttl.set_TtlMode(mode); });
}

bool InstrumentsCore::Read_TTL(uint32_t index) {
    return request(ttlChannels, index, ControllerCheck::Yes, LockKind::Held,
                   [](TtlChannel_Framework& ttl, uint32_t) { return ttl.read_Ttl(); });
}

void InstrumentsCore::Trigger_TTL(uint32_t index) {
    request(ttlChannels, index, ControllerCheck::Yes, LockKind::Held,
            [](TtlChannel_Framework& ttl, uint32_t) { ttl.trigger_Ttl(); });
}

}  // namespace kvn
