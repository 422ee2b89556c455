// The three log-control exports: no call line, no core, usable at any time.
#include <cstring>

#include "api/api_frame.h"
#include "kvn_devkit.h"

using kvn::api::guarded;

extern "C" {

KVN_API kvn_ERROR_CODE kvn_set_log_verbosity(uint32_t verbosity) {
    return guarded([&] {
        kvn::Logging::set_verbosity(verbosity);
        return kvn::api::kOk;
    });
}

KVN_API kvn_ERROR_CODE kvn_set_log_output_mode(uint8_t to_file, uint8_t to_stderr,
                                               uint8_t to_queue) {
    return guarded([&] {
        kvn::Logging::set_output_mode(to_file != 0, to_stderr != 0, to_queue != 0);
        return kvn::api::kOk;
    });
}

KVN_API uint8_t kvn_get_next_log(char* line) {
    return guarded([&]() -> uint8_t {
        char* out = kvn::api::require_pointer(line);  // before taking a line
        const auto next = kvn::Logging::get_next_log();
        if (!next) {
            return 1;
        }
        std::memcpy(out, next->data(), next->size());
        return kvn::api::kOk;
    });
}

}  // extern "C"
