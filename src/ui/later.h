#pragma once
// The summary, technique and weekly jobs and the two exports: entry points
// that the frame calls. Their bodies are built separately.
#include <cstdint>
#include <string>

#include "ui/app.h"

namespace orvik::ui {

// Starts the summary job for `summary_item_id` (does nothing while one runs).
void start_summary_job(App& app);
// Starts the weekly report job (does nothing while one runs).
void start_weekly_job(App& app);
// The technique job's body for one item, on its thread.
TechniquesResult run_techniques_job(const Services& services, const std::string& app_db,
                                    std::int64_t item_id);
// The two exports, on the UI thread; both report through `status`.
void export_stix_inline(App& app);
void export_yara_inline(App& app);

}  // namespace orvik::ui
