#include "ui/controller.h"

#include <exception>
#include <memory>
#include <utility>

#include "base/text.h"
#include "store/items.h"
#include "ui/exports.h"
#include "ui/item_jobs.h"
#include "ui/jobs.h"
#include "ui/launch.h"
#include "ui/runner.h"
#include "ui/weekly.h"

namespace orvik::ui {

void set_status(App& app, std::optional<std::string> text, std::optional<std::string> notice) {
    app.status = std::move(text);
    app.status_notice = std::move(notice);
}

void refresh_items(App& app) {
    app.items_reload_error.reset();
    try {
        app.total_items = static_cast<std::uint64_t>(store::count_items(*app.conn));
    } catch (const std::exception& e) {
        app.total_items = 0;
        app.items_reload_error = std::string("COUNT failed: ") + e.what();
    }
    try {
        app.item_rows = load_items(*app.conn, app.items_limit);
        app.items_reload_error.reset();
    } catch (const std::exception& e) {
        app.items_reload_error = e.what();
    }
    set_status(app, app.items_reload_error);
}

void check_job_folder(App& app) {
    app.setup_notice = missing_startup_files_notice(*app.services.env, app.db_path);
}

void refresh_recent_iocs(App& app) {
    try {
        app.recent_iocs = load_recent_iocs(*app.conn);
        app.ioc_status.reset();
    } catch (const std::exception& e) {
        app.ioc_status = e.what();
    }
}

void frame_begin(App& app) {
    if (!app.loaded) {
        app.loaded = true;
        refresh_items(app);
        check_job_folder(app);
        app.repaint = true;
    }
    // The enrich outcome is applied as soon as it arrives, so it is never
    // taken without being shown.
    if (app.enrich_rx && !app.enrich_result) {
        if (poll_enrich(app)) app.repaint = true;
    }
}

void start_ingest(App& app) {
    if (app.ingest_busy) return;
    if (app.ingest_running) {
        app.repaint = true;
        return;
    }
    app.ingest_running = true;
    app.ingest_busy = true;
    app.ingest_error.reset();
    std::string error;
    Services services = app.services;
    std::string db = app.db_path;
    app.ingest_rx.reset();
    app.ingest_rx = launch_job<JobResult>(
        app, [services, db] { return run_ingest_yesterday(services, db); }, error);
    if (!app.ingest_rx) {
        app.ingest_running = false;
        app.ingest_busy = false;
        app.ingest_error = thread_error(error);
        set_status(app, "Ingest failed: " + *app.ingest_error);
    }
    app.repaint = true;
}

void start_enrich(App& app) {
    if (!(app.enrich_running && !app.enrich_result)) {
        app.enrich_running = true;
        app.enrich_result.reset();
        std::string error;
        Services services = app.services;
        std::string db = app.db_path;
        app.enrich_rx.reset();
        app.enrich_rx = launch_job<JobResult>(
            app, [services, db] { return run_enrich_iocs(services, db); }, error);
        if (!app.enrich_rx) {
            app.enrich_running = false;
            app.enrich_result = JobResult::failure(thread_error(error));
            set_status(app, "Enrich failed: " + app.enrich_result->text);
            return;
        }
    }
    app.enrich_busy = true;
}

void start_stats_job(App& app) {
    if (app.stats_running) return;
    app.stats_running = true;
    std::uint32_t days = app.stats_days;
    bool junk = app.include_junk;
    Services services = app.services;
    std::string db = app.db_path;
    std::string error;
    app.stats_rx.reset();
    app.stats_rx = launch_job<JobResult>(
        app, [services, db, days, junk] { return run_stats(services, db, days, junk); }, error);
    if (!app.stats_rx) {
        app.stats_running = false;
        app.stats_error = thread_error(error);
    }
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

namespace {
// A job's success: its text (none when empty) and its notice.
void show_result(App& app, const JobResult& result) {
    set_status(app, result.text.empty() ? std::nullopt : std::optional<std::string>(result.text),
               result.notice);
}

// The status of a failed ingest or enrich job. The job's own failure texts
// already name it ("Ingest failed (exit code 1): ...", "Enrichment failed
// ..."): they stand alone instead of being prefixed a second time.
std::string failure_status(std::string_view job, const std::string& text) {
    if (text.rfind(job, 0) == 0) return text;
    return std::string(job) + " failed: " + text;
}
}  // namespace

bool poll_ingest(App& app) {
    if (!app.ingest_rx) return false;
    RecvResult<JobResult> r = app.ingest_rx->try_recv();
    if (r.state == RecvState::Empty) return false;
    app.ingest_running = false;
    app.ingest_rx.reset();
    app.ingest_busy = false;
    if (r.state == RecvState::Disconnected) {
        app.ingest_error = "Ingest worker disconnected";
        set_status(app, "Ingest worker disconnected");
    } else if (r.message->ok) {
        app.ingest_error.reset();
        refresh_items(app);
        refresh_recent_iocs(app);
        show_result(app, *r.message);
    } else {
        app.ingest_error = r.message->text;
        set_status(app, failure_status("Ingest", r.message->text));
    }
    check_job_folder(app);
    return true;
}

bool poll_enrich(App& app) {
    if (!app.enrich_rx) return false;
    RecvResult<JobResult> r = app.enrich_rx->try_recv();
    if (r.state == RecvState::Empty) return false;
    if (r.state == RecvState::Disconnected) {
        if (!app.enrich_result) {
            app.enrich_result = JobResult::failure("Enrich worker disconnected");
            set_status(app, "Enrich worker disconnected");
        }
    } else if (r.message->ok) {
        app.enrich_result = *r.message;
        refresh_recent_iocs(app);
        show_result(app, *r.message);
    } else {
        app.enrich_result = *r.message;
        set_status(app, failure_status("Enrich", r.message->text));
    }
    check_job_folder(app);
    app.enrich_running = false;
    app.enrich_busy = false;
    app.enrich_rx.reset();
    return true;
}

namespace {
// The weekly, stats and summary polls: text on success, error text otherwise.
bool poll_text_job(std::optional<Receiver<JobResult>>& rx, bool& running, std::string& text,
                   std::optional<std::string>& error, const char* disconnected) {
    if (!rx) return false;
    RecvResult<JobResult> r = rx->try_recv();
    if (r.state == RecvState::Empty) return false;
    running = false;
    rx.reset();
    if (r.state == RecvState::Disconnected)
        error = disconnected;
    else if (r.message->ok)
        text = std::move(r.message->text);
    else
        error = std::move(r.message->text);
    return true;
}
}  // namespace

bool poll_weekly(App& app) {
    if (!poll_text_job(app.weekly_rx, app.weekly_running, app.weekly_markdown, app.weekly_error,
                       "Weekly worker disconnected"))
        return false;
    app.weekly_notice.reset();
    return true;
}

bool poll_stats(App& app) {
    return poll_text_job(app.stats_rx, app.stats_running, app.stats_text, app.stats_error,
                         "Stats worker disconnected");
}

bool poll_summary(App& app) {
    return poll_text_job(app.summary_rx, app.summary_running, app.summary_text, app.summary_error,
                         "Summary worker disconnected");
}

bool poll_techniques(App& app) {
    if (!app.techniques_rx) return false;
    RecvResult<TechniquesResult> r = app.techniques_rx->try_recv();
    if (r.state == RecvState::Empty) return false;
    app.techniques_running = false;
    app.techniques_rx.reset();
    if (r.state == RecvState::Disconnected) {
        app.techniques.clear();
        app.techniques_error = "MITRE worker disconnected";
    } else if (r.message->ok) {
        app.techniques = std::move(r.message->lines);
        app.techniques_error.reset();
    } else {
        app.techniques.clear();
        app.techniques_error = std::move(r.message->error);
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
    if (t >= life) {
        app.toast_text.reset();
        return std::nullopt;
    }
    auto r = life - t;
    if (r >= fade) return 220;
    long long a = r.count() * 220 / fade.count();
    if (a < 0) a = 0;
    if (a > 255) a = 255;
    return static_cast<int>(a);
}

void set_items_limit(App& app, std::uint64_t limit) {
    app.items_limit = limit;
    // The status line stays (so the table stays where it is), unless it
    // held the error of an earlier reload, which this one replaces.
    std::optional<std::string> kept = app.status, kept_notice = app.status_notice;
    bool stale = kept && kept == app.items_reload_error;
    refresh_items(app);
    if (!app.items_reload_error && !stale) set_status(app, std::move(kept), std::move(kept_notice));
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
    app.techniques_running = true;
    app.techniques_error.reset();
    app.techniques.clear();
    app.show_techniques = true;
    Services services = app.services;
    std::string db = app.db_path;
    std::string error;
    app.techniques_rx.reset();
    app.techniques_rx = launch_job<TechniquesResult>(
        app, [services, db, item_id] { return run_techniques_job(services, db, item_id); }, error);
    if (!app.techniques_rx) {
        app.techniques_running = false;
        app.techniques_error = thread_error(error);
    }
    app.repaint = true;
}

std::string item_label(const App& app, std::optional<std::int64_t> item_id) {
    if (!item_id) return "";
    std::string label = "Item " + std::to_string(*item_id);
    for (const ItemRow& row : app.item_rows)
        if (row.id == *item_id) return row.title.empty() ? label : label + ": " + row.title;
    return label;
}

void open_item_link(App& app, const std::string& url) {
    if (auto e = open_url(*app.services.opener, url); e && app.services.error_line)
        app.services.error_line("Open failed: " + *e + " (url=" + url + ")");
}

bool ioc_matches(const IocRow& row, std::string_view filter) {
    return filter.empty() || row.value.find(filter) != std::string::npos ||
           row.type.find(filter) != std::string::npos;
}

bool status_is_success(std::string_view status) { return text::trim_start(status).rfind("\u2714", 0) == 0; }

std::optional<std::string> browser_url(std::string_view text) {
    std::string t(text::trim(text));
    if (t.empty()) return std::nullopt;
    if (t.rfind("http://", 0) != 0 && t.rfind("https://", 0) != 0) t = "https://" + t;
    return text::replace_all(t, " ", "%20");
}

std::optional<std::string> open_url(UrlOpener& opener, std::string_view text) {
    std::optional<std::string> url = browser_url(text);
    if (!url) return std::string("empty URL");
    try {
        opener.open(*url);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace orvik::ui
