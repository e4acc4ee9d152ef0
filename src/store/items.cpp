/*
 * Reads and writes the `items` table: upserts and inserts from feeds and posts, the summary and
 * tag texts of one item, windowed listings, retention and the weekly report figures. Listing
 * queries share listing_tail, which splices the window and junk filter into the SQL text and binds
 * only the limit as ?1. Lookups by id mostly go through query_one_row and report a missing row as
 * a NoRowsError; a few turn it into an empty value or a more specific error. Retention deletes
 * dependent rows from other tables before the items, all inside one transaction.
 */
#include "store/items.h"

#include "base/text.h"
#include "store/artifacts.h"
#include "store/iocs.h"
#include "store/statement_text.h"
#include "store/tags.h"
#include "store/techniques.h"

namespace orvik::store {

namespace {
// item_url is the conflict key. On conflict, source, source_url, first_seen_at and is_junk keep
// their first values, and a NULL published_at keeps the stored one. If stored content is "abc" and
// the new content is '', "abc" stays.
constexpr const char* kUpsertItem =
    "INSERT INTO items(source, source_url, item_url, title, author, published_at, first_seen_at, is_junk, content)\n"
    "VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8)\n"
    "ON CONFLICT(item_url) DO UPDATE SET\n"
    "  title=excluded.title,\n"
    "  author=excluded.author,\n"
    "  published_at=COALESCE(excluded.published_at, items.published_at),\n"
    // An empty extraction never wipes an article stored earlier.
    "  content=CASE WHEN excluded.content = '' AND IFNULL(items.content, '') <> '' THEN items.content\n"
    "               ELSE excluded.content END";

const std::string kIdByUrl = "SELECT id FROM items WHERE item_url = ?1";

// Length is 0 for NULL content, so the caller can compare sizes without a NULL check.
const std::string kStoredArticle =
    "SELECT id, published_at, COALESCE(length(content),0)\n"
    "             FROM items WHERE item_url=?1";
const std::string kUpdateArticle =
    "UPDATE items\n"
    "                   SET published_at=?1,\n"
    "                       content=?2\n"
    "                 WHERE id=?3";
const std::string kUpdatePublishedAt = "UPDATE items SET published_at=?1 WHERE id=?2";
// No OR IGNORE or ON CONFLICT here, so an item_url already stored makes the insert throw.
const std::string kInsertArticle =
    "INSERT INTO items(\n"
    "            source, source_url, item_url, title, author,\n"
    "            published_at, first_seen_at, is_junk, country, confidence, content\n"
    "         )\n"
    "         VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8,?9,?10)";
// Posts have no content column.
const std::string kInsertPost =
    "INSERT INTO items(source, source_url, item_url, title, author, published_at, first_seen_at, is_junk, "
    "country, confidence)\nVALUES(?1,?2,?3,?4,?5,?6,?7,0,?8,?9)";

const std::string kStoreSummary = "UPDATE items SET summary = ?1 WHERE id = ?2";

// A missing title or author becomes '', not NULL.
std::string trimmed(const std::optional<std::string>& s) {
    return s ? std::string(text::trim(*s)) : std::string();
}

// The part of a listing after its columns: the window, the junk filter and
// the order, with the limit as ?1.
std::string listing_tail(const std::string& date, const std::optional<std::int64_t>& days,
                         bool include_junk) {
    // Without a window the junk filter must open the WHERE itself. For example, no days and no
    // junk gives "FROM items WHERE is_junk=0 ORDER BY ...".
    const bool window = days.has_value();
    return sql::join({"FROM items",
                      window ? "WHERE datetime(" + date + ") >= " + sql::days_ago(*days) : std::string(),
                      include_junk ? "" : (window ? "AND is_junk=0" : "WHERE is_junk=0"),
                      "ORDER BY datetime(" + date + ") DESC, id DESC LIMIT ?1"});
}

// Keeps the last non-NULL value. A window with no items makes NULLIF return NULL, the division
// returns NULL and the result is nullopt.
std::optional<double> share(Connection& conn, const std::string& sql, const std::string& cutoff) {
    std::optional<double> v;
    Statement& st = conn.prepare_cached(sql);
    StatementScope scope{st};
    st.bind_all({cutoff});
    while (st.step()) {
        if (!st.row().is_null(0)) v = st.row().real(0);
    }
    return v;
}

}  // namespace

void upsert_item(Connection& conn, const std::string& source, const std::string& source_url,
                 const std::string& item_url, const std::optional<std::string>& title,
                 const std::optional<std::string>& author, const std::optional<Timestamp>& published_at,
                 Timestamp first_seen_at, const std::string& content) {
    // A missing publication time binds NULL, so the upsert's COALESCE keeps the stored one.
    SqlParams params{source,
                     source_url,
                     item_url,
                     trimmed(title),
                     trimmed(author),
                     published_at ? SqlValue(format_rfc3339(*published_at)) : SqlValue(nullptr),
                     format_rfc3339(first_seen_at),
                     content};
    Transaction tx(conn, "BEGIN DEFERRED");
    conn.execute(kUpsertItem, params);
    tx.commit();  // on failure the guard rolls back
}

std::optional<std::int64_t> lookup_item_id(Connection& conn, const std::string& item_url) {
    // Any Error, including the no-row case, turns into nullopt.
    try {
        return find_item_by_url(conn, item_url);
    } catch (const Error&) {
        // Looked up before a write or to tag what was written: a database
        // that fails here fails that write too, where it is counted.
        return std::nullopt;
    }
}

std::int64_t find_item_by_url(Connection& conn, const std::string& item_url) {
    // Throws when no item has the URL.
    return query_one_row(conn, kIdByUrl, {item_url}, [](const Row& r) { return r.integer(0); });
}

// ---- feed entries and X posts ----

std::int64_t insert_article(Connection& conn, const ArticleRow& row) {
    conn.execute(kInsertArticle,
                 {row.source, row.source_url, row.item_url, row.title, sql_text(row.author), row.published_at,
                  row.first_seen_at, row.country, row.confidence, row.content});
    // The id of the new row.
    return conn.last_insert_rowid();
}

std::optional<StoredArticle> find_stored_article(Connection& conn, const std::string& item_url) {
    Statement& select = conn.prepare_cached(kStoredArticle);
    StatementScope scope{select};
    select.bind_all({item_url});
    // An unknown URL gives nullopt rather than an error.
    if (!select.step()) return std::nullopt;
    const Row row = select.row();
    return StoredArticle{row.integer(0), row.optional_text(1), row.integer(2)};
}

void update_article(Connection& conn, std::int64_t id, const std::string& published_at,
                    const std::string& content) {
    conn.execute(kUpdateArticle, {published_at, content, id});
}

void update_published_at(Connection& conn, std::int64_t id, const std::string& published_at) {
    conn.execute(kUpdatePublishedAt, {published_at, id});
}

std::int64_t insert_post(Connection& conn, const PostRow& row) {
    conn.execute(kInsertPost, {row.source, row.source_url, row.item_url, row.title, row.author,
                               row.published_at, row.first_seen_at, row.country, row.confidence});
    return conn.last_insert_rowid();
}

// The URL is pasted into the SQL text, so it must not contain a quote. OR IGNORE makes repeat
// calls reuse one row, whose id is then read back.
std::int64_t local_rules_item(Connection& conn) {
    const std::string url = kLocalRulesItemUrl;
    conn.execute(
        "INSERT OR IGNORE INTO items (source, source_url, item_url, title, first_seen_at)\n"
        "         VALUES ('local-rule-import', 'file:///', '" +
        url + "', 'Local Rule Imports', datetime('now'))");
    return query_one_row(conn, "SELECT id FROM items WHERE item_url='" + url + "' LIMIT 1", {},
                         [](const Row& r) { return r.integer(0); });
}

// ---- texts of one item ----

ItemForSummary load_item_for_summary(Connection& conn, std::int64_t id) {
    // IFNULL keeps every part text; an unknown id throws from query_one_row.
    return query_one_row(
        conn, "SELECT IFNULL(title,''), IFNULL(item_url,''), IFNULL(content,'') FROM items WHERE id = ?1",
        {id}, [](const Row& r) {
            return ItemForSummary{r.text(0), r.text(1), r.text(2)};
        });
}

ItemForSummary load_item_for_summary_repaired(Connection& conn, std::int64_t id) {
    // Uses a fresh statement and repaired_text, and reports a missing id with no_item_with_id.
    Statement st = conn.prepare(
        "SELECT IFNULL(title,''), IFNULL(item_url,''), IFNULL(content,'') FROM items WHERE id = ?1");
    st.bind_all({id});
    if (!st.step()) throw no_item_with_id(id);
    const Row r = st.row();
    return ItemForSummary{r.repaired_text(0), r.repaired_text(1), r.repaired_text(2)};
}

std::int64_t store_summary(Connection& conn, const std::string& summary, std::int64_t id) {
    // Returns 0 when no item has the id.
    return conn.execute(kStoreSummary, {summary, id});
}

std::int64_t store_summary_if_none(Connection& conn, const std::string& summary, std::int64_t id) {
    // Returns 1 when an empty or NULL summary was filled and 0 when the stored one was kept.
    return conn.execute("UPDATE items SET summary = ?1 WHERE id = ?2 AND (summary IS NULL OR summary = '')",
                        {summary, id});
}

std::string item_summary(Connection& conn, std::int64_t id) {
    std::string summary;
    // An unknown id and an empty summary both give "".
    conn.query("SELECT COALESCE(summary, '') FROM items WHERE id = ?1", {id},
               [&](const Row& r) { summary = r.text(0); });
    return summary;
}

NoRowsError no_item_with_id(std::int64_t id) { return NoRowsError("no item with id " + std::to_string(id)); }

bool item_exists(Connection& conn, std::int64_t id) {
    // Found only if the callback runs, that is, if a row came back.
    bool found = false;
    conn.query("SELECT 1 FROM items WHERE id = ?1", {id}, [&](const Row&) { found = true; });
    return found;
}

std::string item_source(Connection& conn, std::int64_t id) {
    return query_one_row(conn, "SELECT source FROM items WHERE id = ?1", {id},
                         [](const Row& r) { return r.repaired_text(0); });
}

// NULL content gives nullopt; a missing item gets the id-specific error, so the two cases stay
// apart.
std::optional<std::string> item_content(Connection& conn, std::int64_t id) {
    try {
        return query_one_row(conn, "SELECT content FROM items WHERE id = ?1", {id},
                             [](const Row& r) { return r.optional_text(0); });
    } catch (const NoRowsError&) {
        throw no_item_with_id(id);
    }
}

std::string item_tag_text(Connection& conn, std::int64_t id) {
    // Empty parts still keep their separators: title "T", no summary and content "C" give
    // "T\n\nC".
    return query_one_row(
        conn,
        "SELECT IFNULL(title,''), IFNULL(summary,''), IFNULL(content,'')\n"
        "         FROM items WHERE id=?1",
        {id}, [](const Row& row) { return row.text(0) + "\n" + row.text(1) + "\n" + row.text(2); });
}

std::vector<ItemText> items_for_backfill(Connection& conn, const std::optional<std::string>& cutoff) {
    // IFNULL counts a NULL is_junk as not junk.
    const std::string columns =
        "SELECT id, IFNULL(title,''), IFNULL(summary,''), IFNULL(content,'')\n"
        "         FROM items\n"
        "         WHERE IFNULL(is_junk,0)=0";
    std::vector<ItemText> rows;
    const auto collect = [&](const Row& r) {
        rows.push_back(ItemText{r.integer(0), r.text(1), r.text(2), r.text(3)});
    };
    // With a cutoff, the date filter is appended with the cutoff bound as ?1; without one, every
    // non-junk item is read.
    if (cutoff)
        conn.query(columns + "\n           AND " + sql::item_dated_since("?1"), {*cutoff}, collect);
    else
        conn.query(columns, {}, collect);
    return rows;
}

Rows<ItemText> items_needing_summary(Connection& conn, std::int64_t limit) {
    // A summary shorter than 40 characters counts as missing, and length(content) > 0 skips NULL
    // and empty content. Newest ids come first.
    Statement select = conn.prepare(
        "SELECT id, IFNULL(title,''), IFNULL(content,'')\n"
        "         FROM items\n"
        "         WHERE (summary IS NULL OR length(summary) < 40)\n"
        "           AND length(content) > 0\n"
        "         ORDER BY id DESC\n"
        "         LIMIT ?1");
    select.bind_all({limit});
    return Rows<ItemText>(std::move(select), [](const Row& r) {
        ItemText item;
        item.id = r.integer(0);
        item.title = r.repaired_text(1);
        item.content = r.repaired_text(2);
        return item;
    });
}

// ---- listings ----

Rows<ListedItem> newest_items(Connection& conn, const ItemListing& listing) {
    // With undated_as_now, undated items take the current time, so they sort first and pass any
    // window.
    const std::string date =
        listing.undated_as_now ? "COALESCE(" + sql::item_date() + ", CURRENT_TIMESTAMP)" : sql::item_date();
    // The optional id and date become columns 7 and 8, which the mapper reads only under the same
    // flag.
    Statement st =
        conn.prepare(sql::join({"SELECT source, title, author, published_at, country, confidence, item_url",
                                listing.id_and_date ? ", id, " + date + " AS item_date" : "",
                                listing_tail(date, listing.days, listing.include_junk)}));
    st.bind(1, listing.limit);
    // The flags are captured by value because the returned Rows outlives the listing argument.
    return Rows<ListedItem>(std::move(st), [untitled_as_empty = listing.untitled_as_empty,
                                            id_and_date = listing.id_and_date](const Row& r) {
        ListedItem item;
        item.source = r.text_view(0);
        item.title = untitled_as_empty ? r.optional_text_view(1).value_or("") : r.text_view(1);
        item.author = r.optional_text_view(2);
        item.published_at = r.optional_text_view(3);
        item.country = r.optional_text_view(4);
        item.confidence = r.optional_text_view(5);
        item.item_url = r.text_view(6);
        if (!id_and_date) return item;
        item.id = r.integer(7);
        item.date = r.optional_text_view(8);
        return item;
    });
}

Rows<ItemColumns> item_columns_within(Connection& conn, std::initializer_list<std::string_view> columns,
                                      std::int64_t days, bool include_junk, std::int64_t limit) {
    // The names go into the SQL text as given, so they must be column expressions.
    std::string names;
    for (std::string_view c : columns) {
        if (!names.empty()) names += ", ";
        names += c;
    }
    Statement st =
        conn.prepare(sql::join({"SELECT", names, listing_tail(sql::item_date(), days, include_junk)}));
    st.bind(1, limit);
    const int count = static_cast<int>(columns.size());
    return Rows<ItemColumns>(std::move(st), [count](const Row& r) {
        ItemColumns cells;
        cells.reserve(static_cast<std::size_t>(count));
        // Each cell is optional, so a NULL column gives nullopt.
        for (int i = 0; i < count; ++i) cells.push_back(r.optional_text(i));
        return cells;
    });
}

std::int64_t count_items(Connection& conn) {
    return query_one_row(conn, "SELECT COUNT(*) FROM items", {}, [](const Row& r) { return r.integer(0); });
}

std::int64_t count_items_first_seen_within(Connection& conn, std::int64_t days, bool include_junk) {
    // Counts by first_seen_at, with days spliced into the text.
    const std::string text =
        sql::join({"SELECT COUNT(*) FROM items WHERE datetime(first_seen_at) >=", sql::days_ago(days),
                   include_junk ? "" : "AND is_junk=0"});
    std::int64_t n = 0;
    conn.query(text, {}, [&](const Row& r) { n = r.integer(0); });
    return n;
}

void retire_old_items(Connection& conn, const std::string& junk_before, const std::string& delete_before) {
    // Junk marking and every delete commit together or roll back together.
    Transaction tx(conn, "BEGIN");
    // Only items not yet junk and dated before junk_before are marked.
    conn.execute("UPDATE items SET is_junk=1 WHERE is_junk=0 AND " + sql::items_dated_before(),
                 {junk_before});
    // These refer to items with no action on delete: they go first, or the
    // delete of their item fails on the foreign key.
    delete_iocs_of_items_dated_before(conn, delete_before);
    delete_tag_links_of_items_dated_before(conn, delete_before);
    delete_artifacts_of_items_dated_before(conn, delete_before);
    delete_techniques_of_items_dated_before(conn, delete_before);
    // The items go last, after every row that refers to them.
    conn.execute("DELETE FROM items WHERE " + sql::items_dated_before(), {delete_before});
    tx.commit();
}

// ---- the weekly report ----

std::int64_t count_items_published_since(Connection& conn, const std::string& cutoff) {
    // A NULL published_at makes datetime() NULL, so that item is not counted.
    return query_one_row(conn, "SELECT COUNT(*) FROM items WHERE datetime(published_at) >= ?1", {cutoff},
                         [](const Row& r) { return r.integer(0); });
}

CountPairs top_sources_since(Connection& conn, const std::string& cutoff) {
    // At most five sources; a NULL source shows as '(unknown)'.
    return query_count_pairs(conn,
                             "SELECT COALESCE(source,'(unknown)'), COUNT(*) AS n FROM items WHERE "
                             "datetime(published_at) >= ?1 GROUP BY source ORDER BY n DESC LIMIT 5",
                             {cutoff});
}

CountPairs items_per_day_since(Connection& conn, const std::string& cutoff) {
    return query_count_pairs(conn,
                             "SELECT substr(published_at,1,10) AS day, COUNT(*) FROM items WHERE "
                             "datetime(published_at) >= ?1 GROUP BY day ORDER BY day",
                             {cutoff});
}

std::optional<double> summary_share_since(Connection& conn, const std::string& cutoff) {
    // The percentage of items with a non-blank summary: 4 items with 3 summaries give 75.0.
    return share(conn,
                 "SELECT 100.0 * SUM(CASE WHEN summary IS NOT NULL AND length(trim(summary))>0 THEN 1 ELSE 0 "
                 "END) / NULLIF(COUNT(*),0) FROM items WHERE datetime(published_at) >= ?1",
                 cutoff);
}

std::optional<double> ioc_share_since(Connection& conn, const std::string& cutoff) {
    // COUNT(DISTINCT) counts an item once however many IOCs it has: 10 items, 2 of them holding 5
    // IOCs, give 20.0.
    return share(conn,
                 "SELECT 100.0 * COUNT(DISTINCT i.id) / NULLIF((SELECT COUNT(*) FROM items WHERE "
                 "datetime(published_at) >= ?1),0) FROM items i JOIN iocs x ON x.item_id = i.id WHERE "
                 "datetime(i.published_at) >= ?1",
                 cutoff);
}

std::vector<NotableItem> notable_items_since(Connection& conn, const std::string& cutoff) {
    // Ranks High 3, Medium 2, Low 1 and anything else 0, then orders by published_at text, newest
    // first, keeping three.
    return query_rows(
        conn,
        "SELECT id, COALESCE(title,''), COALESCE(item_url,''), COALESCE(source,''), COALESCE(confidence,'') "
        "FROM items WHERE datetime(published_at) >= ?1 ORDER BY CASE confidence WHEN 'High' THEN 3 WHEN "
        "'Medium' THEN 2 WHEN 'Low' THEN 1 ELSE 0 END DESC, published_at DESC LIMIT 3",
        {cutoff}, [](const Row& r) {
            return NotableItem{r.integer(0), r.text(1), r.text(2), r.text(3), r.text(4)};
        });
}

}  // namespace orvik::store
