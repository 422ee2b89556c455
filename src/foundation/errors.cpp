/*
 * Turns result codes into text in separate ways: the stream operators print a code's name,
 * GetErrorDetail gives a sentence for the code alone, and GetHandleErrorDetail chooses the
 * sentence by code and instrument type. The operators for the exception types build on the one for
 * bare codes. Values without a text of their own never fail: they give a numbered message,
 * "Unknown error" or an empty string.
 */
#include "foundation/errors.h"

#include <array>

namespace kvn {
namespace {

// Indexed by the numeric value of kvn_ERROR_CODE, so the order must follow the enum, from OK at 0
// to Processing at 16. A size larger than the list would leave null pointers at its end.
constexpr std::array<const char*, 17> kCodeNames = {
    "OK",
    "USB_error",
    "Wrong_command",
    "No_module_at_index",
    "Wrong_module",
    "Module_is_sleep",
    "Master_error",
    "Failed_init_all_instr",
    "Wrong_parameter",
    "Overpressure",
    "Underpressure",
    "No_instr_found",
    "No_modules_found",
    "No_pressure_controller_found",
    "Calibrating",
    "Dll_dependency_error",
    "Processing",
};

bool is_chain(kvn_INSTRUMENT_TYPE type) {
    return type == kvn_INSTRUMENT_TYPE::Tessel || type == kvn_INSTRUMENT_TYPE::Tessel_OEM;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, kvn_ERROR_CODE code) {
    const auto value = static_cast<int32_t>(code);
    // As unsigned, a negative value becomes a huge one, so the single comparison below rejects
    // both ends: -1 turns into 4294967295 and prints as "Unknown error code (-1)".
    const auto as_unsigned = static_cast<uint32_t>(value);
    if (as_unsigned < kCodeNames.size()) {
        return os << kCodeNames[as_unsigned];
    }
    return os << "Unknown error code (" << value << ")";
}

// Overloads are chosen by static type: an sdk_error_message streamed through an sdk_error
// reference prints its code name without the text.
std::ostream& operator<<(std::ostream& os, sdk_error error) { return os << error.code(); }

std::ostream& operator<<(std::ostream& os, sdk_error_message error) {
    return os << error.code() << ": " << error.message();
}

std::string GetErrorDetail(kvn_ERROR_CODE code, kvn_INSTRUMENT_TYPE /*type*/) {
    switch (code) {
        case kvn_ERROR_CODE::Wrong_command:
        case kvn_ERROR_CODE::Wrong_module:
            return "Unavailable functionality";
        case kvn_ERROR_CODE::No_module_at_index:
        case kvn_ERROR_CODE::No_modules_found:
        case kvn_ERROR_CODE::No_pressure_controller_found:
            return "There is no module at this index";
        case kvn_ERROR_CODE::Module_is_sleep:
            return "Module is in sleep mode";
        case kvn_ERROR_CODE::Wrong_parameter:
            return "Parameter is out of range";
        case kvn_ERROR_CODE::Calibrating:
            return "Sensor is calibrating";
        case kvn_ERROR_CODE::Processing:
            return "Switch is currently changing position";
        // OK ends up here too, so success has to be told apart before asking for a detail.
        default:
            return "Unknown error";
    }
}

// The same code can mean different things: No_module_at_index concerns the calibration table on an
// SNB, an absent module on a chain, and gives an empty string for other types. An empty result
// means that the code has no text for that type.
std::string GetHandleErrorDetail(kvn_ERROR_CODE code, kvn_INSTRUMENT_TYPE type) {
    const bool pressure_controller =
        type == kvn_INSTRUMENT_TYPE::QPC || type == kvn_INSTRUMENT_TYPE::QPCVX;
    const bool board = type == kvn_INSTRUMENT_TYPE::SNB;
    switch (code) {
        case kvn_ERROR_CODE::OK:
            return "OK";
        case kvn_ERROR_CODE::USB_error:
            return "USB connection not initialized or closed";
        case kvn_ERROR_CODE::Wrong_command:
            if (pressure_controller) return "Wrong channel";
            if (board) return "No rheocell found";
            if (is_chain(type)) return "Wrong command was sent";
            return "";
        case kvn_ERROR_CODE::No_module_at_index:
            if (board) return "Rheocell does not support calibration table";
            if (is_chain(type)) return "There is no module at this index";
            return "";
        case kvn_ERROR_CODE::Wrong_module:
            return is_chain(type) ? "Wrong used module" : "";
        case kvn_ERROR_CODE::Module_is_sleep:
            return is_chain(type) ? "Module is in sleep mode" : "";
        case kvn_ERROR_CODE::Master_error:
            return is_chain(type) ? "Wrong hardware setup" : "";
        default:
            return "";
    }
}

}  // namespace kvn
