#pragma once
// The `iocs` table: the indicators found in items, and the reads that join
// them with their items or their enrichment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/db.h"

namespace orvik::store {

// An indicator as stored: its text and its type text.
struct Indicator {
    std::string value;
    std::string type;
    bool operator==(const Indicator&) const = default;
};

// Indicator values longer than this are never stored: no real indicator is
// that long, and one such row slows every later insert on the indexes.
inline constexpr std::size_t kMaxIocValueBytes = 4096;
inline bool is_storable_ioc_value(std::string_view value) { return value.size() <= kMaxIocValueBytes; }

// The analyst's indicators for one item, in one deferred transaction (INSERT
// OR IGNORE), `stored_at` as both first-seen and ingestion time; values that
// are not storable are passed over. Returns the new rows; a failing row
// throws and none of the batch stays. An empty batch touches nothing.
std::int64_t insert_iocs(Connection& conn, std::int64_t item_id, const std::vector<Indicator>& iocs,
                         const std::string& stored_at);
// The indicators found in an article (INSERT OR IGNORE), storable values
// only, each on its own: one the schema refuses (the foreign key: no such
// item) is left out. Opens no transaction; a failure of the write itself
// throws DbError, for the caller's transaction to fail.
void insert_article_iocs(Connection& conn, std::int64_t item_id, const std::vector<Indicator>& found,
                         const std::string& first_seen_at);
// One indicator found in a rule, first seen now (SQLite's time); returns the
// changed-row count.
std::int64_t insert_rule_ioc(Connection& conn, std::int64_t item_id, const std::string& type,
                             const std::string& value);

// The `limit` newest indicators by row id, newest first (the enrichment run).
std::vector<Indicator> newest_iocs(Connection& conn, std::int64_t limit);

// The `limit` most recently stored indicators (ingestion time, else
// first-seen time, else now; SQLite's datetime() of it), newest first.
struct StoredIoc {
    std::string value, type;
    std::string stored_at;  // as stored, or SQLite's CURRENT_TIMESTAMP text
};
std::vector<StoredIoc> recently_stored_iocs(Connection& conn, std::int64_t limit);

// IOCs of the types ip, md5, sha1 and sha256 whose items are dated within
// the last `days` days (SQLite's 'now'), newest item first, the IOCs of one
// item in the order they were stored; junk items only with `include_junk`.
struct ItemIoc {
    std::string type, value;
    std::optional<std::string> source, title, published_at, country, confidence;
};
Rows<ItemIoc> item_iocs_within(Connection& conn, std::int64_t days, bool include_junk, std::int64_t limit);

// Every indicator with its enrichment, by type and value: the IOC CSV
// export's rows, the enrichment columns as stored.
struct EnrichedIoc {
    std::string type, value;
    SqlValue vt_score, vt_hits, anyrun_tags, hybrid_tags, first_seen, last_seen;
};
Rows<EnrichedIoc> enriched_iocs(Connection& conn);

// Per-type IOC counts of the items first seen within the last `days` days
// (SQLite's 'now'), most first and of equal counts by type name; junk items
// only with `include_junk`.
CountPairs ioc_types_of_items_first_seen_within(Connection& conn, std::int64_t days, bool include_junk);

// ---- the weekly report: IOCs first seen at or after `cutoff` (SQLite
// date-time text, compared with datetime() of the stored time) ----
std::int64_t count_iocs_first_seen_since(Connection& conn, const std::string& cutoff);
// Per type, most first.
CountPairs ioc_types_first_seen_since(Connection& conn, const std::string& cutoff);
// Per day (the first ten characters of `first_seen_at`), by day.
CountPairs iocs_per_day_since(Connection& conn, const std::string& cutoff);

// Retention: the IOCs of the items it deletes (store/items.h).
void delete_iocs_of_items_dated_before(Connection& conn, const std::string& delete_before);

}  // namespace orvik::store
