/*
 * Keeps a valve's kind and the position range derived from it in step, and gives the derived
 * channels their argument checks and their polling pause.
 */
#include "model/valve_channels/switch_base_v.h"

#include <thread>

#include "foundation/errors.h"

namespace kvn {

SwitchBase_V::SwitchBase_V(uint8_t position) : index(position) {}

kvn_VALVE_TYPE SwitchBase_V::get_ValveType() {
    return recorded([&] { return valveType; });
}

void SwitchBase_V::set_kind(const ValveKind& kind) {
    valveType = kind.type;
    rangeMin = 0.0;
    limitMin = 0.0;
    rangeMax = kind.highest_position;
    limitMax = kind.highest_position;
}

void SwitchBase_V::require_position(int position) const {
    const double p = position;
    // Both ends count: with a highest position of 9, 9 passes and 10 throws.
    if (p < rangeMin || p > rangeMax) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
}

void SwitchBase_V::require_direction_byte(int direction) {
    if (direction < 0 || direction > 0xFF) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
}

// Needs the lock held on entry; other threads can change the valve's state before it returns.
void SwitchBase_V::sleep_unlocked(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::this_thread::sleep_for(kPollInterval);
    lock.lock();
}

}  // namespace kvn
