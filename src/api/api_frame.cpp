#include "api/api_frame.h"

#include <exception>

namespace kvn::api {
namespace {

void log_error_line(const std::string& detail) noexcept {
    try {
        Logging::error("API_ERROR\t" + detail);
    } catch (...) {
    }
}

template <class E>
std::string describe(const E& e) {
    std::ostringstream os;
    os << e;
    return os.str();
}

}  // namespace

uint8_t result_of_current_exception() noexcept {
    try {
        throw;  // rethrow the exception in flight, unsliced
    } catch (const sdk_error_message& e) {
        log_error_line([&] {
            try {
                return describe(e.code()) + ": " + e.message();
            } catch (...) {
                return std::string();
            }
        }());
        return static_cast<uint8_t>(e.code());
    } catch (const sdk_error& e) {
        log_error_line([&] {
            try {
                return describe(e.code());
            } catch (...) {
                return std::string();
            }
        }());
        return static_cast<uint8_t>(e.code());
    } catch (const std::exception& e) {
        log_error_line(e.what());
        return static_cast<uint8_t>(kvn_ERROR_CODE::Dll_dependency_error);
    } catch (...) {
        log_error_line("Unknown error");
        return static_cast<uint8_t>(kvn_ERROR_CODE::Dll_dependency_error);
    }
}

}  // namespace kvn::api
