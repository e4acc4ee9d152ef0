#pragma once
// Item-level queries shared by several commands. Every operation works on
// a connection that its caller owns.
#include <cstdint>
#include <optional>
#include <string>

#include "base/time.h"
#include "store/db.h"

namespace orvik::store {

// Inserts the item or updates the row with the same `item_url`, in a deferred
// transaction of its own (the connection must be in autocommit mode). Title
// and author are trimmed; absent ones are stored as empty text. On an existing
// row title, author and content are replaced, `published_at` only by a
// present time; an empty new content keeps a stored non-empty one. Errors are
// the engine's, after a rollback.
void upsert_item(Connection& conn, const std::string& source, const std::string& source_url,
                 const std::string& item_url, const std::optional<std::string>& title,
                 const std::optional<std::string>& author, const std::optional<Timestamp>& published_at,
                 Timestamp first_seen_at, const std::string& content);

// The id of the item with this URL; absent on any failure (no message).
std::optional<std::int64_t> lookup_item_id(Connection& conn, const std::string& item_url);
// The same, but a missing URL is NoRowsError ("Query returned no rows").
std::int64_t find_item_by_url(Connection& conn, const std::string& item_url);

struct ItemForSummary {
    std::string title;  // NULL reads as ""
    std::string item_url;
    std::string content;  // NULL reads as ""
};
// NoRowsError for an unknown id.
ItemForSummary load_item_for_summary(Connection& conn, std::int64_t id);
// Sets `summary`; returns the changed-row count (0 for an unknown id).
std::int64_t store_summary(Connection& conn, const std::string& summary, std::int64_t id);

}  // namespace orvik::store
