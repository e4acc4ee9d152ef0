/*
 * Stores, reads and counts the techniques mapped to items. add_item_techniques inserts each found
 * technique through one fixed statement inside a deferred transaction and counts the rows that
 * actually changed. techniques_of_item maps each row to an optional, so a malformed row yields
 * nullopt instead of ending the scan. top_techniques_since aggregates over the items table, and
 * the retention delete reuses the shared subquery text.
 */
#include "store/techniques.h"

#include "store/statement_text.h"

namespace orvik::store {

namespace {
// DO NOTHING on a repeated (item_id, technique_id) changes zero rows, which is how
// add_item_techniques tells new techniques from old ones.
const std::string kInsertTechnique =
    "INSERT INTO item_techniques (item_id, technique_id, technique_name)\n"
    "             VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(item_id, technique_id) DO NOTHING;";
}  // namespace

std::uint64_t add_item_techniques(Connection& conn, std::int64_t item_id,
                                  const std::vector<Technique>& found) {
    std::uint64_t inserted = 0;
    Transaction tx(conn, "BEGIN DEFERRED");
    for (const Technique& t : found) {
        // Example: found = {A, A, B} with B already stored. The first A changes 1 row, the second
        // A and B change 0, so the result is 1.
        if (conn.execute(kInsertTechnique, {item_id, t.technique_id, t.technique_name}) > 0) ++inserted;
    }
    tx.commit();
    return inserted;
}

Rows<std::optional<Technique>> techniques_of_item(Connection& conn, std::int64_t item_id) {
    Statement st = conn.prepare(
        "SELECT technique_id, technique_name FROM item_techniques WHERE item_id = ?1 ORDER BY technique_id");
    st.bind_all({item_id});
    return Rows<std::optional<Technique>>(std::move(st), [](const Row& row) -> std::optional<Technique> {
        try {
            // If either text() call throws Error, the lambda returns nullopt for that row.
            std::string id = row.text(0);
            return Technique{std::move(id), row.text(1)};
        } catch (const Error&) {  // not two texts: the row is skipped
            return std::nullopt;
        }
    });
}

std::vector<TechniqueCount> top_techniques_since(Connection& conn, const std::string& cutoff) {
    return query_rows(
        conn,
        "SELECT it.technique_id, COALESCE(it.technique_name,''), COUNT(*) AS n FROM item_techniques "
        "it JOIN items i ON i.id = it.item_id WHERE datetime(i.published_at) >= ?1 "
        "GROUP BY it.technique_id, it.technique_name ORDER BY n DESC LIMIT 5",
        {cutoff}, [](const Row& r) {
            return TechniqueCount{r.text(0), r.text(1), r.integer(2)};
        });
}

void delete_techniques_of_items_dated_before(Connection& conn, const std::string& delete_before) {
    conn.execute("DELETE FROM item_techniques WHERE item_id IN (" + sql::ids_of_items_dated_before() + ")",
                 {delete_before});
}

}  // namespace orvik::store
