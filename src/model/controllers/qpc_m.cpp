/*
 * Passes the requests made to one pressure controller on to its shared QPC_handle. Power, status
 * and purge requests run through recorded(), which holds the class mutex and keeps a failure as
 * the controller's last error. The serial and the channel positions use locked(): the same mutex,
 * but the last error stays as it was.
 */
#include "model/controllers/qpc_m.h"

#include "model/controllers/qpc_status.h"
#include "model/instrument_type_of.h"

namespace kvn {

// The base is initialised before the member, so the type is read while h still owns the handle;
// the move empties h only afterwards.
QPC_M::QPC_M(std::shared_ptr<QPC_handle> h, uint16_t serial)
    : Master(Tools::GetInstrumentType(h), serial), handle(std::move(h)) {}

uint16_t QPC_M::get_version() { return handle->GetVersion(); }

uint16_t QPC_M::get_serial() {
    return locked([&] { return handle->GetSerial(); });
}

std::shared_ptr<Handle_Framework> QPC_M::get_handle() { return handle; }

void QPC_M::set_power(kvn_POWER power) {
    recorded([&] {
        switch (power) {
            case kvn_POWER::Off:
            case kvn_POWER::Sleep:
                handle->Reset();
                break;
            case kvn_POWER::On:
                handle->Activate();
                break;
            default:
                break;  // unknown values are ignored, without an error
        }
    });
}

// The raw status is mapped without being checked: a paused controller, status 0, reads as Sleep
// here, whereas get_status throws for it.
kvn_POWER QPC_M::get_power() {
    return recorded([&] { return qpc_power_of_status(handle->GetStatus()); });
}

uint8_t QPC_M::get_status() {
    return recorded([&] { return qpc_checked_status(handle->GetStatus()); });
}

void QPC_M::set_purge(uint8_t state) {
    recorded([&] {
        // Tested before the state, so another instrument type gets Wrong_command whatever value
        // was passed.
        if (type != kvn_INSTRUMENT_TYPE::QPC) {
            throw sdk_error_message(kvn_ERROR_CODE::Wrong_command, "Unavailable functionality");
        }
        switch (state) {
            case 1:
                // The purge drives every outlet, a zero being sampled too.
                if (handle->IsZeroCalibrationRunning()) {
                    throw sdk_error_message(kvn_ERROR_CODE::Calibrating, "Sensor is calibrating");
                }
                handle->SetPurgeOn();
                break;
            case 0:
                handle->SetPurgeOff();
                break;
            default:
                throw sdk_error_message(kvn_ERROR_CODE::Wrong_parameter,
                                        "Parameter is out of range");
        }
    });
}

std::vector<uint8_t> QPC_M::get_PressuresChanIndex() {
    return locked([&] { return handle->GetChannelNumbers(); });
}

}  // namespace kvn
