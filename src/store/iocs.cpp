/*
 * Stores the indicators found in items in the `iocs` table and reads them back for listings,
 * exports, stats and the weekly report. The three inserts differ in how they fail: insert_iocs
 * runs a batch in its own deferred transaction on a cached statement, insert_article_iocs writes
 * row by row inside the caller's transaction and passes over constraint refusals, and
 * insert_rule_ioc lets SQLite stamp the time. Reads either collect rows into vectors or hand a
 * prepared, bound statement and a row mapper to Rows. The report queries bind their cutoff as ?1
 * and compare it with datetime() of the stored text.
 */
#include "store/iocs.h"

#include <sqlite3.h>

#include "store/statement_text.h"

namespace orvik::store {

namespace {

// The stored time is bound twice, as ?4 and ?5. With OR IGNORE, a row refused by an ignorable
// constraint adds nothing and is not an error.
const std::string kInsertIoc =
    "INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at, ingested_at) VALUES (?1, ?2, ?3, ?4, ?5)";
// No ingested_at here, so recently_stored_iocs falls back to first_seen_at for these rows.
const std::string kInsertArticleIoc =
    "INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at) VALUES (?1, ?2, ?3, ?4)";
// The time comes from SQLite, so only three parameters are bound.
const std::string kInsertRuleIoc =
    "INSERT OR IGNORE INTO iocs (item_id, type, value, first_seen_at)\n"
    "                 VALUES (?1, ?2, ?3, datetime('now'))";

}  // namespace

std::int64_t insert_iocs(Connection& conn, std::int64_t item_id, const std::vector<Indicator>& iocs,
                         const std::string& stored_at) {
    // Returning early means an empty batch opens no transaction.
    if (iocs.empty()) return 0;
    // If a step throws, commit is never reached and the guard rolls the whole batch back.
    Transaction tx(conn, "BEGIN DEFERRED");
    Statement& insert = conn.prepare_cached(kInsertIoc);
    StatementScope scope{insert};
    std::int64_t inserted = 0;
    for (const Indicator& ioc : iocs) {
        if (!is_storable_ioc_value(ioc.value)) continue;
        // The cached statement is reset before each bind so the previous row's step is finished.
        insert.reset();
        insert.bind_all({item_id, ioc.type, ioc.value, stored_at, stored_at});
        insert.step();
        // changes() is 1 for a new row and 0 for an ignored one. For example, three indicators
        // with one already stored add up to 2.
        inserted += conn.changes();
    }
    // Leaves the cached statement reset before commit, so the next user of the cache finds it
    // idle.
    insert.reset();
    tx.commit();
    return inserted;
}

void insert_article_iocs(Connection& conn, std::int64_t item_id, const std::vector<Indicator>& found,
                         const std::string& first_seen_at) {
    for (const Indicator& ioc : found) {
        if (!is_storable_ioc_value(ioc.value)) continue;
        try {
            // The low byte of the extended code is the primary code, so every constraint variant,
            // the foreign key included, skips just this row and the loop continues.
            conn.execute(kInsertArticleIoc, {item_id, ioc.type, ioc.value, first_seen_at});
        } catch (const DbError& e) {
            // A row the schema refuses is absent: OR IGNORE absorbs every
            // constraint but the foreign key, which refuses only the rows of
            // an item that is not stored. Any other failure is the write's:
            // the caller's transaction fails and its item is counted.
            if ((e.code() & 0xff) != SQLITE_CONSTRAINT) throw;
        }
    }
}

std::int64_t insert_rule_ioc(Connection& conn, std::int64_t item_id, const std::string& type,
                             const std::string& value) {
    // Returns 0 when OR IGNORE dropped the row.
    return conn.execute(kInsertRuleIoc, {item_id, type, value});
}

std::vector<Indicator> newest_iocs(Connection& conn, std::int64_t limit) {
    std::vector<Indicator> rows;
    // Only a positive limit reserves space. A negative one would cast to a huge size, and SQLite
    // reads a negative LIMIT as no limit, so -1 returns every row.
    if (limit > 0) rows.reserve(static_cast<std::size_t>(limit));
    conn.query("SELECT value, type FROM iocs ORDER BY id DESC LIMIT ?1", {limit}, [&](const Row& r) {
        rows.push_back({r.text(0), r.text(1)});
    });
    return rows;
}

std::vector<StoredIoc> recently_stored_iocs(Connection& conn, std::int64_t limit) {
    // IOCs stored without an ingestion time fall back to when they were first
    // seen, so old rows do not all show the moment of loading.
    return query_rows(conn,
                      "SELECT value, type, COALESCE(ingested_at, first_seen_at, CURRENT_TIMESTAMP) AS ing "
                      "FROM iocs ORDER BY datetime(ing) DESC LIMIT ?1",
                      {limit}, [](const Row& r) {
                          // stored_at is the COALESCE text as stored; only the ordering uses
                          // datetime() of it.
                          return StoredIoc{r.text(0), r.text(1), r.text(2)};
                      });
}

Rows<ItemIoc> item_iocs_within(Connection& conn, std::int64_t days, bool include_junk, std::int64_t limit) {
    const std::string date = sql::item_date("it");
    // days and the junk filter are spliced into the text; only the limit is bound. Ordering by
    // item date, then item id, then IOC id keeps the IOCs of one item together in stored order.
    Statement st = conn.prepare(sql::join(
        {"SELECT i.type, i.value, it.source, it.title, it.published_at, it.country, it.confidence",
         "FROM iocs i", "JOIN items it ON i.item_id = it.id", "WHERE i.type IN ('ip','md5','sha1','sha256')",
         "AND datetime(" + date + ") >= " + sql::days_ago(days), include_junk ? "" : "AND it.is_junk=0",
         "ORDER BY datetime(" + date + ") DESC, it.id DESC, i.id LIMIT ?1"}));
    st.bind(1, limit);
    return Rows<ItemIoc>(std::move(st), [](const Row& r) {
        return ItemIoc{r.text(0),          r.text(1),          r.optional_text(2), r.optional_text(3),
                       r.optional_text(4), r.optional_text(5), r.optional_text(6)};
    });
}

Rows<EnrichedIoc> enriched_iocs(Connection& conn) {
    // The LEFT JOIN keeps IOCs that have no enrichment row, with NULL enrichment columns. Their
    // first-seen falls back to the IOC's own. The match needs both value and type.
    return Rows<EnrichedIoc>(
        conn.prepare("SELECT i.type, i.value, e.vt_score, e.vt_hits, e.anyrun_tags, e.hybrid_tags, "
                     "COALESCE(e.first_seen, i.first_seen_at), e.last_seen "
                     "FROM iocs i LEFT JOIN ioc_enrichment e ON e.ioc = i.value AND e.ioc_type = i.type "
                     "ORDER BY i.type, i.value"),
        [](const Row& r) {
            return EnrichedIoc{r.text(0),  r.text(1),  r.value(2), r.value(3),
                               r.value(4), r.value(5), r.value(6), r.value(7)};
        });
}

CountPairs ioc_types_of_items_first_seen_within(Connection& conn, std::int64_t days, bool include_junk) {
    // Types of equal count in name order, so the report is stable.
    return query_count_pairs(
        conn,
        sql::join({"SELECT i.type, COUNT(*) FROM iocs i JOIN items it ON i.item_id = it.id",
                   "WHERE datetime(it.first_seen_at) >=", sql::days_ago(days),
                   include_junk ? "" : "AND it.is_junk=0", "GROUP BY i.type ORDER BY COUNT(*) DESC, i.type"}),
        {});
}

std::int64_t count_iocs_first_seen_since(Connection& conn, const std::string& cutoff) {
    // The comparison is of text, so the cutoff must share datetime()'s format to order correctly.
    return query_one_row(conn, "SELECT COUNT(*) FROM iocs WHERE datetime(first_seen_at) >= ?1", {cutoff},
                         [](const Row& r) { return r.integer(0); });
}

CountPairs ioc_types_first_seen_since(Connection& conn, const std::string& cutoff) {
    // Unlike the per-item variant, types with equal counts are given no order between them.
    return query_count_pairs(conn,
                             "SELECT type, COUNT(*) FROM iocs WHERE datetime(first_seen_at) >= ?1 GROUP BY "
                             "type ORDER BY COUNT(*) DESC",
                             {cutoff});
}

CountPairs iocs_per_day_since(Connection& conn, const std::string& cutoff) {
    // The filter uses datetime(), but the group key is the stored text's first ten characters, so
    // the day keys take whatever form the column holds.
    return query_count_pairs(conn,
                             "SELECT substr(first_seen_at,1,10) AS day, COUNT(*) FROM iocs WHERE "
                             "datetime(first_seen_at) >= ?1 GROUP BY day ORDER BY day",
                             {cutoff});
}

void delete_iocs_of_items_dated_before(Connection& conn, const std::string& delete_before) {
    // The item-id subquery takes delete_before as its parameter. retire_old_items calls this
    // before deleting the items themselves.
    conn.execute("DELETE FROM iocs WHERE item_id IN (" + sql::ids_of_items_dated_before() + ")",
                 {delete_before});
}

}  // namespace orvik::store
