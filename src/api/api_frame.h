// The frame every exported function follows: the call line, the guarded body
// and the mapping of every failure to a one-byte result. No exception leaves
// an exported function.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/errors.h"
#include "foundation/log_line.h"
#include "foundation/logging.h"

namespace kvn::api {

namespace detail {

// A text argument shows at most its first kMaxLoggedTextLength bytes, then
// the cut mark with its length, so that no text makes a call line long.
constexpr std::size_t kMaxLoggedTextLength = 256;

inline void append_text(std::ostream& os, std::string_view text) {
    if (text.size() <= kMaxLoggedTextLength) {
        os << text;
    } else {
        os << text.substr(0, kMaxLoggedTextLength) << cut_mark(text.size());
    }
}
inline void append_argument(std::ostream& os, const char* text) {
    append_text(os, text ? std::string_view(text) : std::string_view("(null)"));
}
inline void append_argument(std::ostream& os, char* text) {
    append_argument(os, static_cast<const char*>(text));
}
inline void append_argument(std::ostream& os, const std::string& text) { append_text(os, text); }
// One-byte arguments print as numbers, never as characters.
inline void append_argument(std::ostream& os, uint8_t value) { os << static_cast<int>(value); }
inline void append_argument(std::ostream& os, int8_t value) { os << static_cast<int>(value); }
template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
void append_argument(std::ostream& os, T value) {
    os << value;  // floats: default format, 6 significant digits
}

}  // namespace detail

// "API_CALL<TAB>name(arg, arg)" at DEBUG; composed only when it will be written.
template <class... Args>
void log_function_call(const char* name, const Args&... args) {
    if (!Logging::is_enabled(LogLevel::DEBUG)) {
        return;
    }
    std::ostringstream os;
    os.imbue(std::locale::classic());  // the client's locale must not change the line
    os << "API_CALL\t" << name << '(';
    [[maybe_unused]] const char* separator = "";
    ((os << separator, detail::append_argument(os, args), separator = ", "), ...);
    os << ')';
    Logging::debug(os.str());
}

// Maps the exception in flight to its result code, writing its "API_ERROR"
// line. Call only from inside a catch block.
uint8_t result_of_current_exception() noexcept;

// Runs body (returning the result byte) inside the four catch clauses.
template <class Body>
uint8_t guarded(Body&& body) noexcept {
    try {
        return static_cast<uint8_t>(body());
    } catch (...) {
        return result_of_current_exception();
    }
}

// The whole frame: the call line is written inside the guarded region too.
template <class Body, class... Args>
uint8_t exported_call(const char* name, Body&& body, const Args&... args) noexcept {
    return guarded([&]() -> uint8_t {
        log_function_call(name, args...);
        return static_cast<uint8_t>(body());
    });
}

constexpr uint8_t kOk = 0;

// Refuses a NULL input text or output with code 8 before anything happens.
template <class T>
T* require_pointer(T* pointer) {
    if (pointer == nullptr) {
        throw sdk_error(kvn_ERROR_CODE::Wrong_parameter);
    }
    return pointer;
}

// Every output of a call at once, before the library is started or the
// core is asked anything, so that a refused call changes nothing.
template <class... T>
void require_outputs(T*... pointers) {
    (require_pointer(pointers), ...);
}

// The detection frame: a count instead of a code, so every failure (after
// its "API_ERROR" line) reads as nothing found.
template <class Body>
uint8_t guarded_count(Body&& body) noexcept {
    try {
        return static_cast<uint8_t>(body());
    } catch (...) {
        result_of_current_exception();
        return 0;
    }
}

// An output text: its bytes only, no NUL; nothing for an empty text.
void store_text(char* out, const std::string& text);

// Refuses a client number that is not finite with code 8 before any conversion.
inline double require_finite(double value) {
    if (!std::isfinite(value)) {
        throw sdk_error(kvn_ERROR_CODE::Wrong_parameter);
    }
    return value;
}

}  // namespace kvn::api
