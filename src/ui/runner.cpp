/*
 * Runs the console program for a desktop job and turns its outcome into a JobResult.
 * run_console_job resolves the executable (ORVIK_TI_CLI, else beside the desktop executable) and
 * then the database, which must exist and open. It builds the command with console_command and
 * runs it through the injected ChildRunner. After that it hands a success to the job's own result
 * callback, or renders a failure from the console's error report, else from the exit status and
 * the ends of both streams. Standard error is decoded once through output_end and serves both the
 * notice lines and the error report. missing_startup_files_notice reuses the executable lookup,
 * plus a PATH search for a bare name, to check the files every job needs.
 */
#include "ui/runner.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "base/console_interface.h"
#include "base/error.h"
#include "base/text.h"
#include "config/files.h"
#include "store/db.h"

namespace fs = std::filesystem;

namespace orvik::ui {
namespace {

bool exists(const std::string& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    // A status that cannot be read counts as absent, just like not_found.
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
    // Iteration yields the root as a component of its own, so "/x" counts 2 and "bin/orvik-ti"
    // counts 2, while "orvik-ti" and "" count at most 1.
    if (components > 1) return false;
    return !p.has_extension();
}

}  // namespace

Resolved resolve_cli_path(const Environment& env) {
    if (auto value = env.get("ORVIK_TI_CLI")) {
        // Returned without an existence check; console_folder searches PATH for such a name.
        if (is_bare_name(*value)) return Resolved::success(*value);
        if (!exists(*value)) return Resolved::failure("ORVIK_TI_CLI missing: " + *value);
        return canonical(*value);
    }
    std::string exe;
    try {
        // The Error that executable_path throws becomes this resolution's failure text instead of
        // escaping.
        exe = env.executable_path();
    } catch (const Error& e) {
        return Resolved::failure(std::string("current_exe failed: ") + e.what());
    }
    std::string candidate = (fs::path(exe).parent_path() / kConsoleProgramName).string();
    if (!exists(candidate))
        return Resolved::failure("CLI not found next to app: " + candidate +
                                 " (or set ORVIK_TI_CLI to full path)");
    return canonical(candidate);
}

std::optional<std::string> missing_database_text(const Environment& env, const std::string& app_db) {
    if (exists(app_db)) return std::nullopt;
    // Only whether the variable is set matters here; the path named is always app_db.
    return env.get("ORVIK_TI_DB") ? "DB not found at ORVIK_TI_DB=" + app_db : "DB not found at " + app_db;
}

Resolved resolve_db_path(const Environment& env, const std::string& app_db) {
    if (std::optional<std::string> missing = missing_database_text(env, app_db))
        return Resolved::failure(*missing);
    try {
        store::check_database_path(app_db);
        // The probe connection closes when the try block ends, so the check leaves nothing open,
        // and a failure of either step becomes the text below.
        store::Connection probe = store::open_connection(app_db);
    } catch (const Error& e) {
        return Resolved::failure("Failed to open DB '" + app_db + "': " + e.what());
    }
    // Canonicalised only after it opened, so the returned path names the file that was probed.
    return canonical(app_db);
}

std::string database_folder(const std::string& db_path) {
    fs::path parent = fs::path(db_path).parent_path();
    // "data.db" has no parent and gives ".", while "/srv/o/data.db" gives "/srv/o".
    if (parent.empty()) return ".";
    return parent.string();
}

namespace {

// The folder of the console executable: that of its path, or for a bare
// name the first folder of PATH that holds it.
std::optional<fs::path> console_folder(const Environment& env) {
    Resolved cli = resolve_cli_path(env);
    if (!cli.ok()) return std::nullopt;
    fs::path program(*cli.path);
    if (program.has_parent_path()) return program.parent_path();
    // An empty ORVIK_TI_CLI passes as bare but names no program to search for.
    if (program.empty()) return std::nullopt;
    std::optional<std::string> search = env.get("PATH");
    std::string_view rest = search ? std::string_view(*search) : std::string_view();
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        fs::path dir(std::string(rest.substr(0, colon)));
        // Splitting on ':' yields empty entries for "::" or a leading colon; a trailing colon
        // leaves rest empty and ends the loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // Empty and relative PATH entries are skipped, since they would depend on the current
        // folder.
        if (dir.empty() || !dir.is_absolute()) continue;
        // The first folder holding an executable file of that name wins. With PATH
        // "/usr/bin:bin:/opt/o" and the program only in /opt/o, the result is /opt/o.
        if (::access((dir / program).c_str(), X_OK) == 0) return dir;
    }
    return std::nullopt;
}

bool readable_file(const fs::path& p) {
    std::error_code ec;
    // Both a regular file and readable by access(R_OK), so a folder or an unreadable file counts
    // as missing.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), R_OK) == 0;
}

}  // namespace

std::optional<std::string> missing_startup_files_notice(const Environment& env, const std::string& db_path) {
    // Made absolute so that the notice names the same folder the child runs in.
    fs::path folder = config::absolute_path(database_folder(db_path));
    std::optional<fs::path> exe_dir = console_folder(env);
    std::vector<std::string> missing;
    for (const char* name : {"feeds.yaml", "attack_map.yaml"}) {
        // A file in the config folder is the one read, readable or not.
        std::optional<fs::path> config = exe_dir ? config::find_config_file_in(*exe_dir, name) : std::nullopt;
        // Without a file in the config folder, the copy in the database's folder is checked.
        if (!readable_file(config ? *config : folder / name)) missing.push_back(name);
    }
    if (missing.empty()) return std::nullopt;
    std::string names = missing[0];
    // With both missing and exe_dir /opt/o, the notice reads "... which lacks feeds.yaml and
    // attack_map.yaml (nor are they in /opt/o/config): every job will fail until they are there."
    if (missing.size() == 2) names += " and " + missing[1];
    std::string text =
        "The console jobs run in " + folder.string() + " (the database's folder), which lacks " + names;
    if (exe_dir)
        text += " (nor " + (missing.size() == 2 ? std::string("are they") : "is it") + " in " +
                (*exe_dir / "config").string() + ")";
    return text + ": every job will fail until " + (missing.size() == 2 ? "they are" : "it is") + " there.";
}

platform::ChildCommand console_command(const std::string& program, const std::string& db_path,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& add_env) {
    platform::ChildCommand cmd;
    cmd.program = program;
    // The child runs in the database's folder: a path that is still relative
    // (the current folder was unreadable at start-up) is named from there.
    fs::path db(db_path);
    cmd.args = {console::option_word(console::kDbOption),
                db.is_absolute() ? db_path : db.filename().string()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.cwd = database_folder(db_path);
    cmd.add_env = add_env;
    // Caps what is kept of each stream while the child runs; output_end later reports the bytes
    // dropped before that end.
    cmd.keep_last_bytes = kKeptStreamBytes;
    return cmd;
}

std::vector<std::string> ingest_yesterday_args() { return {console::kIngestYesterdayOnly}; }

std::vector<std::string> enrich_iocs_args() { return {console::kEnrichIocs}; }

std::vector<std::string> stats_args(std::uint32_t days, bool include_junk) {
    // stats_args(7, true) gives the stats word, the days option, "7" and then the include-junk
    // option.
    std::vector<std::string> args{console::kStats, console::option_word(console::kDaysOption),
                                  std::to_string(days)};
    if (include_junk) args.push_back(console::option_word(console::kIncludeJunkOption));
    return args;
}

std::vector<std::string> summarize_one_args(std::int64_t item_id) {
    return {console::kSummarizeOne, format_item_id(item_id)};
}

std::vector<std::string> update_techniques_args(std::int64_t item_id) {
    return {console::kUpdateTechniques, format_item_id(item_id)};
}

std::vector<std::string> export_stix_args(const std::string& out_file) {
    return {console::kExportStix, console::option_word(console::kOutOption), out_file};
}

std::string format_item_id(std::int64_t id) { return std::to_string(id); }

platform::ChildOutput run_console_child(ChildRunner& runner, const platform::ChildCommand& command) {
    return runner.run(command);
}

std::string exit_status_text(const platform::ChildOutput& out) {
    char buf[64];
    if (out.signaled) {
        // sigabbrev_np gives the name without "SIG", or null for an unknown number, so signal 9
        // reads "killed by signal 9 (SIGKILL)".
        const char* name = sigabbrev_np(out.signal);
        if (name)
            std::snprintf(buf, sizeof buf, "killed by signal %d (SIG%s)", out.signal, name);
        else
            std::snprintf(buf, sizeof buf, "killed by signal %d", out.signal);
        return buf;
    }
    auto code = static_cast<std::uint32_t>(out.exit_code);
    // Read as unsigned so that a negative code such as -1 prints as "exit code 0xffffffff", while
    // 1 prints as "exit code 1".
    if (code & 0x80000000u)
        std::snprintf(buf, sizeof buf, "exit code 0x%x", code);
    else
        std::snprintf(buf, sizeof buf, "exit code %u", code);
    return buf;
}

std::string decode_output(std::string_view bytes) { return text::repair_utf8(bytes); }

std::string output_end(std::string_view bytes, std::size_t dropped, std::size_t max) {
    // Nothing was cut, so the whole text is shown without a header line.
    if (dropped == 0 && bytes.size() <= max) return decode_output(bytes);
    std::size_t start = bytes.size() > max ? bytes.size() - max : 0;
    // The cut line's start, when it is in the first half of what is shown.
    std::size_t nl = bytes.find('\n', start == 0 ? 0 : start - 1);
    // Example: 20000 bytes and max 16384 give start 3616; a line feed at 3700 moves start to 3701
    // (85 ≤ 8192), and the header reads "[first 3701 bytes not shown]" plus any dropped bytes.
    if (nl != std::string_view::npos && nl + 1 < bytes.size() && nl + 1 - start <= max / 2) {
        start = nl + 1;
    } else {
        // At most three UTF-8 continuation bytes are skipped, so the shown text starts at a
        // character's lead byte.
        for (int i = 0;
             i < 3 && start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80; ++i)
            ++start;
    }
    return "[first " + std::to_string(dropped + start) + " bytes not shown]\n" +
           decode_output(bytes.substr(start));
}

std::string streams_with_text(std::initializer_list<LabelledStream> streams) {
    std::string out;
    for (const LabelledStream& s : streams) {
        std::string t = output_end(s.bytes, s.dropped, kShownStreamBytes);
        // Blank streams are left out entirely, so two blank streams give the empty text.
        if (text::is_blank(t)) continue;
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        if (!out.empty()) out += '\n';
        out += s.label;
        out += t;
    }
    return out;
}

namespace {

// The console's error report in a failed child's (decoded) standard error:
// from its last line that begins "Error: " to the end, without that
// prefix; nothing when it printed none.
std::optional<std::string> console_error_text(const std::string& err) {
    const std::string prefix = kErrorPrefix;
    std::size_t at = err.starts_with(prefix) ? 0 : std::string::npos;
    // The last prefixed line wins over one at the very start. For example, "warn\nError: x\n
    // caused by y\n" gives "x\n  caused by y".
    if (std::size_t nl = err.rfind("\n" + prefix); nl != std::string::npos) at = nl + 1;
    if (at == std::string::npos) return std::nullopt;
    std::string report = err.substr(at + prefix.size());
    while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
    return report;
}

// The lines of the (decoded) standard error for which `wanted` holds, in
// their order, joined by line feeds; nothing when there is none.
std::optional<std::string> stderr_lines(std::string_view err, bool (*wanted)(std::string_view)) {
    std::optional<std::string> found;
    for (std::string_view line : text::split_lines(err)) {
        if (!wanted(line)) continue;
        // Matching lines are joined by line feeds in their order, and the result stays empty when
        // none match.
        found = found ? *found + "\n" + std::string(line) : std::string(line);
    }
    return found;
}

}  // namespace

JobResult run_console_job(const Services& services, const std::string& app_db, const ConsoleJob& job) {
    // Every failure text below starts with this, for example "Ingest failed: ".
    const std::string failed = std::string(job.name) + " failed: ";
    try {
        // The program is resolved before the database, so a missing program is what the message
        // names when both are missing.
        Resolved cli = resolve_cli_path(*services.env);
        if (!cli.ok()) return JobResult::failure(failed + cli.error);
        Resolved db = resolve_db_path(*services.env, app_db);
        if (!db.ok()) return JobResult::failure(failed + db.error);

        std::vector<std::pair<std::string, std::string>> env;
        if (job.database_variable) env.emplace_back("ORVIK_TI_DB", *db.path);
        // cwd and output stay empty until the command is built and the child has run.
        ConsoleRun run{*cli.path, *db.path, {}, {}};
        platform::ChildCommand cmd = console_command(run.program, run.database, job.args, env);
        // Copied from the command so that the trace and the failure texts name the folder the
        // child actually got.
        run.cwd = cmd.cwd;
        if (job.trace && services.error_line)
            services.error_line(std::string("[") + job.trace + "] exe=" + run.program + " cwd=" + run.cwd +
                                " db=" + run.database);
        try {
            run.output = run_console_child(*services.runner, cmd);
        } catch (const platform::SpawnError& e) {
            return JobResult::failure(failed + "could not start " + run.program + ": " + e.what() +
                                      " (cwd: " + run.cwd + ")");
        }
        // Only what a message can show of standard error is read for it
        // (decoded, as output_end gives it).
        const std::string err = output_end(run.output.err, run.output.err_dropped, kShownStreamBytes);
        std::optional<std::string> notice =
            job.notice_line ? stderr_lines(err, job.notice_line) : std::nullopt;
        // The job's own notice comes first, and the lines picked from standard error follow it.
        if (run.output.success()) {
            JobResult result = job.result(run);
            if (!result.notice)
                result.notice = std::move(notice);
            else if (notice)
                *result.notice += "\n" + *notice;
            return result;
        }
        // The notice is kept on a failure as well.
        if (std::optional<std::string> report = console_error_text(err))
            return JobResult::failure(failed + *report, std::move(notice));
        // Used only when the console printed no report; each stream is shown from its end, and a
        // stream without text is left out.
        std::string streams = streams_with_text({{"stdout: ", run.output.out, run.output.out_dropped},
                                                 {"stderr: ", run.output.err, run.output.err_dropped}});
        return JobResult::failure(
            failed + exit_status_text(run.output) + (streams.empty() ? "" : "\n" + streams),
            std::move(notice));
    } catch (const std::exception& e) {
        // A job's body: whatever fails ends the job with its text.
        return JobResult::failure(failed + e.what());
    }
}

}  // namespace orvik::ui
