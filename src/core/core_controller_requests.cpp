// Controller requests: each runs without the core lock (a power command may
// take a while) and without a controller check, since it names the
// controller itself.
#include "core/core_request.h"
#include "core/instruments_core.h"

namespace kvn {

kvn_POWER InstrumentsCore::Get_Power(uint32_t index) {
    return request(controllers, index, ControllerCheck::No, LockKind::Released,
                   [](Master& controller, uint32_t) { return controller.get_power(); });
}

void InstrumentsCore::Set_Power(uint32_t index, kvn_POWER power) {
    request(controllers, index, ControllerCheck::No, LockKind::Released,
            [&](Master& controller, uint32_t) { controller.set_power(power); });
}

void InstrumentsCore::Set_Purge(uint32_t index, uint8_t state) {
    request(controllers, index, ControllerCheck::No, LockKind::Released,
            [&](Master& controller, uint32_t) { controller.set_purge(state); });
}

void InstrumentsCore::Set_DigitalOutput(uint32_t index, uint8_t port, uint8_t state) {
    request(controllers, index, ControllerCheck::No, LockKind::Released,
            [&](Master& controller, uint32_t) { controller.set_digital_output(port, state); });
}

void InstrumentsCore::Set_AllValves(uint32_t index, uint32_t module, int32_t position) {
    request(controllers, index, ControllerCheck::No, LockKind::Released,
            [&](Master& controller, uint32_t) { controller.set_valvePositions(module, position); });
}

}  // namespace kvn
