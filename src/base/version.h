#pragma once
// The program's version. Its one home is the project's VERSION in the top
// CMakeLists.txt; everything that shows it (--version, the user agents,
// the desktop's About) takes it from here.
#include <string>

namespace orvik {

// "{major}.{minor}.{patch}", as the desktop's About shows it.
std::string version();
// "{major}.{minor}", as --version and the user agents show it.
std::string short_version();

}  // namespace orvik
