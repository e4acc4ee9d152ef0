#pragma once
// The `ioc_enrichment` table: one row per indicator (value and type) with
// what the enrichment services reported.
#include <array>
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

// The curated indicators: enrichment rows (one per type and value) of more
// than 2 VirusTotal hits, each joined with every item row of its IOC for the
// times it was seen; the rows of one IOC come together. Prepared and bound
// when made (the engine's error, "no such table: ..." for a database without
// the IOC tables).
class CuratedIndicators {
public:
    // The TAXII server's collection: the types domain, ip, url, md5, sha1,
    // sha256 and email, in the order of the enrichment row's number (its id),
    // after `after` when given.
    CuratedIndicators(Connection& conn, std::optional<std::int64_t> after);
    // The bundle export's: the `limit` IOCs of any type whose newest item row
    // (by its id) is newest, newest first.
    static CuratedIndicators newest(Connection& conn, std::int64_t limit);
    bool next() { return rows_.step(); }
    // The current row's enrichment number; an error when it is no integer.
    std::int64_t number() const;
    struct Enriched {
        std::string type, value;
        std::int64_t hits = 0;
        std::optional<std::int64_t> score;
        std::optional<std::string> enriched_at;
    };
    // The IOC's type, value, VirusTotal hits and score and enrichment time:
    // nothing when type or value is not text, the hits no integer, the score
    // neither an integer nor NULL or the time neither text nor NULL.
    Lenient<Enriched> enriched() const;
    // When the item row saw the IOC, in the order they stand for it: its
    // first-seen, its ingestion time, the enrichment's first-seen time and
    // its time.
    std::array<Lenient<std::string>, 4> seen_at() const;

private:
    explicit CuratedIndicators(Statement rows) : rows_(std::move(rows)) {}
    Statement rows_;
};

}  // namespace orvik::store
