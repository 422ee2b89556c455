/*
 * Translates the controller's status word in two independent ways: as a power value, which never
 * fails, and as a check that throws for the states that prevent regulation.
 */
#include "model/controllers/qpc_status.h"

#include "foundation/errors.h"

namespace kvn {

kvn_POWER qpc_power_of_status(uint8_t status) {
    switch (status) {
        case 0:
            return kvn_POWER::Sleep;
        case 1:
            return kvn_POWER::On;
        default:
            return kvn_POWER::Off;
    }
}

uint8_t qpc_checked_status(uint8_t status) {
    switch (status) {
        case 3:
            throw sdk_error_message(kvn_ERROR_CODE::Module_is_sleep,
                                    "Instrument needs to be rearmed");
        case 2:
            throw sdk_error_message(kvn_ERROR_CODE::Overpressure, "Inlet pressure is too high");
        case 0:
            throw sdk_error_message(kvn_ERROR_CODE::Module_is_sleep, "QPC is paused");
        // Status 1 ends here, but so does an unknown one such as 7, which qpc_power_of_status
        // reports as Off.
        default:
            return status;
    }
}

}  // namespace kvn
