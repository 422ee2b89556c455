// How an exported function holds the core: one reference from
// InstrumentsCore::Get for the duration of its one core operation, dropped
// when the operation returns or throws, outside every core lock (the drop
// may destroy a core that kvn_close retired).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "api/api_frame.h"
#include "core/instruments_core.h"

namespace kvn::api {

// The auto-initialisation of the channel and controller functions: when no
// controller is open, detect and open every instrument (code 11 when none
// is found). Its reference is dropped before the call takes its own.
void initialise_if_needed();

// body(core) on the call's own reference, without auto-initialisation (the
// lifecycle and simulator functions).
template <class Body>
uint8_t with_core(Body&& body) {
    const std::shared_ptr<InstrumentsCore> core = InstrumentsCore::Get();
    std::forward<Body>(body)(*core);
    return kOk;
}

// A channel or controller function: auto-initialisation, then body(core).
// Check pointers and numbers before calling this, so a refused call opens
// nothing.
template <class Body>
uint8_t on_core(Body&& body) {
    initialise_if_needed();
    return with_core(std::forward<Body>(body));
}

}  // namespace kvn::api
