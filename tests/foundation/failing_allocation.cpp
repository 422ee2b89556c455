/*
 * Replaces the global allocation functions with malloc and free, and throws instead when the
 * calling thread has a failure due.
 */
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int failures_due = 0;
}

namespace kvn::test {

void fail_next_allocation_on_this_thread() { failures_due = 1; }

}  // namespace kvn::test

void* operator new(std::size_t size) {
    if (failures_due > 0) {
        // Counted down before the throw, so the allocation after the failed one succeeds again.
        --failures_due;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for exhausted memory here.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
