/*
 * Stores and hands out an instrument's last failure, which call_and_update_error clears before
 * each operation and the getters copy under the object's mutex.
 */
#include "model/instrument.h"

namespace kvn {

uint16_t Instrument::get_version() { return 0; }
uint16_t Instrument::get_serial() { return 0; }

kvn_ERROR_CODE Instrument::get_errorCode() const {
    std::scoped_lock lock(object_mutex());
    return lastError ? lastError->code() : kvn_ERROR_CODE::OK;
}

std::string Instrument::get_detail() const {
    std::scoped_lock lock(object_mutex());
    return lastError ? lastError->message() : std::string("OK");
}

std::optional<sdk_error_message> Instrument::get_last_error() const {
    std::scoped_lock lock(object_mutex());
    return lastError;
}

// Must run inside a catch handler with the object's mutex held: the bare throw re-raises the
// exception in flight so that the handlers can sort it by type, and with none in flight it would
// terminate the program.
void Instrument::record_current_failure() {
    try {
        throw;
    } catch (const sdk_error_message& e) {
        lastError = e;
        throw;
    } catch (const sdk_error& e) {
        lastError.emplace(e.code(), GetErrorDetail(e.code(), type));
        throw;
    } catch (const connection_lost_error&) {
        lastError.emplace(kvn_ERROR_CODE::USB_error,
                          GetHandleErrorDetail(kvn_ERROR_CODE::USB_error, type));
        // The caller gets the recorded form, so a lost connection arrives as USB_error and not as
        // connection_lost_error.
        throw sdk_error_message(*lastError);
    } catch (const missing_channel_error&) {
        lastError.emplace(kvn_ERROR_CODE::No_module_at_index, "There is no module at this index");
        throw sdk_error_message(*lastError);
    }
    // Anything else passes through untouched, with nothing recorded.
}

}  // namespace kvn
