#pragma once
// Bodies of the background jobs that run the console program over the whole
// database. Each returns exactly one JobResult and never throws.
#include <cstdint>
#include <string>

#include "ui/app.h"
#include "ui/services.h"

namespace orvik::ui {

// The line the console program prints when enrichment has no API key.
inline constexpr const char* kEnrichSkippedLine =
    "No VT or URLHaus API keys configured; skipping IOC enrichment.";

JobResult run_ingest_yesterday(const Services& services, const std::string& db_path);
JobResult run_enrich_iocs(const Services& services, const std::string& db_path);
JobResult run_stats(const Services& services, const std::string& db_path, std::uint32_t days,
                    bool include_junk);

}  // namespace orvik::ui
