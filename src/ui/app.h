#pragma once
// The whole state of the desktop program: one App record, owned by the UI
// thread. Job threads get copies of what they need and answer over
// one-shot channels.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "store/db.h"
#include "ui/job_runner.h"
#include "ui/rows.h"
#include "ui/services.h"

namespace orvik::ui {

struct AboutInfo {
    std::string version = orvik::version();
};

// A job's outcome in the status area.
struct StatusLine {
    std::string job;  // its kind ("STIX export")
    std::optional<std::string> text, notice;
    std::uint64_t ended = 0;  // its job_moment (ui/job_runner.h)
};

struct App {
    Services services;

    std::string db_path;
    std::optional<store::Connection> conn;  // set by open_app
    std::vector<ItemRow> item_rows;
    std::vector<IocRow> recent_iocs;
    std::uint64_t items_limit = 50;
    std::uint64_t total_items = 0;
    std::string ioc_filter;
    std::optional<std::string> status;
    // Drawn after `status` in the notice colour; replaced with it.
    std::optional<std::string> status_notice;
    // The job whose outcome `status` is ("" for other texts) and when it ended.
    std::string status_job;
    std::uint64_t status_ended = 0;
    // The outcomes of other job kinds that ended while the newest ran, one
    // line each, drawn before `status` (oldest first).
    std::vector<StatusLine> earlier_status;
    // The error the last item reload put in `status` (none after a good one).
    std::optional<std::string> items_reload_error;
    // Start-up files the console jobs will miss in their folder (notice colour).
    std::optional<std::string> setup_notice;
    std::optional<std::string> ioc_status;
    bool show_iocs = false;
    bool loaded = false;

    // One job of each kind at a time (ui/job_runner.h).
    JobSlot ingest_job, enrich_job, stats_job, summary_job, techniques_job, weekly_job, stix_job, yara_job;
    bool ingest_busy = false, enrich_busy = false;
    std::optional<std::string> ingest_error;
    std::optional<JobResult> enrich_result;
    std::string stats_text, summary_text, weekly_markdown;
    std::optional<std::string> stats_error, summary_error, techniques_error, weekly_error;
    // Why "Export .md" saved nothing; gone once a report is taken or saved.
    std::optional<std::string> weekly_notice;
    std::vector<std::string> techniques;
    std::uint32_t stats_days = 14;
    bool include_junk = false;
    // A stats run was asked for while one ran: its result is dropped and the
    // job runs again with the values then shown.
    bool stats_again = false;
    std::optional<std::int64_t> summary_item_id, techniques_item_id;
    bool show_stats = false, show_summary = false, show_techniques = false, show_weekly = false,
         show_about = false;
    std::optional<std::string> toast_text;
    SteadyTime toast_shown_at{};
    AboutInfo about;

    // Set by the controllers when the window should draw another frame soon.
    bool repaint = false;
};

}  // namespace orvik::ui
