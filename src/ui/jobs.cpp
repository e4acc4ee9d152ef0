#include "ui/jobs.h"

#include <string>
#include <string_view>

#include "base/console_interface.h"
#include "ui/runner.h"

namespace orvik::ui {
namespace {

// A feed run's warnings: some feeds could not be read (the line of a run
// that read none is its error), some article pages could not be fetched.
bool ingest_notice_line(std::string_view line) {
    return (line.starts_with(console::kWarningPrefix) && console::is_unread_sources_line(line)) ||
           console::is_unfetched_pages_line(line);
}

}  // namespace

JobResult run_ingest_yesterday(const Services& services, const std::string& db_path) {
    static const ConsoleJob job{
        "Ingest", ingest_yesterday_args(),
        [](const ConsoleRun&) { return JobResult::success(" \u2714 Ingest completed"); }, ingest_notice_line};
    return run_console_job(services, db_path, job);
}

JobResult run_enrich_iocs(const Services& services, const std::string& db_path) {
    static const ConsoleJob job{
        "Enrichment", enrich_iocs_args(),
        [](const ConsoleRun& run) {
            // A console run without API keys exits 0 having done nothing: a
            // notice that says how to give it keys.
            if (decode_output(run.output.out).find(console::kEnrichSkippedLine) != std::string::npos)
                return JobResult::success(
                    "", std::string(console::kEnrichSkippedLine) +
                            " Set VT_API_KEY or URLHAUS_AUTH_KEY in the environment, or in a .env file in " +
                            run.cwd + " or a folder above it, then enrich again.");
            return JobResult::success("Enrichment completed");
        },
        console::is_enrich_summary_line};
    return run_console_job(services, db_path, job);
}

JobResult run_stats(const Services& services, const std::string& db_path, std::uint32_t days,
                    bool include_junk) {
    ConsoleJob job{
        "Stats", stats_args(days, include_junk), [](const ConsoleRun& run) {
            return JobResult::success(output_end(run.output.out, run.output.out_dropped, kShownOutputBytes));
        }};
    job.database_variable = true;
    job.trace = "stats";
    return run_console_job(services, db_path, job);
}

}  // namespace orvik::ui
