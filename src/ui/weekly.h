#pragma once
// The weekly Markdown report: built on a job thread from the database over
// the seven days before the process clock's now; saved from the UI thread.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "store/db.h"
#include "store/items.h"
#include "store/techniques.h"
#include "ui/app.h"

namespace orvik::ui {

using store::CountPairs;
using WeeklyTechnique = store::TechniqueCount;
using WeeklyNotable = store::NotableItem;

// "a (1), b (2)"
std::string format_count_pairs(const CountPairs& pairs);
// "ip: 2, md5: 1"
std::string format_type_counts(const CountPairs& pairs);
// "T1059 – Name (3)", or "T1566 (3)" without a name.
std::string format_weekly_technique(const WeeklyTechnique& t);

// The report's Markdown, or an error text.
JobResult build_weekly_report(const std::string& db_path);

// "weekly-2025-W01.md" for the ISO week of `now`.
std::string weekly_file_name(Timestamp now);

// UI thread: starts the job unless one runs.
void start_weekly_job(App& app);
// "Regenerate": empties the text and the error, then starts the job.
void regenerate_weekly(App& app);
// "Export .md": writes the shown report to <database folder>/reports; the
// outcome is a toast and a line of the status area, or `weekly_error`. While the report is calculated or
// empty nothing is written and `weekly_notice` says why.
void export_weekly_markdown(App& app);

}  // namespace orvik::ui
