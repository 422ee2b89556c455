// Makes the next allocation with operator new on the calling thread fail
// with std::bad_alloc, as memory running out would: the failure that writing
// a log line can meet. The test binary that links failing_allocation.cpp
// replaces the global operator new for this.
#pragma once

namespace kvn::test {

void fail_next_allocation_on_this_thread();

}  // namespace kvn::test
