#include "store/items.h"

#include "base/text.h"

namespace orvik::store {

namespace {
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

constexpr const char* kIdByUrl = "SELECT id FROM items WHERE item_url = ?1";

std::string trimmed(const std::optional<std::string>& s) {
    return s ? std::string(text::trim(*s)) : std::string();
}
}  // namespace

void upsert_item(Connection& conn, const std::string& source, const std::string& source_url,
                 const std::string& item_url, const std::optional<std::string>& title,
                 const std::optional<std::string>& author, const std::optional<Timestamp>& published_at,
                 Timestamp first_seen_at, const std::string& content) {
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
    try {
        return find_item_by_url(conn, item_url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int64_t find_item_by_url(Connection& conn, const std::string& item_url) {
    return query_one_row(conn, kIdByUrl, {item_url}, [](const Row& r) { return r.integer(0); });
}

ItemForSummary load_item_for_summary(Connection& conn, std::int64_t id) {
    return query_one_row(
        conn, "SELECT IFNULL(title,''), IFNULL(item_url,''), IFNULL(content,'') FROM items WHERE id = ?1",
        {id}, [](const Row& r) {
            return ItemForSummary{r.text(0), r.text(1), r.text(2)};
        });
}

std::int64_t store_summary(Connection& conn, const std::string& summary, std::int64_t id) {
    return conn.execute("UPDATE items SET summary = ?1 WHERE id = ?2", {summary, id});
}

}  // namespace orvik::store
