#pragma once
// Debian's YARA compiler (package yara, installed by scripts/setup-deps.sh)
// as the judge of the YARA rules the program stores.
#include <string>

namespace orvik::testing {

// The yarac on the PATH; throws, naming the package, when there is none, so
// a test that needs it fails instead of skipping.
std::string yarac_path();

// Compiles `source` as one YARA file: empty when yarac accepts it, else its
// messages (never empty).
std::string yara_compile_errors(const std::string& source);

}  // namespace orvik::testing
