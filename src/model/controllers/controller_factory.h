// The controller of an opened protocol handle.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/handle_framework.h"
#include "model/master.h"

namespace kvn {

// The controller class of the handle's instrument type, sharing ownership of
// the handle; sdk_error 7, with nothing built, for a handle of no listed type.
std::shared_ptr<Master> make_controller(const std::shared_ptr<Handle_Framework>& handle,
                                        uint16_t serial);

}  // namespace kvn
