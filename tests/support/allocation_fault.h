#pragma once
// Makes a thread's large allocations fail. The test programs that use it
// define the plain forms of operator new and delete themselves, on malloc
// and free as the C++ library's own: while an AllocationFault of the
// calling thread lives, operator new of at least its size throws
// std::bad_alloc, as when memory has run out; every other allocation is
// made as before.
#include <cstddef>

namespace orvik::testing {

struct AllocationFault {
    explicit AllocationFault(std::size_t bytes);
    ~AllocationFault();
    AllocationFault(const AllocationFault&) = delete;
    AllocationFault& operator=(const AllocationFault&) = delete;

    // Whether this build makes allocations fail: not under ThreadSanitizer.
    static bool injectable();

    std::size_t bytes;
    int failed = 0;  // the allocations refused

private:
    AllocationFault* outer_;
};

}  // namespace orvik::testing
