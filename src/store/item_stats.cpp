/*
 * Prints the `stats` report: the items first seen in a window of days and their IOC counts per
 * type, built into one string and written in a single call. It also holds the shared check that
 * refuses a negative day count.
 */
#include "store/item_stats.h"

#include <string>

#include "base/error.h"
#include "base/line_writer.h"
#include "store/db.h"
#include "store/iocs.h"
#include "store/items.h"

namespace orvik::store {

void check_days_not_negative(std::int64_t days, const char* option) {
    // SQLite turns "-{negative} days" into a NULL bound that silently
    // matches nothing.
    if (days < 0) throw Error(std::string(option) + " must be 0 or more (got " + std::to_string(days) + ")");
}

void print_stats(Connection& conn, std::int64_t days, bool include_junk) {
    check_days_not_negative(days);
    const std::int64_t items = count_items_first_seen_within(conn, days, include_junk);
    const CountPairs per_type = ioc_types_of_items_first_seen_within(conn, days, include_junk);
    std::int64_t total = 0;
    // The total is the sum of the per-type counts, not a separate query.
    for (const auto& [type, count] : per_type) total += count;

    std::string out = "[+] TI Stats (last " + std::to_string(days) + " days, by ingestion time)\n";
    out += " - Articles ingested: " + std::to_string(items) + "\n";
    out += " - IOCs (from ingested articles): " + std::to_string(total) + "\n";
    for (const auto& [type, count] : per_type)
        out += "    \u2022 " + type + ": " + std::to_string(count) + "\n";
    // A single write after both queries, so a failing query prints nothing.
    out_text(out);
}

}  // namespace orvik::store
