#pragma once
// Stores one feed entry as an item, with what the source metadata says about
// its site, and extracts the IOCs of a new item in the same transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "config/files.h"
#include "ingest/feed_entry.h"
#include "ioc/ioc.h"

namespace orvik::store {
class Connection;
}

namespace orvik::ingest {

// Site host -> metadata, read only.
using config::SourceMetaMap;

// The entry's link, which is both the page fetched for it and, without
// user name and password (stored_url), its stored item URL: the href of its
// first link with rel "alternate" (exactly), else of its first link, else
// its id when that is an http(s) URL; empty hrefs do not count.
std::optional<std::string> article_item_url(const FeedEntry& entry);

// The metadata key: host of the feed URL (else of the entry's first link),
// ASCII lower-cased, one leading "www." removed.
std::string metadata_host(std::string_view feed_url, const FeedEntry& entry);

// The metadata for `host`, also trying its last two labels.
const config::SourceMeta* lookup_source_meta(const SourceMetaMap& meta, const std::string& host);

// The confidence word of the metadata's confidence text, after trimming
// Unicode white space and lower-casing ASCII letters: "High" for hi/high,
// "Low" for lo/low, "Medium" for anything else (none and the empty text
// included).
std::string confidence_word(const std::optional<std::string>& confidence);

// Stored content shorter than this many characters (SQLite's length()) is
// replaced by a later upsert of the same item URL with a non-blank text.
inline constexpr std::int64_t kReplacedContentChars = 400;

// What upsert_article did: the id of the row it created, if it created one.
struct UpsertResult {
    std::optional<std::int64_t> inserted_id;
};

// Inserts a new item (with its IOCs, in one transaction) or updates a known
// one: the earliest publish time is kept and content shorter than 400
// characters is replaced by a non-blank article text. Throws the store's
// error; an entry without a usable link is skipped without touching the
// database. The IOCs of a new item are found before its transaction opens,
// so the write lock is held only for the inserts; a caller that holds a
// write lock of its own passes them in, found by new_item_iocs beforehand.
UpsertResult upsert_article(store::Connection& conn, const std::string& source_name,
                            const std::string& feed_url, const FeedEntry& entry, const SourceMetaMap& meta,
                            Timestamp run_start, const std::string& article_text,
                            const std::vector<ioc::Ioc>* new_iocs = nullptr);

// The IOCs upsert_article stores for a new item of this entry and text: those
// of the text, or of the title, summary and content when the text is blank.
std::vector<ioc::Ioc> new_item_iocs(const FeedEntry& entry, const std::string& article_text);

}  // namespace orvik::ingest
