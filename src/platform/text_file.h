#pragma once
// Reading a whole file as text.
#include <filesystem>
#include <string>

namespace orvik::platform {

// The whole file as UTF-8 text; Error with the system's message (or
// "stream did not contain valid UTF-8").
std::string read_text_file(const std::filesystem::path& path);
// The rest of an open file as UTF-8 text, with the same errors.
std::string read_text(int fd);

}  // namespace orvik::platform
