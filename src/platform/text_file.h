#pragma once
// Reading a whole file as text, within a bound fitting its kind. A file is
// read only when it is a regular file or a pipe (a FIFO, a process
// substitution's /dev/fd/N): a device or a folder is refused by name before
// anything is read, and a pipe is read only up to the bound. A named FIFO
// is waited for until a writer opens it, for a bounded time.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace orvik::platform {

// The start-up and settings files: feed list, source metadata, attack map,
// X settings, site settings, key store.
inline constexpr std::size_t kSettingsFileBound = std::size_t(16) << 20;
// The files a command takes its input from: ioc-import, add-artifact
// --file, the rule files of ingest-other.
inline constexpr std::size_t kInputFileBound = std::size_t(64) << 20;
// How long a named FIFO is waited for until a writer opens it (as with
// `producer > fifo &` started a moment later). Once a writer has it open,
// it is read like any pipe, for as long as the writer takes.
inline constexpr std::chrono::milliseconds kFifoWriterWait{60000};

// A file refused for its kind or its size, or a FIFO nobody writes to:
// "'{path}' is not a regular file", "'{path}' is larger than {bound}",
// "'{path}': no writer opened it within {wait}". Callers that skip such a
// file report it where they pass over an unreadable one silently.
class UnfitFileError : public Error {
public:
    using Error::Error;
};
UnfitFileError not_a_regular_file(const std::filesystem::path& path);
UnfitFileError larger_than(const std::filesystem::path& path, std::size_t bound);
UnfitFileError no_writer_within(const std::filesystem::path& path, std::chrono::milliseconds wait);

// The whole file as UTF-8 text. UnfitFileError as above; else Error with
// the system's message (or "stream did not contain valid UTF-8").
std::string read_text_file(const std::filesystem::path& path, std::size_t bound);
// The whole file as it is, not checked for UTF-8; the same errors else.
std::string read_file_bytes(const std::filesystem::path& path, std::size_t bound);
// The rest of an open file, named `path` in messages, with the same errors.
std::string read_text(int fd, const std::filesystem::path& path, std::size_t bound);

// Tests only: wait `wait` for a FIFO's writer in place of kFifoWriterWait
// (nullopt restores it).
void set_fifo_writer_wait_for_tests(std::optional<std::chrono::milliseconds> wait);

}  // namespace orvik::platform
