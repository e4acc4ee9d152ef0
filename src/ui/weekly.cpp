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
#include "store/replace_file.h"
#include "ui/controller.h"
#include "ui/launch.h"
#include "ui/runner.h"

namespace fs = std::filesystem;

namespace orvik::ui {
namespace {

// In HAVING, "family" would name the stored column rather than the trimmed
// alias, letting blank names through: the trimmed value is tested instead.
//
// Every window starts at the cutoff bound as ?1: the process clock's now
// minus seven days, as SQLite date-time text, compared with datetime() of
// the stored times.
const char* const kItemsCount = "SELECT COUNT(*) FROM items WHERE datetime(published_at) >= ?1";
const char* const kIocsCount = "SELECT COUNT(*) FROM iocs WHERE datetime(first_seen_at) >= ?1";
const char* const kIocTypes =
    "SELECT type, COUNT(*) FROM iocs WHERE datetime(first_seen_at) >= ?1 GROUP BY type ORDER BY COUNT(*) DESC";
const char* const kTopSources =
    "SELECT COALESCE(source,'(unknown)'), COUNT(*) AS n FROM items WHERE datetime(published_at) >= ?1 "
    "GROUP BY source ORDER BY n DESC LIMIT 5";
const char* const kItemsPerDay =
    "SELECT substr(published_at,1,10) AS day, COUNT(*) FROM items WHERE datetime(published_at) >= ?1 "
    "GROUP BY day ORDER BY day";
const char* const kIocsPerDay =
    "SELECT substr(first_seen_at,1,10) AS day, COUNT(*) FROM iocs WHERE datetime(first_seen_at) >= ?1 "
    "GROUP BY day ORDER BY day";
const char* const kTopTechniques =
    "SELECT it.technique_id, COALESCE(it.technique_name,''), COUNT(*) AS n FROM item_techniques it "
    "JOIN items i ON i.id = it.item_id WHERE datetime(i.published_at) >= ?1 "
    "GROUP BY it.technique_id, it.technique_name ORDER BY n DESC LIMIT 5";
const char* const kTopCves =
    "SELECT UPPER(ic.cve) AS cve, COUNT(*) AS n\n"
    "\t FROM item_cves ic\n"
    "\t JOIN items i ON i.id = ic.item_id\n"
    "\t WHERE ((i.published_at IS NOT NULL AND datetime(i.published_at) >= ?1)\n"
    "    \t OR (i.published_at IS NULL     AND datetime(i.first_seen_at) >= ?1))\n"
    "  \t AND IFNULL(i.is_junk,0)=0\n"
    "\t GROUP BY UPPER(ic.cve)\n"
    "\t ORDER BY n DESC, cve ASC\n"
    "\t LIMIT 5;";
const char* const kTopMalware =
    "SELECT TRIM(im.family) AS family, COUNT(*) AS n\n"
    "\t FROM item_malware im\n"
    "\t JOIN items i ON i.id = im.item_id\n"
    "\t WHERE ((i.published_at IS NOT NULL AND datetime(i.published_at) >= ?1)\n"
    "    \t OR (i.published_at IS NULL     AND datetime(i.first_seen_at) >= ?1))\n"
    "  \t AND IFNULL(i.is_junk,0)=0\n"
    "\t GROUP BY TRIM(im.family)\n"
    "\t HAVING TRIM(im.family) <> '' AND TRIM(im.family) IS NOT NULL\n"
    "\t ORDER BY n DESC, family ASC\n"
    "\t LIMIT 5;";
const char* const kSummaryShare =
    "SELECT 100.0 * SUM(CASE WHEN summary IS NOT NULL AND length(trim(summary))>0 THEN 1 ELSE 0 END) / "
    "NULLIF(COUNT(*),0) FROM items WHERE datetime(published_at) >= ?1";
const char* const kIocShare =
    "SELECT 100.0 * COUNT(DISTINCT i.id) / NULLIF((SELECT COUNT(*) FROM items WHERE datetime(published_at) >= ?1),0) "
    "FROM items i JOIN iocs x ON x.item_id = i.id WHERE datetime(i.published_at) >= ?1";
const char* const kNotables =
    "SELECT id, COALESCE(title,''), COALESCE(item_url,''), COALESCE(source,''), COALESCE(confidence,'') "
    "FROM items WHERE datetime(published_at) >= ?1 ORDER BY CASE confidence WHEN 'High' THEN 3 WHEN 'Medium' "
    "THEN 2 WHEN 'Low' THEN 1 ELSE 0 END DESC, published_at DESC LIMIT 3";

// A failed query: its text, as the report shows it.
struct QueryError {
    std::string text;
};

template <typename F>
void run_query(store::Connection& conn, const char* sql, const std::string& cutoff, F&& on_row) {
    store::Statement& st = conn.prepare_cached(sql);
    store::StatementScope scope{st};
    st.bind_all({cutoff});
    while (st.step()) on_row(st.row());
}

std::int64_t weekly_query_count(store::Connection& conn, const char* sql, const std::string& cutoff) {
    std::optional<std::int64_t> n;
    try {
        run_query(conn, sql, cutoff, [&](const store::Row& r) {
            if (!n) n = r.integer(0);
        });
    } catch (const std::exception& e) {
        throw QueryError{std::string("count: ") + e.what()};
    }
    if (!n) throw QueryError{"count: Query returned no rows"};
    return *n;
}

CountPairs weekly_query_pairs(store::Connection& conn, const char* sql, const std::string& cutoff) {
    CountPairs pairs;
    try {
        run_query(conn, sql, cutoff,
                  [&](const store::Row& r) { pairs.emplace_back(r.text(0), r.integer(1)); });
    } catch (const std::exception& e) {
        throw QueryError{e.what()};
    }
    return pairs;
}

// 0 for NULL and for a failed query (the share is then written 0.0).
double weekly_query_percent(store::Connection& conn, const char* sql, const std::string& cutoff) {
    double v = 0;
    try {
        run_query(conn, sql, cutoff, [&](const store::Row& r) {
            if (!r.is_null(0)) v = r.real(0);
        });
    } catch (const std::exception&) {
        return 0;
    }
    return v;
}

std::vector<WeeklyTechnique> weekly_top_techniques(store::Connection& conn, const std::string& cutoff) {
    std::vector<WeeklyTechnique> rows;
    try {
        run_query(conn, kTopTechniques, cutoff, [&](const store::Row& r) {
            rows.push_back({r.text(0), r.text(1), r.integer(2)});
        });
    } catch (const std::exception&) {
        return {};
    }
    return rows;
}

CountPairs optional_pairs(store::Connection& conn, const char* sql, const std::string& cutoff) {
    try {
        return weekly_query_pairs(conn, sql, cutoff);
    } catch (const QueryError&) {
        return {};
    }
}

std::vector<WeeklyNotable> weekly_notables(store::Connection& conn, const std::string& cutoff) {
    std::vector<WeeklyNotable> rows;
    try {
        run_query(conn, kNotables, cutoff, [&](const store::Row& r) {
            rows.push_back({r.integer(0), r.text(1), r.text(2), r.text(3), r.text(4)});
        });
    } catch (const std::exception&) {
        return {};
    }
    return rows;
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
        } catch (const std::exception& e) {
            return JobResult::failure("open db '" + canonical.string() + "': " + e.what());
        }

        Timestamp now = process_clock().now();
        Timestamp week_ago = now - std::chrono::seconds(604800);
        std::string cutoff = format_sqlite_datetime(week_ago);

        std::int64_t items = 0, iocs = 0;
        CountPairs types, sources, items_per_day, iocs_per_day;
        try {
            items = weekly_query_count(*conn, kItemsCount, cutoff);
            iocs = weekly_query_count(*conn, kIocsCount, cutoff);
            types = weekly_query_pairs(*conn, kIocTypes, cutoff);
            sources = weekly_query_pairs(*conn, kTopSources, cutoff);
            items_per_day = weekly_query_pairs(*conn, kItemsPerDay, cutoff);
            iocs_per_day = weekly_query_pairs(*conn, kIocsPerDay, cutoff);
        } catch (const QueryError& e) {
            return JobResult::failure(e.text);
        }
        std::vector<WeeklyTechnique> techniques = weekly_top_techniques(*conn, cutoff);
        CountPairs cves = optional_pairs(*conn, kTopCves, cutoff);
        CountPairs malware = optional_pairs(*conn, kTopMalware, cutoff);
        double summary_share = weekly_query_percent(*conn, kSummaryShare, cutoff);
        double ioc_share = weekly_query_percent(*conn, kIocShare, cutoff);
        std::vector<WeeklyNotable> notables = weekly_notables(*conn, cutoff);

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
    if (app.weekly_running) return;
    app.weekly_running = true;
    std::string db = app.db_path;
    std::string error;
    app.weekly_rx.reset();
    app.weekly_rx = launch_job<JobResult>(
        app, [db] { return build_weekly_report(db); }, error);
    if (!app.weekly_rx) {
        app.weekly_running = false;
        app.weekly_error = thread_error(error);
    }
}

void regenerate_weekly(App& app) {
    app.weekly_markdown.clear();
    app.weekly_error.reset();
    app.weekly_notice.reset();
    start_weekly_job(app);
}

void export_weekly_markdown(App& app) {
    // Saving now would replace the week's file with nothing.
    if (app.weekly_running) {
        app.weekly_notice = "Nothing to export yet: the report is still being calculated";
        return;
    }
    if (app.weekly_markdown.empty()) {
        app.weekly_notice = "Nothing to export: the report is empty";
        return;
    }
    app.weekly_notice.reset();
    fs::path dir = fs::path(database_folder(app.db_path)) / "reports";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        app.weekly_error = "mkdir reports: " + ec.message();
        return;
    }
    fs::path file = dir / weekly_file_name(process_clock().now());
    try {
        store::replace_file_contents(file, app.weekly_markdown);
    } catch (const Error& e) {
        app.weekly_error = e.what();
        return;
    }
    show_toast(app, "Export completed: " + path_from_database_folder(app.db_path, file.string()));
}

}  // namespace orvik::ui
