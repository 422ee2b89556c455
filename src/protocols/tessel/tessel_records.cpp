/*
 * Answers the two status-byte questions that take more than a single bit test: a
 * firmware-dependent air-bubble flag and a pressure fault turned into an exception.
 */
#include "protocols/tessel/tessel_records.h"

#include "foundation/errors.h"
#include "protocols/tessel/tessel_firmware.h"

namespace kvn {

bool FlowVxStatus::HasAirBubble() const {
    return tessel::firmware_class(version_, oem_) == tessel::FirmwareClass::Recent && bit(2);
}

uint8_t FlowVxStatus::ThrowIfPressureError() const {
    if (IsUnderPressure()) {
        throw_code(kvn_ERROR_CODE::Underpressure);
    }
    if (IsOverPressure()) {
        throw_code(kvn_ERROR_CODE::Overpressure);
    }
    return raw_;
}

}  // namespace kvn
