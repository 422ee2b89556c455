// Result codes and the exception types that carry failures through the library.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

#include "foundation/instrument_type.h"

namespace kvn {

// The one-byte result of the exported functions. The underlying type is wider
// so that out-of-range values read from outside can still be printed as such.
enum class kvn_ERROR_CODE : int32_t {
    OK = 0,
    USB_error = 1,
    Wrong_command = 2,
    No_module_at_index = 3,
    Wrong_module = 4,
    Module_is_sleep = 5,
    Master_error = 6,
    Failed_init_all_instr = 7,
    Wrong_parameter = 8,
    Overpressure = 9,
    Underpressure = 10,
    No_instr_found = 11,
    No_modules_found = 12,
    No_pressure_controller_found = 13,
    Calibrating = 14,
    Dll_dependency_error = 15,
    Processing = 16,
};

// A failure with a result code and no text of its own.
class sdk_error : public std::exception {
public:
    explicit sdk_error(kvn_ERROR_CODE code) noexcept : code_(code) {}
    kvn_ERROR_CODE code() const noexcept { return code_; }

private:
    kvn_ERROR_CODE code_;
};

// A failure with a result code and a text.
class sdk_error_message : public sdk_error {
public:
    sdk_error_message(kvn_ERROR_CODE code, std::string message)
        : sdk_error(code), message_(std::move(message)) {}
    sdk_error_message(kvn_ERROR_CODE code, const char* message)
        : sdk_error(code), message_(message != nullptr ? message : "") {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// An open device is not connected, or a HID read or write failed.
class connection_lost_error : public std::exception {};
// A channel number is above 7 or names an absent channel.
class missing_channel_error : public std::exception {};
// A device cannot be opened (no such serial, wrong type, open failed).
class connection_failed_error : public std::exception {};
// A handle did not become ready in time, or an awaited answer never came.
class initialization_timeout_error : public std::exception {};

std::ostream& operator<<(std::ostream& os, kvn_ERROR_CODE code);
std::ostream& operator<<(std::ostream& os, sdk_error error);
std::ostream& operator<<(std::ostream& os, sdk_error_message error);

// The standard detail text of a code (the type is accepted and not used).
std::string GetErrorDetail(kvn_ERROR_CODE code, kvn_INSTRUMENT_TYPE type);
// The detail text of a code as a protocol handle of the given type means it.
std::string GetHandleErrorDetail(kvn_ERROR_CODE code, kvn_INSTRUMENT_TYPE type);

// Shorthand for the common throw of a bare code.
[[noreturn]] inline void throw_code(kvn_ERROR_CODE code) { throw sdk_error(code); }

}  // namespace kvn
