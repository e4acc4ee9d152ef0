#pragma once
// Every file the programs write is replaced whole or not at all: the new
// content goes to a temporary file beside the target, is synced to disk and
// renamed over the target. When anything fails the temporary file is
// removed and an existing target keeps its old bytes.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvik::store {

// Calls `write` with a temporary path in the target's folder (the file does
// not exist yet; `write` creates it), syncs that file, then renames it onto
// `target`. When `write`, the sync or the rename fails, the temporary file
// is removed and the error is passed on. The folder is not created.
void replace_file_via_temp(const std::filesystem::path& target,
                           const std::function<void(const std::string& temp_path)>& write);

// Writes `content` to `target` that way; a new file gets `mode` (before the
// umask).
void replace_file_contents(const std::filesystem::path& target, std::string_view content,
                           unsigned mode = 0644);

}  // namespace orvik::store
