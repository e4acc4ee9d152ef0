#include "support/allocation_fault.h"

#include <cstdlib>
#include <new>

#include "support/sanitizer.h"

// ThreadSanitizer's run-time defines operator new and delete itself, so a
// program under it cannot define them too.
#define ORVIK_ALLOCATION_FAULT (!ORVIK_UNDER_TSAN)

namespace orvik::testing {
namespace {

thread_local AllocationFault* t_allocation_fault = nullptr;

#if ORVIK_ALLOCATION_FAULT
void* allocate(std::size_t bytes) noexcept {
    if (AllocationFault* fault = t_allocation_fault; fault && bytes >= fault->bytes) {
        ++fault->failed;
        return nullptr;
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
}
#endif

}  // namespace

AllocationFault::AllocationFault(std::size_t bytes_) : bytes(bytes_), outer_(t_allocation_fault) {
    t_allocation_fault = this;
}

AllocationFault::~AllocationFault() { t_allocation_fault = outer_; }

bool AllocationFault::injectable() { return ORVIK_ALLOCATION_FAULT != 0; }

}  // namespace orvik::testing

#if ORVIK_ALLOCATION_FAULT
// The array and aligned forms stay the library's (or the sanitizer's): the
// library's array forms call on these, and each aligned allocation is
// released by its own aligned form.
void* operator new(std::size_t bytes) {
    if (void* p = orvik::testing::allocate(bytes)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return orvik::testing::allocate(bytes);
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }

void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
