/*
 * Reads and writes the artifacts table through a Connection. Inserts and deletes go through
 * execute and its cached statements, and listings come back as lazily stepped Rows or as collected
 * vectors. insert_extracted_artifact writes a row into extracted_artifacts next to each artifact
 * it inserts. adopt_artifact deletes that record, and extracted_yara_artifacts_of_item joins on
 * it, so a record marks a row that rule extraction stored and may still handle.
 */
#include "store/artifacts.h"

#include "store/statement_text.h"

namespace orvik::store {

std::int64_t insert_artifact(Connection& conn, std::int64_t item_id, const std::string& kind,
                             const std::string& name, const std::string& content) {
    // execute returns changes(), so a row ignored as a duplicate counts 0 and a new row counts 1.
    return conn.execute("INSERT OR IGNORE INTO artifacts(item_id, kind, name, content) VALUES (?1,?2,?3,?4)",
                        {item_id, kind, name, content});
}

std::int64_t insert_extracted_artifact(Connection& conn, std::int64_t item_id, const std::string& kind,
                                       const std::string& name, const std::string& content) {
    // last_insert_rowid is read only after a real insert: an ignored insert leaves it naming an
    // earlier row, which would then be recorded by mistake.
    const std::int64_t inserted = insert_artifact(conn, item_id, kind, name, content);
    if (inserted > 0)
        conn.execute("INSERT INTO extracted_artifacts(artifact_id) VALUES (?1)", {conn.last_insert_rowid()});
    return inserted;
}

void adopt_artifact(Connection& conn, std::int64_t item_id, const std::string& kind,
                    const std::string& content) {
    // Only the record goes, matched by item, kind and content. The artifact row itself stays.
    conn.execute(
        "DELETE FROM extracted_artifacts WHERE artifact_id IN "
        "(SELECT id FROM artifacts WHERE item_id=?1 AND kind=?2 AND content=?3)",
        {item_id, kind, content});
}

std::string artifact_name(Connection& conn, std::int64_t item_id, const std::string& kind,
                          const std::string& content) {
    // repaired_text turns a stored name with invalid UTF-8 into text rather than throwing.
    return query_one_row(conn,
                         "SELECT IFNULL(name,'') FROM artifacts WHERE item_id=?1 AND kind=?2 AND content=?3",
                         {item_id, kind, content}, [](const Row& r) { return r.repaired_text(0); });
}

Rows<ArtifactEntry> artifacts_of_item(Connection& conn, const std::string& item_url) {
    // A fresh statement, not a cached one, because Rows takes it by move. An unknown URL makes the
    // subquery NULL, so no rows come back.
    Statement st = conn.prepare(
        "SELECT a.kind, a.name, length(a.content)\n         FROM artifacts a\n"
        "         WHERE a.item_id = (SELECT id FROM items WHERE item_url=?1)\n"
        "         ORDER BY a.kind, a.name");
    st.bind_all({item_url});
    return Rows<ArtifactEntry>(std::move(st), [](const Row& r) {
        // SQLite's length() counts characters for text and bytes for a blob.
        return ArtifactEntry{r.text(0), r.text(1), r.integer(2)};
    });
}

Rows<ExportedArtifact> artifacts_for_export(Connection& conn, const std::string& kind, std::int64_t days,
                                            bool include_junk, std::int64_t limit) {
    // One date expression is built and used both for the window and for the order.
    const std::string date = "datetime(" + sql::item_date("it") + ")";
    std::string text =
        "SELECT a.kind, a.name, a.content, it.source, it.title, it.published_at, it.item_url\n"
        "         FROM artifacts a\n"
        "         JOIN items it ON it.id = a.item_id\n"
        "         WHERE a.kind = ?1 ";
    // The window is written into the SQL text, not bound. With days of 0 or below there is no
    // window at all.
    if (days >= 1) text += " AND " + date + " >= " + sql::days_ago(days) + " ";
    text += " ";
    if (!include_junk) text += " AND it.is_junk=0 ";
    // Only kind (?1) and limit (?2) are bound, and the numbers follow the order of the text.
    text += "\n         ORDER BY " + date + " DESC\n         LIMIT ?2";
    Statement st = conn.prepare(text);
    st.bind(1, kind);
    st.bind(2, limit);
    return Rows<ExportedArtifact>(std::move(st), [](const Row& r) {
        return ExportedArtifact{r.text(0),          r.text(1),          r.text(2), r.optional_text(3),
                                r.optional_text(4), r.optional_text(5), r.text(6)};
    });
}

Rows<YaraArtifact> yara_artifacts(Connection& conn) {
    return Rows<YaraArtifact>(
        conn.prepare("SELECT name, content FROM artifacts WHERE kind='yara' ORDER BY item_id ASC, id ASC"),
        [](const Row& r) {
            return YaraArtifact{r.optional_text(0), r.text(1)};  // NULL content fails here
        });
}

std::vector<ItemYaraArtifact> extracted_yara_artifacts_of_item(Connection& conn, std::int64_t item_id) {
    // The join keeps only rows that still have a record, so artifacts an analyst adopted are left
    // out.
    return query_rows(
        conn,
        "SELECT a.id, IFNULL(a.name,''), a.content FROM artifacts a "
        "JOIN extracted_artifacts e ON e.artifact_id = a.id WHERE a.item_id=?1 AND a.kind='yara' ORDER BY a.id",
        {item_id}, [](const Row& r) {
            return ItemYaraArtifact{r.integer(0), r.repaired_text(1), r.repaired_text(2)};
        });
}

void delete_artifact(Connection& conn, std::int64_t id) {
    // The foreign key's cascade removes the record.
    conn.execute("DELETE FROM artifacts WHERE id=?1", {id});
}

Rows<RuleArtifact> rule_artifacts(Connection& conn) {
    // The Rows borrows the connection's cached statement. The connection must outlive it, and the
    // next prepare_cached of this text resets it.
    Statement& st = conn.prepare_cached(
        "SELECT id, item_id, kind, name, content\n"
        "         FROM artifacts\n"
        "         WHERE kind IN ('sigma','yara','snort','suricata','kql','splunk','other')");
    return Rows<RuleArtifact>(st, [](const Row& row) {
        (void)row.integer(0);
        const std::int64_t item_id = row.integer(1);
        (void)row.text(2);
        (void)row.text(3);
        return RuleArtifact{item_id, row.text(4)};
    });
}

void delete_artifacts_of_items_dated_before(Connection& conn, const std::string& delete_before) {
    // The subquery from sql::ids_of_items_dated_before takes the one parameter, delete_before.
    conn.execute("DELETE FROM artifacts WHERE item_id IN (" + sql::ids_of_items_dated_before() + ")",
                 {delete_before});
}

}  // namespace orvik::store
