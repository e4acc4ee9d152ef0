/*
 * Finds the running program's path by reading the /proc/self/exe link, and its folder. While an
 * override is set with set_executable_dir_for_tests, a mutex guards it and the override replaces
 * the real folder.
 */
#include "platform/exe_path.h"

#include <system_error>

#include "base/mutex.h"

namespace orvik::platform {

namespace {
Mutex g_mutex;
std::optional<std::filesystem::path> g_override ORVIK_GUARDED_BY(g_mutex);
}  // namespace

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Any failure to read the link, such as a system without /proc, gives nullopt instead of
    // throwing.
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> executable_dir() {
    {
        MutexLock lock(g_mutex);
        if (g_override) return g_override;
    }
    auto exe = executable_path();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    return exe->parent_path();
}

void set_executable_dir_for_tests(std::optional<std::filesystem::path> dir) {
    MutexLock lock(g_mutex);
    g_override = std::move(dir);
}

}  // namespace orvik::platform
