#pragma once
// What the frame does with the App, without drawing: reloads, job starts,
// channel polls, the toast's timing and the row actions. UI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/app.h"

namespace orvik::ui {

// Writes the status line: its text and the notice drawn after it, each
// cut to its last kShownOutputBytes (ui/runner.h); the status area holds
// only that line.
void set_status(App& app, std::optional<std::string> text, std::optional<std::string> notice = std::nullopt);
// A job's outcome on the status line (its text, none when empty, and its
// notice): one line per job kind. The outcomes of other kinds that ended
// after this job's start (`started`, its job_moment) stay above it, older
// ones and the line of its own kind go.
void show_job_outcome(App& app, const std::string& job, std::uint64_t started, const JobResult& result);

// Recounts the items and reloads the item table; errors go to `status`,
// which a good reload clears.
void refresh_items(App& app);
// Looks for the start-up files the console jobs need in their folder and
// sets or clears `setup_notice`.
void check_job_folder(App& app);
// Reloads the IOC list; errors go to `ioc_status`.
void refresh_recent_iocs(App& app);

// Run at the start of every frame, before anything is drawn: the first
// frame loads the item table and checks the jobs' folder; a pending enrich
// result is taken and shown as soon as it arrives.
void frame_begin(App& app);

// The top panel's starters.
void start_ingest(App& app);
void start_enrich(App& app);
// Starts the stats job with the window's values; while one runs, it runs
// again with the values then shown once it ends (its result dropped).
void start_stats_job(App& app);
// "📊 Show Stats": opens the window with a fresh run.
void show_stats(App& app);
// The stats window's "Refresh".
void refresh_stats(App& app);
// "↻ Refresh": the list of the current view.
void refresh_current_view(App& app);
// "⇩ Export STIX" and "🧬 Export YARA": each starts its job unless one runs;
// the outcome comes to the status line.
void start_stix_export(App& app);
void start_yara_export(App& app);

// Polls; each returns true when it took a message or found the channel
// disconnected.
bool poll_ingest(App& app);
bool poll_enrich(App& app);
bool poll_weekly(App& app);
bool poll_stats(App& app);
bool poll_techniques(App& app);
bool poll_summary(App& app);
// Both exports.
bool poll_exports(App& app);

// The toast: its alpha (0..255) while it shows; clears it after 3 s.
std::optional<int> toast_alpha(App& app);
void show_toast(App& app, std::string text);

// Item view actions. A new row limit reloads the table and keeps the
// status line.
void set_items_limit(App& app, std::uint64_t limit);
void request_summary(App& app, std::int64_t item_id);
void start_techniques_job(App& app, std::int64_t item_id);
// "Item 42: <title>", the line naming the item of the "Item Summary" and
// "MITRE Techniques" windows; the title from the item table ("Item 42" when
// the table no longer holds it, "" without an item).
std::string item_label(const App& app, std::optional<std::int64_t> item_id);
// Opens an item's page; a failure is written on standard error only.
void open_item_link(App& app, const std::string& url);

// IOC filter: a plain, case-sensitive substring of the value or the type.
bool ioc_matches(const IocRow& row, std::string_view filter);
// Status lines starting with "✔" after any leading blanks are drawn in the
// success colour.
bool status_is_success(std::string_view status);

// The address handed to the browser: trimmed, "https://" in front unless it
// starts with "http://" or "https://", blanks as "%20"; nothing when empty.
std::optional<std::string> browser_url(std::string_view text);
// Opens it; returns the error text ("empty URL", or the opener's error).
std::optional<std::string> open_url(UrlOpener& opener, std::string_view text);

}  // namespace orvik::ui
