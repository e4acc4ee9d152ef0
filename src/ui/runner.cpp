#include "ui/runner.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "store/db.h"

namespace fs = std::filesystem;

namespace orvik::ui {
namespace {

bool exists(const std::string& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

Resolved canonical(const std::string& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return Resolved::failure("canonicalize(" + p + "): " + ec.message());
    return Resolved::success(c.string());
}

// A path of at most one component without an extension ("orvik-ti", or "").
bool is_bare_name(const std::string& value) {
    fs::path p(value);
    int components = 0;
    for (const auto& part : p) {
        (void)part;
        ++components;
    }
    if (components > 1) return false;
    return !p.has_extension();
}

Resolved resolve_cli(const Environment& env, const char* missing_prefix) {
    if (auto value = env.get("ORVIK_TI_CLI")) {
        if (is_bare_name(*value)) return Resolved::success(*value);
        if (!exists(*value)) return Resolved::failure(missing_prefix + *value);
        return canonical(*value);
    }
    std::string exe;
    try {
        exe = env.executable_path();
    } catch (const std::exception& e) {
        return Resolved::failure(std::string("current_exe failed: ") + e.what());
    }
    std::string candidate = (fs::path(exe).parent_path() / kConsoleProgramName).string();
    if (!exists(candidate))
        return Resolved::failure("CLI not found next to app: " + candidate +
                                 " (or set ORVIK_TI_CLI to full path)");
    return canonical(candidate);
}

}  // namespace

Resolved resolve_cli_path(const Environment& env) { return resolve_cli(env, "ORVIK_TI_CLI missing: "); }

Resolved resolve_stats_cli_path(const Environment& env) {
    return resolve_cli(env, "ORVIK_TI_CLI points to missing file: ");
}

Resolved resolve_ingest_db_path(const std::string& app_db) {
    const std::string& db = app_db;
    if (!exists(db)) return Resolved::failure("ORVIK_TI_DB='" + db + "' does not exist.");
    try {
        store::check_database_path(db);
        store::Connection probe = store::open_connection(db);
    } catch (const std::exception& e) {
        return Resolved::failure("Failed to open DB '" + db + "': " + e.what());
    }
    return Resolved::success(db);
}

Resolved resolve_db_path(const Environment& env, const std::string& app_db) {
    if (!exists(app_db))
        return Resolved::failure(env.get("ORVIK_TI_DB") ? "DB not found at ORVIK_TI_DB=" + app_db
                                                        : "DB not found at " + app_db);
    return canonical(app_db);
}

std::string database_folder(const std::string& db_path) {
    fs::path parent = fs::path(db_path).parent_path();
    if (parent.empty()) return ".";
    return parent.string();
}

std::string path_from_database_folder(const std::string& db_path, const std::string& path) {
    fs::path base = fs::absolute(database_folder(db_path)).lexically_normal();
    return fs::absolute(path).lexically_normal().lexically_proximate(base).string();
}

platform::ChildCommand console_command(const std::string& program, const std::string& db_path,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& add_env) {
    platform::ChildCommand cmd;
    cmd.program = program;
    // The child runs in the database's folder: a path that is still relative
    // (the current folder was unreadable at start-up) is named from there.
    fs::path db(db_path);
    cmd.args = {"--db", db.is_absolute() ? db_path : db.filename().string()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.cwd = database_folder(db_path);
    cmd.add_env = add_env;
    return cmd;
}

platform::ChildOutput run_console_child(ChildRunner& runner, const platform::ChildCommand& command) {
    return runner.run(command);
}

std::string exit_status_text(const platform::ChildOutput& out) {
    char buf[64];
    if (out.signaled) {
        const char* name = sigabbrev_np(out.signal);
        if (name)
            std::snprintf(buf, sizeof buf, "killed by signal %d (SIG%s)", out.signal, name);
        else
            std::snprintf(buf, sizeof buf, "killed by signal %d", out.signal);
        return buf;
    }
    auto code = static_cast<std::uint32_t>(out.exit_code);
    if (code & 0x80000000u)
        std::snprintf(buf, sizeof buf, "exit code 0x%x", code);
    else
        std::snprintf(buf, sizeof buf, "exit code %u", code);
    return buf;
}

std::string decode_output(std::string_view bytes) { return text::repair_utf8(bytes); }

}  // namespace orvik::ui
