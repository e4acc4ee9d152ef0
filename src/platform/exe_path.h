#pragma once
// Where the running executable lives.
#include <filesystem>
#include <optional>

namespace orvik::platform {

// The full path of the running executable (/proc/self/exe), or nothing.
std::optional<std::filesystem::path> executable_path();
// Its folder, or nothing. A folder set with set_executable_dir_for_tests
// takes the place of the real one.
std::optional<std::filesystem::path> executable_dir();
// Tests only: pretend the executable lives in `dir` (nullopt restores the
// real folder). Lookups of "config" beside the executable then use it.
void set_executable_dir_for_tests(std::optional<std::filesystem::path> dir);

}  // namespace orvik::platform
