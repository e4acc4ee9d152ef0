#include "base/check.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvik::detail {

void check_failed(const char* condition, const char* file, int line) noexcept {
    // One write, without the line writer or stdio: either may be what broke.
    char text[1024];
    const int n = std::snprintf(text, sizeof text, "%s:%d: check failed: %s\n", file, line, condition);
    if (n > 0) (void)!::write(STDERR_FILENO, text, n < int(sizeof text) ? std::size_t(n) : sizeof text - 1);
    std::abort();
}

}  // namespace orvik::detail
