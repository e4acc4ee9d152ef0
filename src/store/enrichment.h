#pragma once
// The `ioc_enrichment` table: one row per indicator (value and type) with
// what the enrichment services reported.
#include <cstdint>
#include <optional>
#include <string>

#include "store/db.h"

namespace orvik::store {

// One upsert; an absent value never overwrites a stored one.
struct EnrichmentRow {
    std::string ioc, ioc_type;
    std::optional<std::int64_t> vt_score, vt_hits;
    std::optional<std::string> first_seen;
    std::optional<std::int64_t> urlhaus_hit;
    std::optional<std::string> urlhaus_tags;
};

// The upsert statement of a run, prepared when made (a failed prepare is the
// maker's error). `enriched_at` is set to SQLite's CURRENT_TIMESTAMP on
// every upsert.
class EnrichmentWriter {
public:
    explicit EnrichmentWriter(Connection& conn);
    void upsert(const EnrichmentRow& row);

private:
    Statement& upsert_;
};

}  // namespace orvik::store
