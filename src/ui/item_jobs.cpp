/*
 * Runs the console program for one item in two kinds of job, summary and technique mapping, then
 * reads what the child stored for that item from the database it used. The technique job falls
 * back to ids parsed from the child's standard output, and then to a single placeholder line. Its
 * lines travel as one newline-joined text that technique_lines splits back. The UI-thread helpers
 * start the summary job through the slot in App, and technique_count turns the placeholder back
 * into zero.
 */
#include "ui/item_jobs.h"

#include <exception>
#include <utility>

#include "base/regex.h"
#include "base/text.h"
#include "store/items.h"
#include "store/techniques.h"
#include "ui/job_runner.h"
#include "ui/runner.h"

namespace orvik::ui {
namespace {

// technique_count compares against this exact text, so the placeholder and the count must use the
// same constant.
const char* const kNoTechniques = "No techniques found";

// Without an error_line callback, diagnostics are dropped.
void diagnostic(const Services& services, const std::string& line) {
    if (services.error_line) services.error_line(line);
}

}  // namespace

std::string summary_not_available() { return "Summary not available."; }

std::string query_item_summary(store::Connection& conn, std::int64_t item_id) {
    return store::item_summary(conn, item_id);
}

JobResult run_summarize_one(const Services& services, const std::string& app_db, std::int64_t item_id) {
    // The callback reads from run.database rather than app_db. Errors carry the prefix because the
    // child itself succeeded and only the read back failed.
    ConsoleJob job{"Summary", summarize_one_args(item_id), [item_id](const ConsoleRun& run) {
                       const std::string prefix = "Summarized, but failed to read summary from DB: ";
                       std::optional<store::Connection> conn;
                       try {
                           conn = store::open_connection(run.database);
                       } catch (const Error& e) {
                           return JobResult::failure(prefix + "open db '" + run.database + "': " + e.what());
                       }
                       std::string summary;
                       try {
                           summary = query_item_summary(*conn, item_id);
                       } catch (const Error& e) {
                           return JobResult::failure(prefix + "query summary: " + e.what());
                       }
                       // A NULL, missing or blank summary gives a fixed text instead of an empty
                       // window.
                       if (text::is_blank(summary)) return JobResult::success(summary_not_available());
                       return JobResult::success(std::move(summary));
                   }};
    job.database_variable = true;
    return run_console_job(services, app_db, job);
}

std::vector<std::string> techniques_from_output(std::string_view stdout_text) {
    // Matches "T" with four digits and an optional ".ddd" anywhere in the line; text before the id
    // is dropped. For example, "- T1566.001  Phishing " gives "T1566.001 Phishing", and "T1059"
    // alone gives "T1059".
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
    } catch (const Error& e) {
        diagnostic(services, "mitre: could not open DB '" + db + "': " + e.what());
        return lines;
    }
    std::optional<store::Rows<std::optional<store::Technique>>> rows;
    try {
        rows.emplace(store::techniques_of_item(*conn, item_id));
    } catch (const Error& e) {
        diagnostic(services, std::string("mitre: DB prepare failed: ") + e.what());
        return lines;
    }
    try {
        // An empty inner optional is a row that did not hold two texts.
        while (std::optional<std::optional<store::Technique>> row = rows->next()) {
            if (!*row) continue;  // not two texts: skipped
            const store::Technique& t = **row;
            lines.push_back(text::is_blank(t.technique_name) ? t.technique_id
                                                             : t.technique_id + " " + t.technique_name);
        }
    } catch (const Error& e) {
        // An error on the first step is the query's failure; later ones just
        // end the list.
        if (lines.empty()) diagnostic(services, std::string("mitre: DB query_map error: ") + e.what());
    }
    return lines;
}

// Joined with '\n' and no trailing line feed, so technique_lines splits the text back into the
// same lines.
std::string technique_lines_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        // One line each: a line feed inside a stored name would split it.
        text += text::replace_all(line, "\n", " ");
    }
    return text;
}

}  // namespace

JobResult run_techniques_job(const Services& services, const std::string& app_db, std::int64_t item_id) {
    ConsoleJob job{
        "Technique mapping", update_techniques_args(item_id), [&services, item_id](const ConsoleRun& run) {
            std::vector<std::string> lines = techniques_from_database(services, run.database, item_id);
            if (lines.empty()) lines = techniques_from_output(decode_output(run.output.out));
            if (lines.empty()) lines.push_back(kNoTechniques);
            return JobResult::success(technique_lines_text(lines));
        }};
    job.database_variable = true;
    return run_console_job(services, app_db, job);
}

std::vector<std::string> technique_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : text::split_lines(text)) lines.emplace_back(line);
    return lines;
}

void start_summary_job(App& app) {
    // With no item id, nothing starts and summary_job is left unchanged.
    if (!app.summary_item_id) return;
    start_database_job(app.services, app.summary_job, "Summary", app.db_path, run_summarize_one,
                       *app.summary_item_id);
}

void regenerate_summary(App& app) {
    app.summary_text.clear();
    app.summary_error.reset();
    start_summary_job(app);
}

std::size_t technique_count(const std::vector<std::string>& lines) {
    // A real one-line mapping counts 1; only the exact placeholder counts 0.
    if (lines.size() == 1 && lines[0] == kNoTechniques) return 0;
    return lines.size();
}

}  // namespace orvik::ui
