/*
 * Wraps an errno value's system message and number into an Error.
 */
#include "base/os_error.h"

#include <string>
#include <system_error>

namespace orvik {
Error os_error(int errnum) {
    return Error(std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")");
}
}  // namespace orvik
