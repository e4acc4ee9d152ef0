#pragma once
// Opening a URL or a folder in the user's default application: xdg-open is
// started through posix_spawnp with an argument vector (never a shell); the
// target is one argument and cannot be read as an option.
#include <string>

namespace orvik::platform {

// Starts `opener` (default "xdg-open") with the target and returns at once;
// the child is reaped in the background. Throws Error with the operating
// system's text when it cannot be started.
void open_in_default_app(const std::string& target, const std::string& opener = "xdg-open");

}  // namespace orvik::platform
