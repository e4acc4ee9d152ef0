#pragma once
// The `tags` and `item_tags` tables: tags set by hand and their links to
// items.
#include <cstdint>
#include <optional>
#include <string>

#include "store/db.h"

namespace orvik::store {

// The tag a link was made with: its kind as stored, and whether the tag
// was there before.
struct LinkedTag {
    std::string kind;
    bool existed = false;
};
// Links the tag `name` to the item, making the tag with `kind` when it is
// new (an existing tag keeps its kind). The write lock is taken first
// ("BEGIN IMMEDIATE"), so the lookup and the inserts see one state of the
// file; the tag and its link go in together, or not at all.
LinkedTag link_tag(Connection& conn, std::int64_t item_id, const std::string& name, const std::string& kind);

struct ItemTag {
    std::string name, kind;
};
// The tags of the item with this URL.
Rows<ItemTag> tags_of_item(Connection& conn, const std::string& item_url);

struct TaggedItem {
    std::string source;
    std::optional<std::string> title;
    std::string item_url;
    std::optional<std::string> published_at;
};
// The items carrying the tag, dated within the last `days` days (SQLite's
// 'now'), at most 200, newest first; junk items only with `include_junk`.
Rows<TaggedItem> items_tagged(Connection& conn, const std::string& name, std::int64_t days,
                              bool include_junk);

// Retention: the tag links of the items it deletes (store/items.h).
void delete_tag_links_of_items_dated_before(Connection& conn, const std::string& delete_before);

}  // namespace orvik::store
