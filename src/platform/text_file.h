#pragma once
// Reading a whole file as text, within a bound fitting its kind. A file is
// read only when it is a regular file or a pipe (a FIFO, a process
// substitution's /dev/fd/N): a device or a folder is refused by name before
// anything is read, and a pipe is read only up to the bound.
#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace orvik::platform {

// The start-up and settings files: feed list, source metadata, attack map,
// X settings, site settings, key store.
inline constexpr std::size_t kSettingsFileBound = std::size_t(16) << 20;
// The files a command takes its input from: ioc-import, add-artifact
// --file, the rule files of ingest-other.
inline constexpr std::size_t kInputFileBound = std::size_t(64) << 20;

// A file refused for its kind or its size: "'{path}' is not a regular
// file", "'{path}' is larger than {bound}". Callers that skip such a file
// report it where they pass over an unreadable one silently.
class UnfitFileError : public Error {
public:
    using Error::Error;
};
UnfitFileError not_a_regular_file(const std::filesystem::path& path);
UnfitFileError larger_than(const std::filesystem::path& path, std::size_t bound);

// The whole file as UTF-8 text. UnfitFileError as above; else Error with
// the system's message (or "stream did not contain valid UTF-8").
std::string read_text_file(const std::filesystem::path& path, std::size_t bound);
// The whole file as it is, not checked for UTF-8; the same errors else.
std::string read_file_bytes(const std::filesystem::path& path, std::size_t bound);
// The rest of an open file, named `path` in messages, with the same errors.
std::string read_text(int fd, const std::filesystem::path& path, std::size_t bound);

}  // namespace orvik::platform
