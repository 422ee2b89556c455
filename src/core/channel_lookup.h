// Resolves an index-or-id argument against one of the core's lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/errors.h"

namespace kvn {

// A value below the list's length is an index; any other is an id, and the
// first entry with that id is taken. An empty list fails with code 12, an
// unknown id with code 3. Call with vectorMutex held.
template <class T>
uint32_t find_channel_index(const std::vector<std::shared_ptr<T>>& list, uint32_t value) {
    if (list.empty()) {
        throw sdk_error(kvn_ERROR_CODE::No_modules_found);
    }
    if (value < list.size()) {
        return value;
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k]->id == value) {
            return static_cast<uint32_t>(k);
        }
    }
    throw sdk_error(kvn_ERROR_CODE::No_module_at_index);
}

}  // namespace kvn
