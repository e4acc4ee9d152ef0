#include "ui/weekly.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/clock.h"
#include "base/text.h"
#include "config/files.h"
#include "store/cve_malware.h"
#include "store/iocs.h"
#include "store/items.h"
#include "store/replace_file.h"
#include "store/techniques.h"
#include "ui/controller.h"
#include "ui/job_runner.h"
#include "ui/runner.h"

namespace fs = std::filesystem;

namespace orvik::ui {
namespace {

// A failed query: its text, as the report shows it.
struct QueryError {
    std::string text;
};

// Every window starts at the cutoff: the process clock's now minus seven
// days, as SQLite date-time text, compared with datetime() of the stored
// times.
using Cutoff = const std::string&;

std::int64_t weekly_query_count(std::int64_t (*count)(store::Connection&, Cutoff), store::Connection& conn,
                                Cutoff cutoff) {
    try {
        return count(conn, cutoff);
    } catch (const Error& e) {
        throw QueryError{std::string("count: ") + e.what()};
    }
}

CountPairs weekly_query_pairs(CountPairs (*pairs)(store::Connection&, Cutoff), store::Connection& conn,
                              Cutoff cutoff) {
    try {
        return pairs(conn, cutoff);
    } catch (const Error& e) {
        throw QueryError{e.what()};
    }
}

// 0 for NULL and for a failed query (the share is then written 0.0).
double weekly_query_percent(std::optional<double> (*share)(store::Connection&, Cutoff),
                            store::Connection& conn, Cutoff cutoff) {
    try {
        return share(conn, cutoff).value_or(0);
    } catch (const Error&) {
        return 0;
    }
}

// Nothing for a failed query.
template <typename F>
auto optional_rows(F rows, store::Connection& conn, Cutoff cutoff) -> decltype(rows(conn, cutoff)) {
    try {
        return rows(conn, cutoff);
    } catch (const Error&) {
        return {};
    }
}

std::string percent_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

std::string format_count_pairs(const CountPairs& pairs) {
    std::string out;
    for (const auto& [name, n] : pairs) {
        if (!out.empty()) out += ", ";
        out += name + " (" + std::to_string(n) + ")";
    }
    return out;
}

std::string format_type_counts(const CountPairs& pairs) {
    std::string out;
    for (const auto& [name, n] : pairs) {
        if (!out.empty()) out += ", ";
        out += name + ": " + std::to_string(n);
    }
    return out;
}

std::string format_weekly_technique(const WeeklyTechnique& t) {
    if (!t.technique_name.empty())
        return t.technique_id + " \u2013 " + t.technique_name + " (" + std::to_string(t.n) + ")";
    return t.technique_id + " (" + std::to_string(t.n) + ")";
}

JobResult build_weekly_report(const std::string& db_path) {
    try {
        std::error_code ec;
        fs::path canonical = fs::canonical(db_path, ec);
        if (ec) return JobResult::failure("canonicalize(" + db_path + "): " + ec.message());
        std::optional<store::Connection> conn;
        try {
            conn = store::open_connection(canonical.string());
        } catch (const Error& e) {
            return JobResult::failure("open db '" + canonical.string() + "': " + e.what());
        }

        Timestamp now = process_clock().now();
        Timestamp week_ago = now - std::chrono::seconds(604800);
        std::string cutoff = format_sqlite_datetime(week_ago);

        std::int64_t items = 0, iocs = 0;
        CountPairs types, sources, items_per_day, iocs_per_day;
        try {
            items = weekly_query_count(store::count_items_published_since, *conn, cutoff);
            iocs = weekly_query_count(store::count_iocs_first_seen_since, *conn, cutoff);
            types = weekly_query_pairs(store::ioc_types_first_seen_since, *conn, cutoff);
            sources = weekly_query_pairs(store::top_sources_since, *conn, cutoff);
            items_per_day = weekly_query_pairs(store::items_per_day_since, *conn, cutoff);
            iocs_per_day = weekly_query_pairs(store::iocs_per_day_since, *conn, cutoff);
        } catch (const QueryError& e) {
            return JobResult::failure(e.text);
        }
        std::vector<WeeklyTechnique> techniques = optional_rows(store::top_techniques_since, *conn, cutoff);
        CountPairs cves = optional_rows(store::top_cves_since, *conn, cutoff);
        CountPairs malware = optional_rows(store::top_families_since, *conn, cutoff);
        double summary_share = weekly_query_percent(store::summary_share_since, *conn, cutoff);
        double ioc_share = weekly_query_percent(store::ioc_share_since, *conn, cutoff);
        std::vector<WeeklyNotable> notables = optional_rows(store::notable_items_since, *conn, cutoff);

        std::string md =
            "# Weekly Report (UTC) \u2014 " + format_date(week_ago) + " \u2192 " + format_date(now) + "\n";
        md += "\n## Overview\n";
        md += "- Items ingested: " + std::to_string(items) + "\n";
        if (!types.empty())
            md += "- IOCs added: " + std::to_string(iocs) + " (" + format_type_counts(types) + ")\n";
        else
            md += "- IOCs added: " + std::to_string(iocs) + "\n";
        if (!sources.empty()) {
            md += "- Top sources:\n";
            for (const auto& [source, n] : sources) {
                std::string name = text::trim(source).empty() ? "(unknown)" : source;
                md += "  - " + name + " (" + std::to_string(n) + ")\n";
            }
        }
        md += "\n## Highlights\n";
        if (!techniques.empty()) {
            md += "- Top MITRE techniques:\n";
            for (const auto& t : techniques) md += "  - " + format_weekly_technique(t) + "\n";
        }
        if (!cves.empty()) md += "\n- Top CVEs: " + format_count_pairs(cves) + "\n";
        if (!malware.empty()) md += "\n- Top malware: " + format_count_pairs(malware) + "\n";
        md += "\n## Trends\n";
        if (!items_per_day.empty()) md += "- Items/day: " + format_count_pairs(items_per_day) + "\n\n";
        if (!iocs_per_day.empty()) md += "- IOCs/day: " + format_count_pairs(iocs_per_day) + "\n\n";
        md += "\n## Coverage\n";
        md += "- Items with summaries: " + percent_text(summary_share) + "%\n";
        md += "- Items yielding IOCs: " + percent_text(ioc_share) + "%\n";
        if (!notables.empty()) {
            md += "\n## Notables\n";
            for (const auto& n : notables) {
                std::string tail = " \u2014 " + n.source + " (conf: " + n.confidence +
                                   ") [id:" + std::to_string(n.id) + "]\n";
                if (!n.item_url.empty())
                    md += "- [" + n.title + "](" + n.item_url + ")" + tail;
                else
                    md += "- " + n.title + tail;
            }
        }
        return JobResult::success(std::move(md));
    } catch (const std::exception& e) {
        // A job's body: whatever fails ends the job with its text.
        return JobResult::failure(std::string("Weekly report failed: ") + e.what());
    }
}

std::string weekly_file_name(Timestamp now) {
    IsoWeek w = iso_week(now);
    char buf[64];
    std::snprintf(buf, sizeof buf, "weekly-%d-W%02u.md", w.year, w.week);
    return buf;
}

void start_weekly_job(App& app) {
    std::string db = app.db_path;
    start_job(app.services, app.weekly_job, "Weekly report", [db] { return build_weekly_report(db); });
}

void regenerate_weekly(App& app) {
    app.weekly_markdown.clear();
    app.weekly_error.reset();
    app.weekly_notice.reset();
    start_weekly_job(app);
}

void export_weekly_markdown(App& app) {
    // Saving now would replace the week's file with nothing.
    if (app.weekly_job.running) {
        app.weekly_notice = "Nothing to export yet: the report is still being calculated";
        return;
    }
    if (app.weekly_markdown.empty()) {
        app.weekly_notice = "Nothing to export: the report is empty";
        return;
    }
    app.weekly_notice.reset();
    // Normal even when the working directory is unknown.
    fs::path dir =
        config::absolute_path(fs::path(database_folder(app.db_path)) / "reports").lexically_normal();
    fs::path file = dir / weekly_file_name(process_clock().now());
    try {
        store::replace_file_contents(file, app.weekly_markdown);
    } catch (const Error& e) {
        app.weekly_error = std::string("Weekly export failed: ") + e.what();
        return;
    }
    show_toast(app, "Export completed: " + file.string());
    // The toast fades; the file stays named in the status area, as the
    // other exports' are.
    show_job_outcome(app, "Weekly export", job_moment(),
                     JobResult::success("\u2714 Weekly export completed to " + file.string()));
}

}  // namespace orvik::ui
