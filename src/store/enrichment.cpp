#include "store/enrichment.h"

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

}  // namespace orvik::store
