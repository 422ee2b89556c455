// How a call ended: its result code, and whether the failure carried a text
// of its own (sdk_error_message) or was a plain code (sdk_error).
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "foundation/errors.h"

namespace kvn::test {

struct Outcome {
    kvn_ERROR_CODE code = kvn_ERROR_CODE::OK;
    bool with_text = false;
    std::string text;

    bool operator==(const Outcome& other) const {
        return code == other.code && with_text == other.with_text && text == other.text;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << o.code;
    if (o.with_text) {
        os << " \"" << o.text << "\"";
    }
    return os;
}

inline Outcome ok() { return {}; }
inline Outcome plain(kvn_ERROR_CODE code) { return {code, false, {}}; }
inline Outcome message(kvn_ERROR_CODE code, std::string text) {
    return {code, true, std::move(text)};
}

template <class F>
Outcome outcome_of(F&& call) {
    try {
        call();
    } catch (const sdk_error_message& e) {
        return message(e.code(), e.message());
    } catch (const sdk_error& e) {
        return plain(e.code());
    }
    return ok();
}

}  // namespace kvn::test
