#include "api/api_frame.h"

#include <cstring>
#include <exception>

namespace kvn::api {
namespace {

// Writes "API_ERROR<TAB>" and what compose() gives; a failure while composing
// or logging must not escape the exported function.
template <class Compose>
void log_error_line(Compose&& compose) noexcept {
    try {
        std::ostringstream os;
        os << "API_ERROR\t";
        compose(os);
        Logging::error(os.str());
    } catch (...) {
    }
}

}  // namespace

void store_text(char* out, const std::string& text) {
    if (!text.empty()) {
        std::memcpy(out, text.data(), text.size());
    }
}

uint8_t result_of_current_exception() noexcept {
    try {
        throw;  // rethrow the exception in flight, unsliced
    } catch (const sdk_error_message& e) {
        log_error_line([&](std::ostream& os) { os << e.code() << ": " << e.message(); });
        return static_cast<uint8_t>(e.code());
    } catch (const sdk_error& e) {
        log_error_line([&](std::ostream& os) { os << e.code(); });
        return static_cast<uint8_t>(e.code());
    } catch (const connection_lost_error&) {
        // A lost device is code 1 on every path, as a recorded operation
        // would have turned it: also where no operation recorded it (the
        // unrecorded controller and channel operations, the handles' own
        // calls), which would otherwise read as a missing dependency.
        constexpr kvn_ERROR_CODE kLost = kvn_ERROR_CODE::USB_error;
        log_error_line([](std::ostream& os) {
            os << kLost << ": " << GetHandleErrorDetail(kLost, kvn_INSTRUMENT_TYPE::None);
        });
        return static_cast<uint8_t>(kLost);
    } catch (const std::exception& e) {
        log_error_line([&](std::ostream& os) { os << e.what(); });
        return static_cast<uint8_t>(kvn_ERROR_CODE::Dll_dependency_error);
    } catch (...) {
        log_error_line([](std::ostream& os) { os << "Unknown error"; });
        return static_cast<uint8_t>(kvn_ERROR_CODE::Dll_dependency_error);
    }
}

}  // namespace kvn::api
