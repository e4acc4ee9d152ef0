#pragma once
// ORVIK_CHECK(condition): an invariant the code relies on. Unlike assert it
// stays in every build type, Release included (configure with
// -DORVIK_CHECKS=OFF to compile the checks out). A broken invariant is a
// fault of the program, never of its input or its surroundings (those are
// an Error): it writes "{file}:{line}: check failed: {condition}" on
// standard error and aborts.

namespace orvik::detail {
[[noreturn]] void check_failed(const char* condition, const char* file, int line) noexcept;
}  // namespace orvik::detail

#ifdef ORVIK_NO_CHECKS
#define ORVIK_CHECK(condition) static_cast<void>(sizeof(!(condition)))
#else
#define ORVIK_CHECK(condition)                           \
    (static_cast<bool>(condition) ? static_cast<void>(0) \
                                  : ::orvik::detail::check_failed(#condition, __FILE__, __LINE__))
#endif
