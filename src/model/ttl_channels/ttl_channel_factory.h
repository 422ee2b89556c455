// The TTL channels of an opened protocol handle.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/handle_framework.h"
#include "model/ttl_channel.h"

namespace kvn {

// TTL line `index` of the handle's instrument, sharing ownership of the
// handle; sdk_error 7, with nothing built, for a handle of no listed type
// (only the regular modular chain has TTL lines).
std::shared_ptr<TtlChannel_Framework> make_ttl_channel(
    const std::shared_ptr<Handle_Framework>& handle, uint16_t master_serial, uint8_t index);

}  // namespace kvn
