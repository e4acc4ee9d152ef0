/*
 * Links tags to items and reads those links back. link_tag does its lookup and both inserts inside
 * one immediate transaction. The two readers prepare a statement, bind it and hand it to Rows with
 * a mapper for each row. The retention delete reuses the item-date subquery text from
 * statement_text.
 */
#include "store/tags.h"

#include <tuple>
#include <utility>

#include "store/statement_text.h"

namespace orvik::store {

LinkedTag link_tag(Connection& conn, std::int64_t item_id, const std::string& name, const std::string& kind) {
    Transaction tx(conn, "BEGIN IMMEDIATE");
    std::int64_t tag_id = 0;
    // The result starts with the caller's kind and existed=true. A found tag then overwrites kind
    // with its stored kind, and the catch branch clears existed.
    LinkedTag linked{kind, true};
    try {
        std::tie(tag_id, linked.kind) =
            query_one_row(conn, "SELECT id, kind FROM tags WHERE name=?1", {name}, [](const Row& r) {
                return std::pair(r.integer(0), r.repaired_text(1));
            });
    } catch (const NoRowsError&) {
        // Reached only when no tag has this name. The new tag takes the caller's kind, and
        // last_insert_rowid supplies the id that the link insert needs.
        conn.execute("INSERT INTO tags(name, kind) VALUES (?1,?2)", {name, kind});
        tag_id = conn.last_insert_rowid();
        linked.existed = false;
    }
    // OR IGNORE turns a conflicting link, such as linking the same pair twice, into a no-op rather
    // than an error, so the tag result is still returned.
    conn.execute("INSERT OR IGNORE INTO item_tags(item_id, tag_id) VALUES (?1,?2)", {item_id, tag_id});
    tx.commit();
    return linked;
}

Rows<ItemTag> tags_of_item(Connection& conn, const std::string& item_url) {
    // An unknown URL makes the subquery yield NULL, which matches no item_id, so the rows come
    // back empty rather than failing.
    Statement st = conn.prepare(
        "SELECT t.name, t.kind\n         FROM item_tags it JOIN tags t ON it.tag_id=t.id\n"
        "         WHERE it.item_id = (SELECT id FROM items WHERE item_url=?1)");
    st.bind_all({item_url});
    return Rows<ItemTag>(std::move(st), [](const Row& r) { return ItemTag{r.text(0), r.text(1)}; });
}

Rows<TaggedItem> items_tagged(Connection& conn, const std::string& name, std::int64_t days,
                              bool include_junk) {
    // The date expression is built once and used both in the cutoff filter and in the ORDER BY.
    const std::string date = "datetime(" + sql::item_date("it") + ")";
    std::string text =
        "SELECT it.source, it.title, it.item_url, it.published_at\n"
        "         FROM items it\n"
        "         JOIN item_tags jt ON jt.item_id = it.id\n"
        "         JOIN tags t      ON t.id = jt.tag_id\n"
        "         WHERE t.name = ?1 AND " +
        date + " >= " + sql::days_ago(days) + " ";
    // Junk items are filtered out only when include_junk is false; otherwise no junk condition is
    // added.
    if (!include_junk) text += "AND it.is_junk=0 ";
    text += "ORDER BY " + date + " DESC LIMIT 200";
    Statement st = conn.prepare(text);
    st.bind_all({name});
    return Rows<TaggedItem>(std::move(st), [](const Row& r) {
        return TaggedItem{r.text(0), r.optional_text(1), r.text(2), r.optional_text(3)};
    });
}

void delete_tag_links_of_items_dated_before(Connection& conn, const std::string& delete_before) {
    conn.execute("DELETE FROM item_tags WHERE item_id IN (" + sql::ids_of_items_dated_before() + ")",
                 {delete_before});
}

}  // namespace orvik::store
