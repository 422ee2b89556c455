#include "foundation/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <locale>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <pthread.h>
#include <sys/random.h>
#endif

namespace kvn::platform {

namespace {

// Trivially destructible, unlike a string: the exiting thread's own
// thread-locals go before the static destructors, which may still log.
struct ThreadIdText {
    char text[32];
    std::size_t length;
};

ThreadIdText make_thread_id_text() {
    std::ostringstream os;
    os.imbue(std::locale::classic());  // the client's locale must not group the digits
#if defined(_WIN32)
    os << static_cast<unsigned long>(GetCurrentThreadId());
#elif defined(__APPLE__)
    os << static_cast<const void*>(pthread_self());
#else
    os << static_cast<unsigned long>(pthread_self());
#endif
    const std::string digits = os.str();
    ThreadIdText id{};
    id.length = digits.copy(id.text, sizeof id.text);
    return id;
}

}  // namespace

std::string thread_id_text() {
    thread_local const ThreadIdText cached = make_thread_id_text();
    return std::string(cached.text, cached.length);
}

bool local_time(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    // Here the destination comes first and zero means success.
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

bool os_random_bytes(uint8_t* out, std::size_t size) {
#if defined(_WIN32)
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 20));
        if (BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            return false;
        }
        out += chunk;
        size -= chunk;
    }
    return true;
#elif defined(__APPLE__)
    // getentropy gives at most 256 bytes a call.
    while (size > 0) {
        const std::size_t chunk = std::min<std::size_t>(size, 256);
        if (getentropy(out, chunk) != 0) {
            return false;
        }
        out += chunk;
        size -= chunk;
    }
    return true;
#else
    while (size > 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;  // ENOSYS on an old kernel, or a filter that forbids the call
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
#endif
}

}  // namespace kvn::platform
