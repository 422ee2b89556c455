// The common shape of the core's request operations (private to the core's
// source files).
#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

#include "core/channel_lookup.h"
#include "core/instruments_core.h"

namespace kvn {

template <class Entry, class Call>
auto InstrumentsCore::request(std::vector<std::shared_ptr<Entry>>& list, uint32_t value,
                              ControllerCheck check, LockKind lock_kind, Call&& call) {
    std::unique_lock lock(vectorMutex());
    const uint32_t index = find_channel_index(list, value);
    const std::shared_ptr<Entry> entry = list[index];
    if constexpr (std::is_base_of_v<Slave, Entry>) {
        if (check == ControllerCheck::Yes) {
            // Its value is not used; a controller that is paused, asleep or
            // lost stops the request here.
            find_controller(*entry).get_status();
        }
    }
    if (lock_kind == LockKind::Released) {
        // After this only the copied entry is used, never the index: the
        // lists may be rebuilt meanwhile.
        lock.unlock();
    }
    return std::forward<Call>(call)(*entry, index);
}

}  // namespace kvn
