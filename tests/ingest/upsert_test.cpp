/*
 * Tests how upsert_article stores feed entries in the items table and their IOCs in the iocs
 * table, plus the confidence_word helper. Each UpsertDb test gets its own SQLite file in a
 * temporary folder, with the schema applied in SetUp. A test calls upsert_article one or more
 * times on the fixture connection, then reads results back through row() and count(). Repeat calls
 * for the same item URL show which stored fields are kept and which are replaced. The run
 * timestamps passed in become the first_seen_at values checked on items and IOCs.
 */
#include "ingest/upsert.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/time.h"
#include "store/db.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::ingest;
using orvik::testing::TempDir;

namespace {

// Dereferences the parse result without checking it, so only well-formed RFC 3339 literals are
// passed.
Timestamp at(const char* rfc3339) { return *parse_rfc3339(rfc3339); }

// Sixty-four hex digits, which the tests expect to be counted as one sha256 IOC.
const std::string kHash(64, 'f');

// The replies link comes before the alternate one, so the item URL is `link` unless it is empty;
// then the first link is used. The padded title shows titles are stored untrimmed, and of the two
// authors only the first is expected in the author column.
FeedEntry entry(const std::string& link = "https://example.com/post") {
    FeedEntry e;
    e.id = "urn:1";
    e.links = {FeedLink{"https://example.com/comments", std::string("replies")},
               FeedLink{link, std::string("alternate")}};
    e.title = std::string("  First title ");
    e.authors = {FeedPerson{"Ann"}, FeedPerson{"Bob"}};
    e.published = at("2024-03-01T10:00:00Z");
    return e;
}

// One items row as text, except is_junk; row() turns a NULL author or published_at into "<null>"
// so a NULL can be told apart from an empty string.
struct Row {
    std::string source, title, author, published_at, first_seen_at, country, confidence, content;
    std::int64_t is_junk;
};

struct UpsertDb : ::testing::Test {
    TempDir dir;
    store::Connection conn = store::open_connection((dir / "ti.db").string());
    // Keyed by host. The example.com confidence " HIGH " is stored as "High". quiet.org has no
    // values at all, so its items fall back to the feed name, an empty country and "Medium".
    SourceMetaMap meta = {
        {"example.com", config::SourceMeta{"Example News", "US", " HIGH "}},
        {"quiet.org", config::SourceMeta{std::nullopt, std::nullopt, std::nullopt}},
    };
    const std::string feed = "https://www.example.com/feed.xml";
    // Run start times a week apart: run1 becomes first_seen_at, and run2 marks IOCs taken from
    // text stored on a later run.
    const Timestamp run1 = at("2024-03-02T00:00:00Z");
    const Timestamp run2 = at("2024-03-09T00:00:00Z");

    void SetUp() override { store::apply_schema(conn); }

    Row row(const std::string& url = "https://example.com/post") {
        return store::query_one_row(
            conn,
            "SELECT source, title, IFNULL(author,'<null>'), IFNULL(published_at,'<null>'), "
            "first_seen_at, country, confidence, content, is_junk FROM items WHERE item_url=?1",
            {url}, [](const store::Row& r) {
                return Row{r.text(0), r.text(1), r.text(2), r.text(3),   r.text(4),
                           r.text(5), r.text(6), r.text(7), r.integer(8)};
            });
    }
    std::int64_t count(const std::string& sql) {
        return store::query_one_row(conn, sql, {}, [](const store::Row& r) { return r.integer(0); });
    }
};

TEST_F(UpsertDb, NewEntryThenRepeatKeepsWhatWasFirstStored) {
    upsert_article(conn, "feed name", feed, entry(), meta, run1, "Article with 10.1.2.3 inside");
    Row r = row();
    EXPECT_EQ(r.source, "Example News");
    EXPECT_EQ(r.title, "  First title ");  // as parsed, not trimmed
    EXPECT_EQ(r.author, "Ann");
    EXPECT_EQ(r.published_at, "2024-03-01T10:00:00+00:00");
    EXPECT_EQ(r.first_seen_at, "2024-03-02T00:00:00+00:00");
    EXPECT_EQ(r.country, "US");
    EXPECT_EQ(r.confidence, "High");
    EXPECT_EQ(r.is_junk, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type='ip' AND value='10.1.2.3' "
                    "AND first_seen_at='2024-03-02T00:00:00+00:00'"),
              1);

    // A second upsert with another name, feed URL, no authors, empty metadata and empty text must
    // change nothing stored the first time. Empty text also does not wipe the stored content.
    FeedEntry again = entry();
    again.title = std::string("Changed title");
    again.authors.clear();
    upsert_article(conn, "other name", "https://elsewhere.net/rss", again, {}, run2, "");
    r = row();
    EXPECT_EQ(r.source, "Example News");
    EXPECT_EQ(r.title, "  First title ");
    EXPECT_EQ(r.author, "Ann");
    EXPECT_EQ(r.first_seen_at, "2024-03-02T00:00:00+00:00");
    EXPECT_EQ(r.content, "Article with 10.1.2.3 inside");
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
}

TEST_F(UpsertDb, ShortContentIsReplacedByNonBlankText) {
    struct Case {
        std::size_t stored_chars;
        std::string new_text;
        bool replaced;
    };
    const std::string text = "New body naming " + kHash;
    // The bound counts characters, not bytes: 399 two-byte characters (798 bytes) are replaced,
    // while 400 are kept. Blank text never replaces, even over empty content.
    const Case cases[] = {
        {399, text, true},
        {400, text, false},
        {0, "  \n\t ", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string url = "https://example.com/p" + std::to_string(n++);
        // Stored content of c.stored_chars characters (two bytes each).
        std::string stored;
        for (std::size_t i = 0; i < c.stored_chars; ++i) stored += "\xC3\xA9";
        upsert_article(conn, "s", feed, entry(url), meta, run1, stored);
        upsert_article(conn, "s", feed, entry(url), meta, run2, c.new_text);
        EXPECT_EQ(row(url).content, c.replaced ? c.new_text : stored) << c.stored_chars;
        // The hash in the new text is stored with run2 as its first_seen_at only when that text
        // replaced the old content, so the count is 1 or 0.
        const std::int64_t hashes =
            count("SELECT COUNT(*) FROM iocs JOIN items ON items.id = iocs.item_id WHERE item_url='" + url +
                  "' AND iocs.first_seen_at='2024-03-09T00:00:00+00:00'");
        EXPECT_EQ(hashes, c.replaced ? 1 : 0) << c.stored_chars;
    }
}

TEST_F(UpsertDb, EarliestPublishTimeIsKept) {
    struct Case {
        const char* stored;  // nullptr: NULL
        const char* incoming;
        const char* kept;
    };
    // Times are compared as instants. 12:00+02:00 equals 10:00Z, so the stored form stays. The
    // space-separated form still parses and is later, so it is replaced. Unparseable or NULL
    // stored values are always replaced.
    const Case cases[] = {
        {"2024-03-01T10:00:00+00:00", "2024-03-05T00:00:00Z", "2024-03-01T10:00:00+00:00"},
        {"2024-03-01T10:00:00+00:00", "2024-02-01T00:00:00Z", "2024-02-01T00:00:00+00:00"},
        {"2024-03-01T12:00:00+02:00", "2024-03-01T10:00:00Z", "2024-03-01T12:00:00+02:00"},
        {"2024-03-01 10:00:00", "2024-02-01T00:00:00Z", "2024-02-01T00:00:00+00:00"},
        {"garbage", "2020-01-01T00:00:00Z", "2020-01-01T00:00:00+00:00"},
        {nullptr, "2024-02-01T00:00:00Z", "2024-02-01T00:00:00+00:00"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string url = "https://example.com/t" + std::to_string(n++);
        upsert_article(conn, "s", feed, entry(url), meta, run1, "");
        // Sets the stored value directly, bypassing upsert_article, so any form can be tested.
        conn.execute("UPDATE items SET published_at=?1 WHERE item_url=?2",
                     {c.stored ? store::SqlValue(std::string(c.stored)) : store::SqlValue(nullptr), url});
        FeedEntry e = entry(url);
        e.published = at(c.incoming);
        upsert_article(conn, "s", feed, e, meta, run2, "");
        EXPECT_EQ(row(url).published_at, c.kept) << (c.stored ? c.stored : "NULL");
    }
    // Without published and updated times the run start is used; updated
    // stands in for a missing published time.
    FeedEntry none = entry("https://example.com/none");
    none.published.reset();
    upsert_article(conn, "s", feed, none, meta, run1, "");
    // With neither time present, published_at is run1, the same value as first_seen_at.
    EXPECT_EQ(row("https://example.com/none").published_at, row("https://example.com/none").first_seen_at);
    FeedEntry updated = entry("https://example.com/upd");
    updated.published.reset();
    updated.updated = at("2023-12-31T23:59:59.5Z");
    upsert_article(conn, "s", feed, updated, meta, run1, "");
    // Fractional seconds are stored with three digits.
    EXPECT_EQ(row("https://example.com/upd").published_at, "2023-12-31T23:59:59.500+00:00");
}

TEST_F(UpsertDb, MetadataByHostWithFallbacks) {
    struct Case {
        std::string feed_url;
        std::string link;
        std::string source, country, confidence;
    };
    // The host comes from the feed URL, case-insensitively, and matches a metadata key or any
    // subdomain of it. example.com.evil.net does not match because the key must end the host. When
    // the feed URL does not parse, the link's host is used instead. Unmatched items get the feed
    // name, an empty country and "Medium".
    const std::vector<Case> cases = {
        {"https://example.com/rss", "https://x.test/1", "Example News", "US", "High"},
        {"https://WWW.Example.com/rss", "https://x.test/2", "Example News", "US", "High"},
        {"https://a.b.example.com/rss", "https://x.test/3", "Example News", "US", "High"},
        {"not a url", "https://www.example.com/4", "Example News", "US", "High"},
        {"https://quiet.org/rss", "https://x.test/5", "feed name", "", "Medium"},
        {"https://unknown.net/rss", "https://x.test/6", "feed name", "", "Medium"},
        {"https://example.com.evil.net/rss", "https://x.test/7", "feed name", "", "Medium"},
        {"not a url", "https://x.test/8", "feed name", "", "Medium"},
    };
    for (const Case& c : cases) {
        FeedEntry e = entry(c.link);
        e.links = {FeedLink{c.link, std::string("alternate")}};
        upsert_article(conn, "feed name", c.feed_url, e, meta, run1, "");
        const Row r = row(c.link);
        EXPECT_EQ(r.source, c.source) << c.feed_url;
        EXPECT_EQ(r.country, c.country) << c.feed_url;
        EXPECT_EQ(r.confidence, c.confidence) << c.feed_url;
    }
}

TEST(ConfidenceWord, NormalisesTheMetadataWord) {
    struct Case {
        std::optional<std::string> in;
        const char* out;
    };
    // Input is trimmed and case-insensitive, and short forms such as "hi" and "Lo" are accepted.
    // Unknown words and a missing value give "Medium".
    const Case cases[] = {{" HIGH ", "High"},      {"hi", "High"},       {"Lo", "Low"},
                          {"low", "Low"},          {"medium", "Medium"}, {"certain", "Medium"},
                          {std::nullopt, "Medium"}};
    for (const Case& c : cases) EXPECT_EQ(confidence_word(c.in), c.out) << c.in.value_or("none");
}

TEST_F(UpsertDb, LinksDecideTheItemUrl) {
    FeedEntry no_links = entry();
    no_links.links.clear();
    upsert_article(conn, "s", feed, no_links, meta, run1, "x");
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);  // its id "urn:1" is no URL

    // The item URL is the link the page was fetched by (entry_link): an
    // empty alternate falls back to the first link, no links to an http id.
    FeedEntry empty_href = entry("");
    upsert_article(conn, "s", feed, empty_href, meta, run1, "x");
    EXPECT_EQ(row("https://example.com/comments").content, "x");
    FeedEntry id_only = entry();
    id_only.links.clear();
    id_only.id = "https://example.com/by-id";
    upsert_article(conn, "s", feed, id_only, meta, run1, "y");
    EXPECT_EQ(row("https://example.com/by-id").content, "y");

    // Neither link is an alternate, so the first one is used. A default title is stored as "", and
    // having no authors leaves author NULL.
    FeedEntry first_only;
    first_only.links = {FeedLink{"https://example.com/first", std::nullopt},
                        FeedLink{"https://example.com/second", std::string("related")}};
    upsert_article(conn, "s", feed, first_only, meta, run1, "");
    const Row r = row("https://example.com/first");
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.author, "<null>");
}

TEST_F(UpsertDb, BlankPageTextFallsBackToTheFeedsOwnText) {
    FeedEntry e = entry();
    e.title = std::string("Title 1.1.1.1");
    e.summary = std::string("Summary names " + kHash);
    e.content = FeedContent{std::string("Body with 9.9.9.9"), std::string("html")};
    upsert_article(conn, "s", feed, e, meta, run1, " \n ");
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type='sha256'"), 1);
}

TEST_F(UpsertDb, NewItemAndItsIocsCommitTogether) {
    int commits = 0;
    // Counts commits on the raw handle: the item and its four IOCs must arrive in one commit.
    sqlite3_commit_hook(
        conn.raw(),
        [](void* n) {
            ++*static_cast<int*>(n);
            return 0;
        },
        &commits);
    upsert_article(conn, "s", feed, entry(), meta, run1, "1.1.1.1 2.2.2.2 3.3.3.3 " + kHash);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 4);
    sqlite3_commit_hook(conn.raw(), nullptr, nullptr);

    // A failing insert leaves neither the item nor IOCs, nor an open transaction.
    conn.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.item_url LIKE '%/bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(upsert_article(conn, "s", feed, entry("https://example.com/bad"), meta, run1, "4.4.4.4"),
                 store::DbError);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 4);
}

}  // namespace
