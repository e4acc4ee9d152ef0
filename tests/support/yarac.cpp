/*
 * Finds yarac on the PATH and uses it to check YARA source, which is written into a fresh
 * temporary folder and compiled there; yarac's exit status decides the result.
 */
#include "support/yarac.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "support/support.h"

namespace orvik::testing {

std::string yarac_path() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    // Entries are tried in order; an empty one gives the relative "yarac". For example,
    // PATH=/a::/b tries /a/yarac, then yarac, then /b/yarac, and an unset PATH skips the loop and
    // throws.
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::filesystem::path candidate =
            std::filesystem::path(std::string(dirs.substr(0, colon))) / "yarac";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    throw std::runtime_error(
        "yarac is not on the PATH: install Debian's package yara (scripts/setup-deps.sh does)");
}

std::string yara_compile_errors(const std::string& source) {
    const std::string yarac = yarac_path();
    TempDir dir;
    write_file(dir / "rule.yar", source);
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = run_program(yarac, {"rule.yar", "rule.compiled"}, options);
    if (r.exit_code == 0) return {};
    // A failure with an empty stderr still returns a non-empty message, so an empty result always
    // means yarac accepted the source.
    return r.err.empty() ? "yarac ended with status " + std::to_string(r.exit_code) : r.err;
}

}  // namespace orvik::testing
