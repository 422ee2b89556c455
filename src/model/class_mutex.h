// The class-wide mutex of one controller or channel class. It is never
// destroyed, so that threads still running at unload or exit never lock a
// destroyed mutex.
#pragma once

#include <mutex>

#include "foundation/no_destructor.h"

namespace kvn {

template <class Class>
std::mutex& class_mutex() {
    static NoDestructor<std::mutex> mutex;
    return *mutex;
}

}  // namespace kvn
