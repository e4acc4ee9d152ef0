#pragma once
// The system's error for an errno value: "No such file or directory (os error 2)".
#include "base/error.h"

namespace orvik {
Error os_error(int errnum);
}
