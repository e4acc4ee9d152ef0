/*
 * Returns the build-time macros ORVIK_VERSION and ORVIK_SHORT_VERSION as strings.
 */
#include "base/version.h"

namespace orvik {

std::string version() { return ORVIK_VERSION; }

std::string short_version() { return ORVIK_SHORT_VERSION; }

}  // namespace orvik
