#pragma once
// The STIX and YARA exports of the top panel: job bodies that report
// through `status` when they end.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/time.h"
#include "store/db.h"
#include "ui/job_runner.h"
#include "ui/services.h"

namespace orvik::ui {

// Longest rule file name (before ".yar" and any "_k" suffix).
inline constexpr std::size_t kMaxRuleFileName = 100;

// Every character other than ASCII letters, digits, "_", "-" and "." becomes
// "_"; a result of only "_" (or nothing) is "yara_rule"; cut to
// kMaxRuleFileName bytes. The result never names a path outside its folder.
std::string sanitize_rule_name(std::string_view name);

// "exports/yara_20250304_050607" under `base` (the database's folder).
std::string yara_export_folder(const std::string& base, Timestamp now);

// Writes <dir>/yara/<name>.yar per stored YARA rule and <dir>/yara_bundle.yar
// as one set of files (store::FileSet), synced once at the end; returns the
// bundle's path. Throws Error; a failure while the files are written leaves
// none of them.
std::string export_yara_rules(store::Connection& conn, const std::string& dir);

// "<database folder>/exports/iocs_stix.json", absolute.
std::string stix_bundle_path(const std::string& db_path);

// The export jobs' bodies, on their threads. Both write under "exports" in
// the database's folder, where every job runs, open the folder written,
// and name it by its absolute path.
JobResult run_stix_export(const Services& services, const std::string& db_path);
JobResult run_yara_export(const Services& services, const std::string& db_path);

}  // namespace orvik::ui
