#pragma once
// ORVIK_UNDER_TSAN: 1 in a build with ThreadSanitizer (scripts/tsan.sh),
// whose run-time replaces some of what the tests rely on (operator new,
// the delivery of signals), else 0.
#if defined(__SANITIZE_THREAD__)
#define ORVIK_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIK_UNDER_TSAN 1
#endif
#endif
#ifndef ORVIK_UNDER_TSAN
#define ORVIK_UNDER_TSAN 0
#endif

// Why the tests that end a program by a signal skip under ThreadSanitizer:
// its run-time delivers a signal to the program's handler at points of its
// own, and now and then loses one sent to a program that waits (a few runs
// in a hundred under load, of any ending signal; none without the
// sanitizer).
namespace orvik::testing {
inline constexpr const char* kSignalsUnderTsan =
    "ThreadSanitizer's run-time now and then loses a signal sent to a program that waits";
}  // namespace orvik::testing
