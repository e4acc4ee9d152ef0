/*
 * Runs the App's non-drawing side for each frame: it reloads the item and IOC lists from the
 * store, starts background database jobs into their `JobSlot`s, and later takes their results with
 * `take_result`, writing them into App fields and the status line. Every start_* is paired with a
 * poll_* that a later frame calls, and the busy flags a start sets are cleared by the poll that
 * takes the result. `set_status` and `show_job_outcome` share the status fields (`status`,
 * `status_notice`, `status_job`, `status_ended`, `earlier_status`). `frame_begin` must run before
 * anything is drawn.
 */
#include "ui/controller.h"

#include <exception>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.h"
#include "store/items.h"
#include "ui/exports.h"
#include "ui/item_jobs.h"
#include "ui/job_runner.h"
#include "ui/jobs.h"
#include "ui/runner.h"
#include "ui/weekly.h"

namespace orvik::ui {

namespace {
// A frame lays out the whole status line: a text longer than the window
// can show in a frame keeps its end.
std::optional<std::string> shown(std::optional<std::string> text) {
    // A null text and any text within kShownOutputBytes pass through unchanged.
    if (text && text->size() > kShownOutputBytes) return output_end(*text, 0, kShownOutputBytes);
    return text;
}
}  // namespace

void set_status(App& app, std::optional<std::string> text, std::optional<std::string> notice) {
    app.status = shown(std::move(text));
    app.status_notice = shown(std::move(notice));
    // Clearing the job kind and the earlier lines means a plain status, such as a reload error,
    // replaces every job outcome shown.
    app.status_job.clear();
    app.earlier_status.clear();
}

void show_job_outcome(App& app, const std::string& job, std::uint64_t started, const JobResult& result) {
    // The lines of other kinds that ended while this job ran stay.
    std::vector<StatusLine> lines = std::move(app.earlier_status);
    // The current line joins the earlier ones under its own kind, so the filter below treats it
    // like the rest.
    lines.push_back({app.status_job, app.status, app.status_notice, app.status_ended});
    // This drops plain statuses (no job), the line of this job's own kind, and lines that ended at
    // or before this job started. For example, if this job started at 10, a STIX line that ended
    // at 12 stays and a YARA line that ended at 8 goes.
    std::erase_if(lines,
                  [&](const StatusLine& l) { return l.job.empty() || l.job == job || l.ended <= started; });
    set_status(app, result.text.empty() ? std::nullopt : std::optional<std::string>(result.text),
               result.notice);
    // This must follow set_status, which empties earlier_status.
    app.earlier_status = std::move(lines);
    app.status_job = job;
    // The moment this outcome is shown; a later job's `started` is compared against it.
    app.status_ended = job_moment();
}

namespace {
// Recounts the items and reloads the table; the error goes to
// `items_reload_error` only.
void reload_items(App& app) {
    // Cleared first, so any error below comes from this reload.
    app.items_reload_error.reset();
    try {
        app.total_items = static_cast<std::uint64_t>(store::count_items(*app.conn));
    } catch (const Error& e) {
        app.total_items = 0;
        app.items_reload_error = std::string("COUNT failed: ") + e.what();
    }
    try {
        app.item_rows = load_items(*app.conn, app.items_limit);
        // A good table load also clears a COUNT error, so only a failed load leaves an error set.
        app.items_reload_error.reset();
    } catch (const Error& e) {
        app.items_reload_error = e.what();
    }
}
}  // namespace

void refresh_items(App& app) {
    reload_items(app);
    // On success this passes nullopt, which clears the status line and every job outcome.
    set_status(app, app.items_reload_error);
}

void check_job_folder(App& app) {
    app.setup_notice = missing_startup_files_notice(*app.services.env, app.db_path);
}

void refresh_recent_iocs(App& app) {
    try {
        app.recent_iocs = load_recent_iocs(*app.conn);
        app.ioc_status.reset();
    } catch (const Error& e) {
        app.ioc_status = e.what();
    }
}

void frame_begin(App& app) {
    // The `loaded` flag keeps the first-frame load and folder check to one run.
    if (!app.loaded) {
        app.loaded = true;
        refresh_items(app);
        check_job_folder(app);
        app.repaint = true;
    }
    // The enrich outcome is applied as soon as it arrives, so it is never
    // taken without being shown.
    if (poll_enrich(app)) app.repaint = true;
}

void start_ingest(App& app) {
    // A second click while ingest runs does nothing.
    if (app.ingest_busy) return;
    app.repaint = true;
    // When the job does not start, `ingest_busy` stays false, so no busy overlay is drawn.
    if (!start_database_job(app.services, app.ingest_job, "Ingest", app.db_path, run_ingest_yesterday))
        return;
    app.ingest_busy = true;
    app.ingest_error.reset();
}

void start_enrich(App& app) {
    // The previous enrich result is dropped only when a new job has started.
    if (start_database_job(app.services, app.enrich_job, "Enrichment", app.db_path, run_enrich_iocs))
        app.enrich_result.reset();
    app.enrich_busy = true;
}

void start_stats_job(App& app) {
    // A refresh during a run only queues one rerun; repeated refreshes collapse into it.
    if (app.stats_job.running) {
        app.stats_again = true;
        return;
    }
    start_database_job(app.services, app.stats_job, "Stats", app.db_path, run_stats, app.stats_days,
                       app.include_junk);
}

void show_stats(App& app) {
    app.show_stats = true;
    refresh_stats(app);
}

void refresh_stats(App& app) {
    app.stats_text.clear();
    app.stats_error.reset();
    start_stats_job(app);
}

void refresh_current_view(App& app) {
    if (app.show_iocs)
        refresh_recent_iocs(app);
    else
        refresh_items(app);
}

void start_stix_export(App& app) {
    start_database_job(app.services, app.stix_job, "STIX export", app.db_path, run_stix_export);
}

void start_yara_export(App& app) {
    start_database_job(app.services, app.yara_job, "YARA export", app.db_path, run_yara_export);
}

bool poll_ingest(App& app) {
    std::optional<JobResult> r = take_result(app.ingest_job, "Ingest worker disconnected");
    if (!r) return false;
    // Cleared before anything else, so the busy overlay is gone in the same frame the result is
    // taken.
    app.ingest_busy = false;
    if (r->ok) {
        app.ingest_error.reset();
        reload_items(app);  // its error gives way to the outcome, as a good reload's clearing does
        refresh_recent_iocs(app);
    } else {
        app.ingest_error = r->text;
    }
    // This comes after the reload so that its set_status replaces any reload error with the ingest
    // outcome.
    show_job_outcome(app, "Ingest", app.ingest_job.started, *r);
    check_job_folder(app);
    return true;
}

bool poll_enrich(App& app) {
    std::optional<JobResult> r = take_result(app.enrich_job, "Enrich worker disconnected");
    if (!r) return false;
    app.enrich_result = *r;
    if (r->ok) refresh_recent_iocs(app);
    show_job_outcome(app, "Enrichment", app.enrich_job.started, *r);
    check_job_folder(app);
    app.enrich_busy = false;
    return true;
}

bool poll_exports(App& app) {
    bool took = false;
    // Both slots are polled on every call, so two exports that end together each get a status
    // line.
    for (auto [slot, job, disconnected] :
         {std::tuple{&app.stix_job, "STIX export", "STIX export worker disconnected"},
          std::tuple{&app.yara_job, "YARA export", "YARA export worker disconnected"}}) {
        if (std::optional<JobResult> r = take_result(*slot, disconnected)) {
            show_job_outcome(app, job, slot->started, *r);
            took = true;
        }
    }
    return took;
}

namespace {
// The weekly, stats and summary polls: text on success, error text otherwise.
bool poll_text_job(JobSlot& slot, std::string& text, std::optional<std::string>& error,
                   const char* disconnected) {
    std::optional<JobResult> r = take_result(slot, disconnected);
    if (!r) return false;
    // The opposite field is left as it is; callers such as refresh_stats and request_summary clear
    // both before starting.
    if (r->ok)
        text = std::move(r->text);
    else
        error = std::move(r->text);
    return true;
}
}  // namespace

bool poll_weekly(App& app) {
    if (!poll_text_job(app.weekly_job, app.weekly_markdown, app.weekly_error, "Weekly worker disconnected"))
        return false;
    // The notice is reset on success and on failure alike.
    app.weekly_notice.reset();
    return true;
}

bool poll_stats(App& app) {
    if (app.stats_again) {
        // The result is of the values before the last Refresh.
        if (!take_result(app.stats_job, "")) return false;
        app.stats_again = false;
        // The rerun reads `stats_days` and `include_junk` as they are now.
        start_stats_job(app);
        return true;
    }
    return poll_text_job(app.stats_job, app.stats_text, app.stats_error, "Stats worker disconnected");
}

bool poll_summary(App& app) {
    return poll_text_job(app.summary_job, app.summary_text, app.summary_error, "Summary worker disconnected");
}

bool poll_techniques(App& app) {
    std::optional<JobResult> r = take_result(app.techniques_job, "MITRE worker disconnected");
    if (!r) return false;
    if (r->ok) {
        app.techniques = technique_lines(r->text);
        app.techniques_error.reset();
    } else {
        // On failure the list is emptied, so stale techniques never show beside the error.
        app.techniques.clear();
        app.techniques_error = std::move(r->text);
    }
    return true;
}

void show_toast(App& app, std::string text) {
    app.toast_text = std::move(text);
    app.toast_shown_at = app.services.now();
}

std::optional<int> toast_alpha(App& app) {
    if (!app.toast_text) return std::nullopt;
    using namespace std::chrono;
    constexpr auto life = nanoseconds(seconds(3));
    constexpr auto fade = nanoseconds(milliseconds(400));
    auto t = duration_cast<nanoseconds>(app.services.now() - app.toast_shown_at);
    // Past 3 s the toast is cleared here, which is why this takes a non-const App.
    if (t >= life) {
        app.toast_text.reset();
        return std::nullopt;
    }
    auto r = life - t;
    // The alpha is 220 until the last 400 ms, then falls linearly. For example, 200 ms left gives
    // 200e6*220/400e6 = 110.
    if (r >= fade) return 220;
    long long a = r.count() * 220 / fade.count();
    if (a < 0) a = 0;
    if (a > 255) a = 255;
    return static_cast<int>(a);
}

void set_items_limit(App& app, std::uint64_t limit) {
    app.items_limit = limit;
    // The status area stays (so the table stays where it is), unless it
    // held the error of an earlier reload, which this one replaces.
    bool stale = app.status && app.status == app.items_reload_error;
    reload_items(app);
    // After a good reload the status line stays as it is, unless it showed that stale error.
    if (app.items_reload_error || stale) set_status(app, app.items_reload_error);
}

void request_summary(App& app, std::int64_t item_id) {
    app.summary_item_id = item_id;
    app.show_summary = true;
    app.summary_text.clear();
    app.summary_error.reset();
    start_summary_job(app);
}

void start_techniques_job(App& app, std::int64_t item_id) {
    app.techniques_item_id = item_id;
    app.techniques_error.reset();
    app.techniques.clear();
    app.show_techniques = true;
    // A job still running loses its result: only the newest item's arrives.
    app.techniques_job.running = false;
    start_database_job(app.services, app.techniques_job, "Technique mapping", app.db_path, run_techniques_job,
                       item_id);
    app.repaint = true;
}

std::string item_label(const App& app, std::optional<std::int64_t> item_id) {
    if (!item_id) return "";
    // The label is built first, so an item that is not in the loaded rows, or has an empty title,
    // still gets "Item <id>".
    std::string label = "Item " + std::to_string(*item_id);
    for (const ItemRow& row : app.item_rows)
        if (row.id == *item_id) return row.title.empty() ? label : label + ": " + row.title;
    return label;
}

void open_item_link(App& app, const std::string& url) {
    // A failure is reported only when an `error_line` callback is set; otherwise it is dropped.
    if (auto e = open_url(*app.services.opener, url); e && app.services.error_line)
        app.services.error_line("Open failed: " + *e + " (url=" + url + ")");
}

bool ioc_matches(const IocRow& row, std::string_view filter) {
    // An empty filter matches every row.
    return filter.empty() || row.value.find(filter) != std::string::npos ||
           row.type.find(filter) != std::string::npos;
}

// rfind(..., 0) == 0 is a starts-with test on the UTF-8 bytes of the check mark.
bool status_is_success(std::string_view status) { return text::trim_start(status).rfind("\u2714", 0) == 0; }

std::optional<std::string> browser_url(std::string_view text) {
    std::string t(text::trim(text));
    if (t.empty()) return std::nullopt;
    if (t.rfind("http://", 0) != 0 && t.rfind("https://", 0) != 0) t = "https://" + t;
    return text::replace_all(t, " ", "%20");
}

std::optional<std::string> open_url(UrlOpener& opener, std::string_view text) {
    std::optional<std::string> url = browser_url(text);
    // nullopt means the opener ran without throwing Error.
    if (!url) return std::string("empty URL");
    try {
        opener.open(*url);
    } catch (const Error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace orvik::ui
