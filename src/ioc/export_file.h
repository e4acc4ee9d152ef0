#pragma once
// Exports are written beside their target under a temporary name and
// renamed into place, so a failure never leaves a half-written file and an
// existing export stays as it was.
#include <filesystem>
#include <functional>
#include <string>

namespace orvik::ioc {

// Calls `write` with a temporary path in the target's folder, then renames
// that file onto `target`. When `write` or the rename fails, the temporary
// file is removed and the error is passed on. The folder is not created.
void replace_file_via_temp(const std::filesystem::path& target,
                           const std::function<void(const std::string& temp_path)>& write);

// Writes `content` to `target` that way.
void replace_file_contents(const std::filesystem::path& target, const std::string& content);

}  // namespace orvik::ioc
