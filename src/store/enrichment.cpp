/*
 * Stores enrichment results for indicators and reads back the curated ones: enrichment rows with
 * more than two vt_hits, joined to their matching iocs rows. EnrichmentWriter binds each row to
 * one cached upsert statement, which is reset after every use. CuratedIndicators owns a fresh
 * query, either paged by enrichment id or limited to the newest entries. Its readers decode the
 * statement's current row and pass over values that do not fit instead of failing.
 */
#include "store/enrichment.h"

#include <sqlite3.h>

#include <initializer_list>

namespace orvik::store {

namespace {

// A NULL parameter keeps the stored value: a stored vt_score of 7 stays 7 when a later result
// binds NULL for it. enriched_at is refreshed on every upsert.
const std::string kUpsert =
    "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_score, vt_hits, first_seen, urlhaus_hit, urlhaus_tags, "
    "enriched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP) "
    "ON CONFLICT(ioc, ioc_type) DO UPDATE SET "
    "vt_score = COALESCE(excluded.vt_score, ioc_enrichment.vt_score), "
    "vt_hits = COALESCE(excluded.vt_hits, ioc_enrichment.vt_hits), "
    "first_seen = COALESCE(excluded.first_seen, ioc_enrichment.first_seen), "
    "urlhaus_hit = COALESCE(excluded.urlhaus_hit, ioc_enrichment.urlhaus_hit), "
    "urlhaus_tags = COALESCE(excluded.urlhaus_tags, ioc_enrichment.urlhaus_tags), "
    "enriched_at = CURRENT_TIMESTAMP";

SqlValue optional_integer(const std::optional<std::int64_t>& v) {
    return v ? SqlValue(*v) : SqlValue(nullptr);
}

}  // namespace

EnrichmentWriter::EnrichmentWriter(Connection& conn) : upsert_(conn.prepare_cached(kUpsert)) {}

void EnrichmentWriter::upsert(const EnrichmentRow& row) {
    // Resets the cached statement and clears its bindings on exit, also when binding or stepping
    // throws.
    StatementScope scope{upsert_};
    upsert_.bind_all({row.ioc, row.ioc_type, optional_integer(row.vt_score), optional_integer(row.vt_hits),
                      sql_text(row.first_seen), optional_integer(row.urlhaus_hit),
                      sql_text(row.urlhaus_tags)});
    while (upsert_.step()) {}
}

namespace {

const std::string kCuratedColumns =
    "SELECT e.id, e.ioc_type, e.ioc, e.enriched_at, e.vt_hits, e.vt_score, "
    "i.first_seen_at, i.ingested_at, e.first_seen ";

// With after_key, only ids past the last one seen are returned, so a caller can resume: after 120
// gives ids from 121 up. An enrichment row repeats once for each matching iocs row.
std::string curated_query(bool after_key) {
    return kCuratedColumns +
           "FROM ioc_enrichment e CROSS JOIN iocs i "
           "WHERE e.ioc_type IN ('domain','ip','url','md5','sha1','sha256','email') "
           "AND e.vt_hits IS NOT NULL AND e.vt_hits > 2 AND i.value = e.ioc AND i.type = e.ioc_type " +
           (after_key ? "AND e.id > ?1 " : "") + "ORDER BY e.id";
}

// The inner query picks the ?1 enrichment rows whose newest matching iocs row has the highest id.
// The outer joins expand each pick into all its matching iocs rows, newest pick first.
const std::string kNewestCurated =
    kCuratedColumns +
    "FROM (SELECT e.id AS number, MAX(i.id) AS newest FROM ioc_enrichment e "
    "JOIN iocs i ON i.value = e.ioc AND i.type = e.ioc_type "
    "WHERE e.vt_hits > 2 GROUP BY e.id ORDER BY newest DESC LIMIT ?1) AS chosen "
    "CROSS JOIN ioc_enrichment e CROSS JOIN iocs i "
    "WHERE e.id = chosen.number AND i.value = e.ioc AND i.type = e.ioc_type "
    "ORDER BY chosen.newest DESC, i.id";

}  // namespace

// Only the paged query has a placeholder, so it is bound only then.
CuratedIndicators::CuratedIndicators(Connection& conn, std::optional<std::int64_t> after)
    : rows_(conn.prepare(curated_query(after.has_value()))) {
    if (after) rows_.bind(1, *after);
}

CuratedIndicators CuratedIndicators::newest(Connection& conn, std::int64_t limit) {
    Statement rows = conn.prepare(kNewestCurated);
    rows.bind(1, limit);
    return CuratedIndicators(std::move(rows));
}

std::int64_t CuratedIndicators::number() const { return rows_.row().integer(0); }

Lenient<CuratedIndicators::Enriched> CuratedIndicators::enriched() const {
    const Row row = rows_.row();
    Lenient<Enriched> out;
    auto is = [&](int column, std::initializer_list<int> types) {
        const int t = row.column_type(column);
        for (int want : types)
            if (t == want) return true;
        return false;
    };
    // Storage classes are checked first, so a mismatched row yields no value instead of throwing.
    // With the types settled, an Error from the text readers below is taken as invalid UTF-8.
    if (!is(1, {SQLITE_TEXT}) || !is(2, {SQLITE_TEXT}) || !is(3, {SQLITE_TEXT, SQLITE_NULL}) ||
        !is(4, {SQLITE_INTEGER}) || !is(5, {SQLITE_INTEGER, SQLITE_NULL}))
        return out;
    try {
        Enriched e;
        e.type = row.text(1);
        e.value = row.text(2);
        e.enriched_at = row.optional_text(3);
        e.hits = row.integer(4);
        e.score = row.optional_integer(5);
        out.value = std::move(e);
    } catch (const Error&) {
        out.invalid_utf8 = true;
    }
    return out;
}

std::array<Lenient<std::string>, 4> CuratedIndicators::seen_at() const {
    const Row row = rows_.row();
    // In order: iocs first_seen_at, iocs ingested_at, enrichment first_seen, then enriched_at.
    // Each is read leniently on its own.
    return {row.lenient_text(6), row.lenient_text(7), row.lenient_text(8), row.lenient_text(3)};
}

}  // namespace orvik::store
