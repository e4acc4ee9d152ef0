#pragma once
// One feed of a feed run: fetch and parse it, then fetch, extract, store,
// tag and mine every entry's article. Problems are reported on standard
// error and what could not be stored is counted in the run's StoreFailures;
// the task itself never fails.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/time.h"
#include "config/files.h"
#include "ingest/feed_entry.h"
#include "ingest/store_failures.h"
#include "net/http.h"
#include "net/page_text.h"

namespace orvik::store {
class Connection;
}
namespace orvik::html {
class Document;
}

namespace orvik::ingest {

using config::SourceMetaMap;

// Entries kept by the window run: start <= t < end, t the published time,
// else the updated time.
struct IngestWindow {
    Timestamp start;
    Timestamp end;
    bool contains(const FeedEntry& entry) const;
};
// end = 00:00:00 UTC of the day holding `now`, start = end - 86400 s.
IngestWindow yesterday_window(Timestamp now);

// What one task owns (the run permit is held by the runner).
struct FeedTaskInput {
    std::string feed_url;
    std::string database_path;
    SharedHttpClient client;
    SourceMetaMap source_meta;
    Timestamp run_start;
    // Shared by the run's tasks; outlives them.
    StoreFailures* failures = nullptr;
    // The run's one writing connection, used only under the write gate; the
    // tasks' own connections then only read. Absent: each task writes on its
    // own connection.
    store::Connection* writer = nullptr;
};

// GET with the client's defaults; a 4xx/5xx status, a transport or a body
// error throws the client's error; a document the parser rejects throws
// Error("parse failed") with the parser's error as its cause.
ParsedFeed fetch_and_parse(const HttpClient& client, const std::string& feed_url);

// `text` led by the URL without credentials unless it names it already: the
// cause a feed or an article page that could not be fetched is counted with.
std::string cause_with_url(const std::string& url, const std::string& text);

// The cause a feed that could not be fetched or parsed is counted with: the
// error and its causes, led by the feed URL without credentials unless the
// error names it already.
std::string unread_feed_cause(const std::string& feed_url, const Error& error);

// "Infosecurity Magazine"
std::string default_source_name();

// The feed's title, else the feed URL without user name and password; a
// name that begins with "http" and whose host ends with the magazine host
// becomes default_source_name().
std::string feed_source_name(const ParsedFeed& feed, const std::string& feed_url);

// A source as a line quotes it: a URL as printed URLs are (shown_if_url),
// and, since it may be a feed's title, as text a peer sent
// (text::printable_peer_text), so that it keeps to its line.
std::string printed_source_name(std::string_view source);

// The first "alternate" link with an href, else the first link with an
// href, else an http(s) id; nothing otherwise. The page is fetched by this
// link and stored under it (article_item_url).
std::optional<std::string> entry_link(const FeedEntry& entry);

// The page as text, decoded by the charset it declares; nothing, with a
// line, for a body that is not text (it is treated as a failed fetch), and
// its cause in `failure` when given.
std::optional<charset::PageText> body_text(const HttpResponse& r, const std::string& link,
                                           std::optional<std::string>* failure);

// Page of the ordinary path: one GET, one retry after 429 (Retry-After
// seconds, else 1.2 s, never more than 60 s). Every failure is reported and
// gives the empty text, and its cause in `failure` when given.
charset::PageText fetch_page_ordinary(const HttpClient& client, const std::string& link,
                                      std::optional<std::string>* failure = nullptr);

// The text the rule finder reads for a fetched page: a page served as text
// that is not markup as it stands, any other the rule text of its HTML
// (`doc`, the page parsed).
std::string page_rule_text(const charset::PageText& page, const html::Document& doc);

// The article text of a fetched page (body extraction, its fallback, the
// selector news host in the window variant, the vendor text path); `doc` is
// the page parsed.
std::string article_text_for(const HttpClient& client, const std::string& link, const std::string& page_html,
                             const html::Document& doc, bool window_variant);

// The tasks of `ingest`/`auto-export` and of `ingest-yesterday-only`.
void ingest_feed_all(const FeedTaskInput& input);
void ingest_feed_window(const FeedTaskInput& input, const IngestWindow& window);

}  // namespace orvik::ingest
