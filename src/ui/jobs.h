#pragma once
// Bodies of the background jobs that run the console program over the whole
// database. Each returns exactly one JobResult and never throws.
#include <cstdint>
#include <string>

#include "ui/job_runner.h"
#include "ui/services.h"

namespace orvik::ui {

JobResult run_ingest_yesterday(const Services& services, const std::string& db_path);
JobResult run_enrich_iocs(const Services& services, const std::string& db_path);
JobResult run_stats(const Services& services, const std::string& db_path, std::uint32_t days,
                    bool include_junk);

}  // namespace orvik::ui
