#pragma once
// The `items` table: every statement on it, and the retention that removes
// old items with the rows that refer to them. Every operation works on a
// connection that its caller owns.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "store/db.h"

namespace orvik::store {

// The item that holds rules imported from a folder; retention never touches it.
inline constexpr const char* kLocalRulesItemUrl = "local://rules";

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

// ---- feed entries and X posts ----

// The items row written for a new feed entry, in the order of the insert.
struct ArticleRow {
    std::string source;
    std::string source_url;
    std::string item_url;
    std::string title;
    std::optional<std::string> author;
    std::string published_at;
    std::string first_seen_at;
    std::string country;
    std::string confidence;
    std::string content;
};
// Inserts it (is_junk 0) and returns the new row's id. No transaction of its own.
std::int64_t insert_article(Connection& conn, const ArticleRow& row);

// What a later entry of a stored item's URL compares with.
struct StoredArticle {
    std::int64_t id = 0;
    std::optional<std::string> published_at;
    std::int64_t content_length = 0;  // SQLite's length(); 0 for NULL
};
std::optional<StoredArticle> find_stored_article(Connection& conn, const std::string& item_url);
void update_article(Connection& conn, std::int64_t id, const std::string& published_at,
                    const std::string& content);
void update_published_at(Connection& conn, std::int64_t id, const std::string& published_at);

// The items row of one X post (no content; is_junk 0). Returns its id.
struct PostRow {
    std::string source;  // the search's or account's label
    std::string source_url;
    std::string item_url;
    std::string title;
    std::string author;
    std::string published_at;
    std::string first_seen_at;
    std::string country;
    std::string confidence;
};
std::int64_t insert_post(Connection& conn, const PostRow& row);

// The pseudo item of imported rules (kLocalRulesItemUrl), made when missing;
// returns its id.
std::int64_t local_rules_item(Connection& conn);

// ---- texts of one item ----

struct ItemForSummary {
    std::string title;  // NULL reads as ""
    std::string item_url;
    std::string content;  // NULL reads as ""
};
// NoRowsError for an unknown id.
ItemForSummary load_item_for_summary(Connection& conn, std::int64_t id);
// The same with each text read whatever its storage class and repaired when
// it is not valid UTF-8; an unknown id is no_item_with_id.
ItemForSummary load_item_for_summary_repaired(Connection& conn, std::int64_t id);
// Sets `summary`; returns the changed-row count (0 for an unknown id).
std::int64_t store_summary(Connection& conn, const std::string& summary, std::int64_t id);
// The same, only where the item has no summary (NULL or empty).
std::int64_t store_summary_if_none(Connection& conn, const std::string& summary, std::int64_t id);
// The stored summary ("" for NULL and for an unknown id).
std::string item_summary(Connection& conn, std::int64_t id);
// Whether an item has this id.
bool item_exists(Connection& conn, std::int64_t id);
// The error for an id no item has: NoRowsError "no item with id {id}".
NoRowsError no_item_with_id(std::int64_t id);
// `source` as stored (repaired when it is not valid UTF-8); NoRowsError for
// an unknown id.
std::string item_source(Connection& conn, std::int64_t id);
// `content`, absent for NULL; an unknown id is no_item_with_id.
std::optional<std::string> item_content(Connection& conn, std::int64_t id);
// Title, summary and content (NULL as ""), joined by line feeds; NoRowsError
// for an unknown id.
std::string item_tag_text(Connection& conn, std::int64_t id);

// An item's texts as the tag backfill and the batch summarizer read them.
struct ItemText {
    std::int64_t id = 0;
    std::string title, summary, content;  // NULL reads as ""
};
// The non-junk items (is_junk 0 or NULL) dated (published, else first seen)
// at or after `cutoff` ("%Y-%m-%d %H:%M:%S", compared as text), or all of
// them without one.
std::vector<ItemText> items_for_backfill(Connection& conn, const std::optional<std::string>& cutoff);

// Up to `limit` items with content and no summary of 40 characters or more,
// newest id first; `summary` is left empty and the texts are repaired.
Rows<ItemText> items_needing_summary(Connection& conn, std::int64_t limit);

// ---- listings ----

// The newest items by item date (published, else first seen; SQLite's
// datetime() of it), newest first and of equal dates the newest item first.
struct ItemListing {
    std::int64_t limit = 0;            // bound as given: a negative one takes every row
    std::optional<std::int64_t> days;  // only items dated within the last `days` days; none: all
    bool include_junk = false;         // else only is_junk 0
    bool undated_as_now = false;       // an item with neither time dates as now (so it comes first)
    bool untitled_as_empty = false;    // a NULL title reads as "" (else it fails the read)
    bool id_and_date = true;           // also read each item's id and date (else 0 and none)
};
// One listed item as views into the statement's current row: valid until
// the cursor steps on.
struct ListedItem {
    std::string_view source;
    std::string_view title;
    std::optional<std::string_view> author, published_at, country, confidence;
    std::string_view item_url;
    std::int64_t id = 0;
    std::optional<std::string_view> date;  // the item date as stored
};
// The rows as they are stepped to: the console's `list` streams them into its
// table, the desktop reads its page of items. The first failure (statement,
// step or a column read) is the error; the columns are read source, title,
// author, published_at, country, confidence, item_url, then id and date.
Rows<ListedItem> newest_items(Connection& conn, const ItemListing& listing);

// The named `items` columns of the items dated within the last `days` days
// (SQLite's 'now'), newest first as above, junk only with `include_junk`:
// the rows of the CSV exports, each column as stored (NULL absent).
using ItemColumns = std::vector<std::optional<std::string>>;
Rows<ItemColumns> item_columns_within(Connection& conn, std::initializer_list<std::string_view> columns,
                                      std::int64_t days, bool include_junk, std::int64_t limit);

// Every stored item.
std::int64_t count_items(Connection& conn);
// Items first seen within the last `days` days (SQLite's 'now'), junk only
// with `include_junk`.
std::int64_t count_items_first_seen_within(Connection& conn, std::int64_t days, bool include_junk);

// Items dated before `junk_before` become junk, and items dated before
// `delete_before` are deleted with their IOCs, tag links, artifacts and
// techniques, all in one transaction; both bounds are RFC 3339 text read by
// SQLite's datetime(). The pseudo item of imported rules is left alone.
void retire_old_items(Connection& conn, const std::string& junk_before, const std::string& delete_before);

// ---- the weekly report: items published at or after `cutoff` (SQLite
// date-time text, compared with datetime() of the stored time) ----

std::int64_t count_items_published_since(Connection& conn, const std::string& cutoff);
// The five sources with most items ("(unknown)" for NULL), most first.
CountPairs top_sources_since(Connection& conn, const std::string& cutoff);
// Items per day (the first ten characters of `published_at`), by day.
CountPairs items_per_day_since(Connection& conn, const std::string& cutoff);
// The share (0 to 100) of those items with a non-blank summary, and of those
// with at least one IOC; absent when there are none.
std::optional<double> summary_share_since(Connection& conn, const std::string& cutoff);
std::optional<double> ioc_share_since(Connection& conn, const std::string& cutoff);
struct NotableItem {
    std::int64_t id = 0;
    std::string title, item_url, source, confidence;  // NULL reads as ""
};
// The three of highest confidence (High, Medium, Low, other), newest first.
std::vector<NotableItem> notable_items_since(Connection& conn, const std::string& cutoff);

}  // namespace orvik::store
