#pragma once
// The summary and technique jobs: each runs the console program for one
// item, then reads what the child stored for it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "ui/app.h"
#include "ui/services.h"

namespace orvik::ui {

// The text shown when the child succeeded but stored no summary.
std::string summary_not_available();
// The item's stored summary ("" for NULL or a missing row); throws DbError.
std::string query_item_summary(store::Connection& conn, std::int64_t item_id);

// The job bodies, on their threads; `app_db` is the window's database,
// used unless ORVIK_TI_DB names another.
JobResult run_summarize_one(const Services& services, const std::string& app_db, std::int64_t item_id);
// The technique job's success is its lines, one per line of the text.
JobResult run_techniques_job(const Services& services, const std::string& app_db, std::int64_t item_id);
std::vector<std::string> technique_lines(std::string_view text);

// Technique lines read back from the child's standard output: for each line
// holding an id such as T1566 or T1566.001, the id and the rest trimmed.
std::vector<std::string> techniques_from_output(std::string_view stdout_text);

// Starts the summary job for `summary_item_id` (does nothing while one runs
// or without an id). UI thread.
void start_summary_job(App& app);
// The summary window's "Regenerate": empties the text and the error, then
// starts the job.
void regenerate_summary(App& app);

// The techniques window's count: the lines, 0 for the single "No techniques
// found" line.
std::size_t technique_count(const std::vector<std::string>& lines);

}  // namespace orvik::ui
