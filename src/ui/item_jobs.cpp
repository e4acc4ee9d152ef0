#include "ui/item_jobs.h"

#include <exception>
#include <utility>

#include "base/regex.h"
#include "base/text.h"
#include "ui/launch.h"
#include "ui/runner.h"

namespace orvik::ui {
namespace {

const char* const kNoTechniques = "No techniques found";

void diagnostic(const Services& services, const std::string& line) {
    if (services.error_line) services.error_line(line);
}

}  // namespace

std::string summary_not_available() { return "Summary not available."; }

std::string query_item_summary(store::Connection& conn, std::int64_t item_id) {
    std::string summary;
    conn.query("SELECT COALESCE(summary, '') FROM items WHERE id = ?1", {item_id},
               [&](const store::Row& r) { summary = r.text(0); });
    return summary;
}

JobResult run_summarize_one(const Services& services, const std::string& app_db, std::int64_t item_id) {
    try {
        Resolved cli = resolve_cli_path(*services.env);
        if (!cli.ok()) return JobResult::failure(cli.error);
        Resolved db = resolve_db_path(*services.env, app_db);
        if (!db.ok()) return JobResult::failure(db.error);

        platform::ChildCommand cmd =
            console_command(*cli.path, *db.path, summarize_one_args(item_id), {{"ORVIK_TI_DB", *db.path}});
        platform::ChildOutput out;
        try {
            out = run_console_child(*services.runner, cmd);
        } catch (const std::exception& e) {
            return JobResult::failure("spawn failed: " + *cli.path + " (" + e.what() + ")");
        }
        if (!out.success()) {
            std::string status = exit_status_text(out);
            std::string streams = streams_with_text({{"stderr: ", out.err}, {"stdout: ", out.out}});
            std::string tail = streams.empty() ? "" : "\n" + streams;
            diagnostic(services, "summarize-one failed (" + status + "):" + tail);
            // The reason is shown in the window as well.
            return JobResult::failure("Summary not available: summarize-one failed (" + status + ")" + tail);
        }
        const std::string prefix = "Summarized, but failed to read summary from DB: ";
        std::optional<store::Connection> conn;
        try {
            conn = store::open_connection(*db.path);
        } catch (const std::exception& e) {
            return JobResult::failure(prefix + "open db '" + *db.path + "': " + e.what());
        }
        std::string summary;
        try {
            summary = query_item_summary(*conn, item_id);
        } catch (const std::exception& e) {
            return JobResult::failure(prefix + "query summary: " + e.what());
        }
        if (text::is_blank(summary)) return JobResult::success(summary_not_available());
        return JobResult::success(std::move(summary));
    } catch (const std::exception& e) {
        return JobResult::failure(std::string("Summary failed: ") + e.what());
    }
}

std::vector<std::string> techniques_from_output(std::string_view stdout_text) {
    static const Regex pattern(R"((T\d{4}(?:\.\d{3})?)\b\s*(.*))");
    std::vector<std::string> lines;
    for (std::string_view raw : text::split_lines(stdout_text)) {
        std::string_view line = text::trim(raw);
        if (line.empty()) continue;
        std::optional<Match> m = pattern.find(line);
        if (!m) continue;
        std::string id(m->group(line, 1));
        std::string_view rest = text::trim(m->group(line, 2));
        lines.push_back(rest.empty() ? id : id + " " + std::string(rest));
    }
    return lines;
}

namespace {

std::vector<std::string> techniques_from_database(const Services& services, const std::string& db,
                                                  std::int64_t item_id) {
    std::vector<std::string> lines;
    std::optional<store::Connection> conn;
    try {
        conn = store::open_connection(db);
    } catch (const std::exception& e) {
        diagnostic(services, "mitre: could not open DB '" + db + "': " + e.what());
        return lines;
    }
    std::optional<store::Statement> st;
    try {
        st = conn->prepare(
            "SELECT technique_id, technique_name FROM item_techniques WHERE item_id = ?1 ORDER BY technique_id");
        st->bind_all({item_id});
    } catch (const std::exception& e) {
        diagnostic(services, std::string("mitre: DB prepare failed: ") + e.what());
        return lines;
    }
    try {
        while (st->step()) {
            store::Row row = st->row();
            std::string id, name;
            try {
                id = row.text(0);
                name = row.text(1);
            } catch (const std::exception&) {
                continue;  // not two texts: skipped
            }
            lines.push_back(text::is_blank(name) ? id : id + " " + name);
        }
    } catch (const std::exception& e) {
        // An error on the first step is the query's failure; later ones just
        // end the list.
        if (lines.empty()) diagnostic(services, std::string("mitre: DB query_map error: ") + e.what());
    }
    return lines;
}

}  // namespace

TechniquesResult run_techniques_job(const Services& services, const std::string& app_db,
                                    std::int64_t item_id) {
    TechniquesResult result;
    auto fail = [&](std::string text) {
        result.ok = false;
        result.error = std::move(text);
        return result;
    };
    try {
        Resolved cli = resolve_cli_path(*services.env);
        if (!cli.ok()) return fail("Failed to resolve CLI path: " + cli.error);
        Resolved db = resolve_db_path(*services.env, app_db);
        if (!db.ok()) return fail("Failed to resolve DB path: " + db.error);

        platform::ChildCommand cmd = console_command(*cli.path, *db.path, update_techniques_args(item_id),
                                                     {{"ORVIK_TI_DB", *db.path}});
        platform::ChildOutput out;
        try {
            out = run_console_child(*services.runner, cmd);
        } catch (const std::exception& e) {
            return fail("Failed to spawn '" + *cli.path + "': " + e.what());
        }
        if (!out.success()) {
            std::string streams =
                streams_with_text({{"--- stdout ---\n", out.out}, {"--- stderr ---\n", out.err}});
            return fail("update-techniques failed (" + exit_status_text(out) + ")." +
                        (streams.empty() ? "" : "\n" + streams));
        }

        std::vector<std::string> lines = techniques_from_database(services, *db.path, item_id);
        if (lines.empty()) lines = techniques_from_output(decode_output(out.out));
        if (lines.empty()) lines.push_back(kNoTechniques);
        result.ok = true;
        result.lines = std::move(lines);
        return result;
    } catch (const std::exception& e) {
        return fail(std::string("Technique mapping failed: ") + e.what());
    }
}

void start_summary_job(App& app) {
    if (app.summary_running || !app.summary_item_id) return;
    app.summary_running = true;
    std::int64_t id = *app.summary_item_id;
    Services services = app.services;
    std::string db = app.db_path;
    std::string error;
    app.summary_rx.reset();
    app.summary_rx = launch_job<JobResult>(
        app, [services, db, id] { return run_summarize_one(services, db, id); }, error);
    if (!app.summary_rx) {
        app.summary_running = false;
        app.summary_error = thread_error(error);
    }
}

void regenerate_summary(App& app) {
    app.summary_text.clear();
    app.summary_error.reset();
    start_summary_job(app);
}

std::size_t technique_count(const std::vector<std::string>& lines) {
    if (lines.size() == 1 && lines[0] == kNoTechniques) return 0;
    return lines.size();
}

}  // namespace orvik::ui
