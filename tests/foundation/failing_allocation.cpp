#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int failures_due = 0;

void* allocate(std::size_t size) {
    if (failures_due > 0) {
        --failures_due;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

namespace kvn::test {

void fail_next_allocation_on_this_thread() { failures_due = 1; }

}  // namespace kvn::test

#ifdef KVN_TEST_ALLOCATION_LINKED_BY_NAME
// The sanitizer runtime linked into this program defines operator new and
// delete itself, so they cannot be replaced in C++: the link binds their
// names to these functions instead (see CMakeLists.txt). They are visible
// to the shared libraries too, as operator new is: the standard library's own
// allocations must reach them.
#define KVN_TEST_VISIBLE __attribute__((visibility("default")))
extern "C" KVN_TEST_VISIBLE void* kvn_test_operator_new(std::size_t size) {
    return allocate(size);
}
extern "C" KVN_TEST_VISIBLE void kvn_test_operator_delete(void* p) noexcept { std::free(p); }
extern "C" KVN_TEST_VISIBLE void kvn_test_operator_delete_sized(void* p, std::size_t) noexcept {
    std::free(p);
}
#else
void* operator new(std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
