#pragma once
// Pieces of statement text that several of the store's modules build their
// statements from. For the store's own modules only.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvik::store::sql {

// An item's date: when it was published, else when it was first seen. With
// a table alias, its columns are named through it ("it" gives
// "COALESCE(it.published_at, it.first_seen_at)").
std::string item_date(std::string_view alias = {});

// Items dated before ?1 (SQLite's datetime() of both sides), the pseudo item
// of imported rules left out: what retention deletes. A condition on
// `items` ("datetime(...) < datetime(?1) AND item_url <> ..."), and a
// statement giving their ids.
std::string items_dated_before();
std::string ids_of_items_dated_before();

// The item date at or after `bound` (compared as text), spelled so that
// SQLite can search the index on `published_at` for it.
std::string item_dated_since(std::string_view bound);

// SQLite's date-time of `days` days before now, written into the statement:
// "datetime('now','-{days} days')"; for `days` of 0 or more reaching before
// the date functions' range, the empty text, below every date.
std::string days_ago(std::int64_t days);

// The pieces joined by one blank; empty pieces are left out.
std::string join(std::initializer_list<std::string_view> pieces);

}  // namespace orvik::store::sql
