#pragma once
// Our `.env` loader. The file is looked for in the working directory and
// then in each parent folder; the first acceptable one is loaded. Variables
// already set in the environment are never overridden.
//
// A `.env` is accepted only when it is a regular file owned by the current
// user and not writable by group or others: one planted in a shared parent
// folder must not redirect keys or databases. Any other is skipped with a
// "[!] " line on standard error and the search goes on upward. A `.env` that
// is not a regular file (a folder, a device) or is larger than 1 MiB ends
// the search as an unreadable one does, with a "[!] .env skipped: " line.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvik::platform {

// One KEY=VALUE assignment of a `.env` text.
using DotenvEntry = std::pair<std::string, std::string>;

// Parses a `.env` text:
//   - blank lines and lines starting with '#' are skipped; "export " may precede a key;
//   - a key is letters, digits, '_' and '.', then '=' (blanks around it allowed);
//   - an unquoted value ends at a " #" comment and is trimmed;
//   - a single-quoted value is literal; a double-quoted value understands
//     \n \r \t \" \\ \$ escapes; both may span lines;
//   - $NAME and ${NAME} in unquoted and double-quoted values are replaced by
//     the variable's value: `lookup` (the environment) first, then the
//     file's earlier entries; an unknown name gives the empty text.
// Stops at the first malformed line: `entries` then holds what came before
// it and the error names the line.
struct DotenvParse {
    std::vector<DotenvEntry> entries;
    std::optional<Error> error;
};
DotenvParse parse_dotenv(std::string_view text,
                         const std::function<std::optional<std::string>(const std::string&)>& lookup);

// Searches from `start` upward and loads the first acceptable `.env` into
// the process environment (only names not yet set). Returns the file it
// loaded, if any. Never throws: every failure is ignored, and variables set
// before a malformed line stay set.
std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start);

}  // namespace orvik::platform
