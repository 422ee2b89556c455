#include "foundation/platform.h"

#include <cstddef>
#include <locale>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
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
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

}  // namespace kvn::platform
