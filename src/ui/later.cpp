// Placeholders until the summary, technique and weekly jobs and the exports
// are built: each reports that it is not available.
#include "ui/later.h"

namespace orvik::ui {

void start_summary_job(App& app) {
    app.summary_error = "Summaries are not available in this build";
}

void start_weekly_job(App& app) {
    app.weekly_error = "The weekly report is not available in this build";
}

TechniquesResult run_techniques_job(const Services&, const std::string&, std::int64_t) {
    TechniquesResult r;
    r.error = "Technique mapping is not available in this build";
    return r;
}

void export_stix_inline(App& app) { app.status = "STIX export is not available in this build"; }

void export_yara_inline(App& app) { app.status = "YARA export is not available in this build"; }

}  // namespace orvik::ui
