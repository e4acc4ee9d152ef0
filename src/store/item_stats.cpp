#include "store/item_stats.h"

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/line_writer.h"
#include "store/db.h"

namespace orvik::store {

void check_days_not_negative(std::int64_t days) {
    // SQLite turns "-{negative} days" into a NULL bound that silently
    // matches nothing.
    if (days < 0) throw Error("--days must be 0 or more (got " + std::to_string(days) + ")");
}

void print_stats(Connection& conn, std::int64_t days, bool include_junk) {
    check_days_not_negative(days);
    // The bound is written into the statement text (with a blank after the comma).
    const std::string bound = "datetime('now', '-" + std::to_string(days) + " days')";
    std::string count_sql = "SELECT COUNT(*) FROM items WHERE datetime(first_seen_at) >= " + bound;
    if (!include_junk) count_sql += " AND is_junk=0";
    std::int64_t items = 0;
    conn.query(count_sql, {}, [&](const Row& r) { items = r.integer(0); });

    std::string ioc_sql =
        "SELECT i.type, COUNT(*) FROM iocs i JOIN items it ON i.item_id = it.id "
        "WHERE datetime(it.first_seen_at) >= " +
        bound;
    if (!include_junk) ioc_sql += " AND it.is_junk=0";
    // Types of equal count in name order, so the report is stable.
    ioc_sql += " GROUP BY i.type ORDER BY COUNT(*) DESC, i.type";
    std::vector<std::pair<std::string, std::int64_t>> per_type;
    std::int64_t total = 0;
    conn.query(ioc_sql, {}, [&](const Row& r) {
        per_type.emplace_back(r.text(0), r.integer(1));
        total += per_type.back().second;
    });

    std::string out = "[+] TI Stats (last " + std::to_string(days) + " days, by ingestion time)\n";
    out += " - Articles ingested: " + std::to_string(items) + "\n";
    out += " - IOCs (from ingested articles): " + std::to_string(total) + "\n";
    for (const auto& [type, count] : per_type)
        out += "    \u2022 " + type + ": " + std::to_string(count) + "\n";
    out_text(out);
}

}  // namespace orvik::store
