// The instrument type of an opened protocol handle, found from its class.
#pragma once

#include <memory>

#include "foundation/handle_framework.h"
#include "foundation/instrument_type.h"

namespace kvn::Tools {

// None for an empty pointer or a handle of no instrument family.
kvn_INSTRUMENT_TYPE GetInstrumentType(const std::shared_ptr<Handle_Framework>& handle);

}  // namespace kvn::Tools
