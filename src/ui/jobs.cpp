#include "ui/jobs.h"

#include <exception>
#include <optional>
#include <vector>

#include "base/console_interface.h"
#include "base/error.h"

#include "ui/runner.h"

namespace orvik::ui {
namespace {

struct WholeDbJob {
    std::vector<std::string> args;  // after "--db <database>"
    const char* success;
    const char* failure_prefix;  // "Ingest failed" / "Enrichment failed"
    bool needs_keys = false;     // ends at once, with a line, without an API key
};

std::string without_prefix(const std::string& line) {
    for (std::string_view prefix : {console::kWarningPrefix, kErrorPrefix})
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return line;
}

// "Ingest failed (exit code 1)", then the run's count line when it printed
// one, then the streams that hold text.
std::string failure_text(const WholeDbJob& job, const platform::ChildOutput& out) {
    std::string text = std::string(job.failure_prefix) + " (" + exit_status_text(out) + ")";
    std::optional<std::string> count = unread_feeds_line(out.err);
    if (count) text += ": " + without_prefix(*count);
    std::string streams = streams_with_text({{"stdout: ", out.out}, {"stderr: ", out.err}});
    if (streams.empty()) return text;
    return text + (count ? "\n" : ": ") + streams;
}

JobResult success_text(const WholeDbJob& job, const platform::ChildOutput& out, const std::string& folder) {
    std::string stdout_text = decode_output(out.out);
    // A console run without API keys exits 0 having done nothing: a notice
    // that says how to give it keys.
    if (job.needs_keys && stdout_text.find(console::kEnrichSkippedLine) != std::string::npos)
        return JobResult::success("",
                                  std::string(console::kEnrichSkippedLine) +
                                      " Set VT_API_KEY or URLHAUS_AUTH_KEY in the environment, or in a .env "
                                      "file in " +
                                      folder + " or a folder above it, then enrich again.");
    // Some feeds could not be read: a success, with the run's count line.
    return JobResult::success(job.success, unread_feeds_line(out.err));
}

JobResult run_whole_db_job(const Services& services, const std::string& app_db, const WholeDbJob& job) {
    Resolved cli = resolve_cli_path(*services.env);
    if (!cli.ok()) return JobResult::failure("CLI resolve error: " + cli.error);
    Resolved db = resolve_ingest_db_path(app_db);
    if (!db.ok()) return JobResult::failure(db.error);

    platform::ChildCommand cmd = console_command(*cli.path, *db.path, job.args);
    try {
        platform::ChildOutput out = run_console_child(*services.runner, cmd);
        if (out.success()) return success_text(job, out, cmd.cwd);
        return JobResult::failure(failure_text(job, out));
    } catch (const std::exception& e) {
        return JobResult::failure("Spawn failed for '" + *cli.path + "': " + e.what() + " (cwd: " + cmd.cwd +
                                  ")");
    }
}

}  // namespace

JobResult run_ingest_yesterday(const Services& services, const std::string& db_path) {
    static const WholeDbJob job{ingest_yesterday_args(), " \u2714 Ingest completed", "Ingest failed"};
    try {
        return run_whole_db_job(services, db_path, job);
    } catch (const std::exception& e) {
        return JobResult::failure(std::string("Ingest failed: ") + e.what());
    }
}

JobResult run_enrich_iocs(const Services& services, const std::string& db_path) {
    static const WholeDbJob job{enrich_iocs_args(), "Enrichment completed", "Enrichment failed", true};
    try {
        return run_whole_db_job(services, db_path, job);
    } catch (const std::exception& e) {
        return JobResult::failure(std::string("Enrichment failed: ") + e.what());
    }
}

JobResult run_stats(const Services& services, const std::string& db_path, std::uint32_t days,
                    bool include_junk) {
    try {
        Resolved cli = resolve_stats_cli_path(*services.env);
        if (!cli.ok()) return JobResult::failure(cli.error);
        Resolved db = resolve_db_path(*services.env, db_path);
        if (!db.ok()) return JobResult::failure(db.error);

        platform::ChildCommand cmd =
            console_command(*cli.path, *db.path, stats_args(days, include_junk), {{"ORVIK_TI_DB", *db.path}});
        if (services.error_line)
            services.error_line("[stats] exe=" + *cli.path + " cwd=" + cmd.cwd + " db=" + *db.path);
        platform::ChildOutput out;
        try {
            out = run_console_child(*services.runner, cmd);
        } catch (const std::exception& e) {
            return JobResult::failure("spawn failed: " + *cli.path + " (" + e.what() + ")");
        }
        if (!out.success()) {
            std::string streams = streams_with_text({{"", out.err}, {"stdout: ", out.out}});
            return JobResult::failure("Stats failed (" + exit_status_text(out) + ")" +
                                      (streams.empty() ? "" : ": " + streams));
        }
        return JobResult::success(decode_output(out.out));
    } catch (const std::exception& e) {
        return JobResult::failure(std::string("Stats failed: ") + e.what());
    }
}

}  // namespace orvik::ui
