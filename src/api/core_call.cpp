/*
 * Starts the core on demand, ahead of on_core's body.
 */
#include "api/core_call.h"

namespace kvn::api {

void initialise_if_needed() {
    if (!InstrumentsCore::isInit()) {
        const std::shared_ptr<InstrumentsCore> core = InstrumentsCore::Get();
        // A throw here keeps on_core from running its body.
        core->CreateAll();
    }
}

}  // namespace kvn::api
