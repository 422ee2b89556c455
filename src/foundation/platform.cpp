#include "foundation/platform.h"

#include <locale>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kvn::platform {

std::string thread_id_text() {
    thread_local const std::string cached = [] {
    std::ostringstream os;
    os.imbue(std::locale::classic());  // the client's locale must not group the digits
#if defined(_WIN32)
    os << static_cast<unsigned long>(GetCurrentThreadId());
#elif defined(__APPLE__)
    os << static_cast<const void*>(pthread_self());
#else
    os << static_cast<unsigned long>(pthread_self());
#endif
    return os.str();
    }();
    return cached;
}

bool local_time(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

}  // namespace kvn::platform
