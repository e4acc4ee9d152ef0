#include "store/enrichment.h"

#include <sqlite3.h>

namespace orvik::store {

namespace {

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
    StatementScope scope{upsert_};
    upsert_.bind_all({row.ioc, row.ioc_type, optional_integer(row.vt_score), optional_integer(row.vt_hits),
                      sql_text(row.first_seen), optional_integer(row.urlhaus_hit),
                      sql_text(row.urlhaus_tags)});
    while (upsert_.step()) {}
}

namespace {
std::string curated_query(bool after_key) {
    return std::string(
               "SELECT e.id, e.ioc_type, e.ioc, e.enriched_at, "
               "COALESCE(i.first_seen_at, i.ingested_at, e.first_seen, e.enriched_at) AS seen_at "
               "FROM ioc_enrichment e CROSS JOIN iocs i "
               "WHERE e.ioc_type IN ('domain','ip','url','md5','sha1','sha256','email') "
               "AND e.vt_hits IS NOT NULL AND e.vt_hits > 2 AND i.value = e.ioc AND i.type = e.ioc_type ") +
           (after_key ? "AND e.id > ?1 " : "") + "ORDER BY e.id";
}
}  // namespace

CuratedIndicators::CuratedIndicators(Connection& conn, std::optional<std::int64_t> after)
    : rows_(conn.prepare(curated_query(after.has_value()))) {
    if (after) rows_.bind(1, *after);
}

std::int64_t CuratedIndicators::number() const { return rows_.row().integer(0); }

Lenient<CuratedIndicators::Texts> CuratedIndicators::texts() const {
    const Row row = rows_.row();
    Lenient<Texts> out;
    const int enriched_type = row.column_type(3);
    if (row.column_type(1) != SQLITE_TEXT || row.column_type(2) != SQLITE_TEXT ||
        (enriched_type != SQLITE_TEXT && enriched_type != SQLITE_NULL))
        return out;
    try {
        Texts t;
        t.type = row.text(1);
        t.value = row.text(2);
        t.enriched_at = row.optional_text(3);
        out.value = std::move(t);
    } catch (const Error&) {
        out.invalid_utf8 = true;
    }
    return out;
}

Lenient<std::string> CuratedIndicators::seen_at() const { return rows_.row().lenient_text(4); }

}  // namespace orvik::store
