#pragma once
// The STIX and YARA exports of the top panel. Both run on the UI thread
// inside the frame of the click and report through `status`.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/time.h"
#include "store/db.h"
#include "ui/app.h"

namespace orvik::ui {

// Longest rule file name (before ".yar" and any "_k" suffix).
inline constexpr std::size_t kMaxRuleFileName = 100;

// Every character other than ASCII letters, digits, "_", "-" and "." becomes
// "_"; a result of only "_" (or nothing) is "yara_rule"; cut to
// kMaxRuleFileName bytes. The result never names a path outside its folder.
std::string sanitize_rule_name(std::string_view name);

// "exports/yara_20250304_050607" under `base` (the database's folder).
std::string yara_export_folder(const std::string& base, Timestamp now);

// Writes <dir>/yara/<name>.yar per stored YARA rule and <dir>/yara_bundle.yar;
// returns the bundle's path. Throws Error.
std::string export_yara_rules(store::Connection& conn, const std::string& dir);

// ORVIK_TI_CLI when it names something that exists, else "orvik-ti" beside
// the desktop executable when there, else the bare name "orvik-ti".
std::string resolve_stix_cli_path(const Environment& env);

// Both write under "exports" in the database's folder, where every job
// runs, and name their file from that folder.
void export_stix_inline(App& app);
void export_yara_inline(App& app);

}  // namespace orvik::ui
