#pragma once
// Commands over the stored items: listing, statistics, retention, reset,
// CSV exports and the webhook body. All work on an open connection whose
// schema batch has run, print through the line writer, and fail by throwing
// orvik::Error (database errors unchanged).
#include <cstdint>
#include <string>

#include "store/item_stats.h"
#include "store/items.h"

namespace orvik::commands {

// `list`: the newest items of the last 14 days as a bordered table.
void list_items(store::Connection& conn, std::int64_t limit, bool include_junk);

// `stats`, and the closing report of every feed run (store/item_stats.h).
using store::print_stats;

// `retain`: items older than 3 days become junk, items older than 30 days are
// deleted together with their IOCs, tag links, artifacts and techniques, all
// in one transaction. The pseudo item of imported rules is left alone.
void apply_retention(store::Connection& conn);

// The item that holds rules imported from a folder; retention never touches it.
using store::kLocalRulesItemUrl;

// `reset-db`: drops every table of the store in one transaction, then
// compacts the file. The next run's schema batch recreates the tables.
void reset_db(store::Connection& conn);

// `export`: items of the last 14 days as CSV; prints "[+] Exported to {out}".
void export_items(store::Connection& conn, const std::string& out, std::int64_t limit, bool include_junk);
// `export-iocs`: IP and hash IOCs of those items; prints "[+] Exported IOCs to {out}".
void export_iocs(store::Connection& conn, const std::string& out, std::int64_t limit, bool include_junk);

// The `auto-export` files over a window of `days` days; they print nothing.
void export_articles_window(store::Connection& conn, const std::string& out, std::int64_t limit,
                            bool include_junk, std::int64_t days);
void export_iocs_window(store::Connection& conn, const std::string& out, std::int64_t limit,
                        bool include_junk, std::int64_t days);

// The webhook body of `auto-export`: compact JSON
// {"iocs":[{"published_at":..,"source":..,"title":..,"type":..,"value":..},...]},
// members in ascending byte order, NULLs as empty strings.
std::string webhook_iocs_json(store::Connection& conn, bool include_junk, std::int64_t days,
                              std::int64_t limit);

using store::check_days_not_negative;

}  // namespace orvik::commands
