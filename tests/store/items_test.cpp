/*
 * Exercises the item store on a fresh SQLite database for each test. upsert_item writes or updates
 * one row per item URL, the lookup helpers find that row, store_summary fills in its summary, and
 * newest_items streams listings under different options. The ItemsDb fixture opens a connection
 * inside a temporary directory and applies the schema in SetUp, so every test starts with an empty
 * items table. Each test calls the store functions first and then reads the stored columns back
 * through get() or rows().
 */
#include "store/items.h"

#include <gtest/gtest.h>

#include "support/support.h"

using namespace orvik;
using namespace orvik::store;
using namespace std::chrono;

namespace {

// Builds a UTC timestamp from calendar fields plus optional hours and milliseconds. For example, h
// = 12 and ms = 250 add twelve hours and a quarter second to midnight, which the store later
// writes with a ".250" fraction.
Timestamp at(int y, unsigned m, unsigned d, int h = 0, int ms = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + milliseconds{ms};
}

// Raw view of one items row. The optional fields keep a SQL NULL apart from an empty string, and
// several expectations below depend on that difference.
struct Stored {
    std::string source, source_url;
    std::optional<std::string> title, author, published_at, first_seen_at, content, country, confidence,
        summary;
    std::int64_t is_junk;
};

struct ItemsDb : ::testing::Test {
    orvik::testing::TempDir dir;
    // Members are initialised in declaration order, so the temporary directory exists before the
    // database path is built from it.
    Connection conn = open_connection((dir / "ti.db").string());
    void SetUp() override { apply_schema(conn); }

    // Reads the row for one item URL. query_one_row hands that single row to the lambda, whose
    // column indices follow the SELECT order.
    Stored get(const std::string& url) {
        return query_one_row(
            conn,
            "SELECT source, source_url, title, author, published_at, first_seen_at, content, country, "
            "confidence, summary, is_junk FROM items WHERE item_url = ?1",
            {url}, [](const Row& r) {
                return Stored{r.text(0),          r.text(1),          r.optional_text(2), r.optional_text(3),
                              r.optional_text(4), r.optional_text(5), r.optional_text(6), r.optional_text(7),
                              r.optional_text(8), r.optional_text(9), r.integer(10)};
            });
    }
    // Counts every item row, so a test can show that repeated upserts of one URL never add a
    // second row.
    std::int64_t rows() {
        return query_one_row(conn, "SELECT COUNT(*) FROM items", {},
                             [](const Row& r) { return r.integer(0); });
    }
};

const std::string kUrl = "https://example.com/a";

}  // namespace

TEST_F(ItemsDb, NewRowTrimsAndFormatsAndLeavesMetadataNull) {
    // The title starts with a no-break space and ends with a tab and a newline. The expected
    // "Title" shows that trimming removes these as well as ordinary spaces.
    upsert_item(conn, "Example", "https://example.com/", kUrl, std::string("\u00a0 Title \t\n"), std::nullopt,
                at(2024, 5, 1, 12, 250), at(2024, 5, 2), "body");
    auto s = get(kUrl);
    EXPECT_EQ(s.title, "Title");
    EXPECT_EQ(s.author, "");  // absent author is empty text, not NULL
    // A time with milliseconds keeps a three-digit fraction, while the whole-second first-seen
    // time below is written without one.
    EXPECT_EQ(s.published_at, "2024-05-01T12:00:00.250+00:00");
    EXPECT_EQ(s.first_seen_at, "2024-05-02T00:00:00+00:00");
    EXPECT_EQ(s.content, "body");
    EXPECT_EQ(s.is_junk, 0);
    // The enrichment columns stay NULL when a row is first inserted.
    EXPECT_FALSE(s.country || s.confidence || s.summary);
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(ItemsDb, SecondUpsertUpdatesOnlyTheEditableColumns) {
    upsert_item(conn, "First", "https://first/", kUrl, std::string("Old"), std::string("Ann"), at(2024, 5, 1),
                at(2024, 5, 1), "old body");
    // Sets the enrichment columns by hand, so the loop can show that no later upsert overwrites
    // them.
    conn.execute("UPDATE items SET country = 'US', confidence = 'High', summary = 'sum', is_junk = 1");

    struct Step {
        const char* name;
        std::optional<std::string> title;
        std::optional<Timestamp> published;
        std::string content;
        std::optional<std::string> want_title, want_published, want_content;
    };
    // The steps run in order against the same row, so each expectation depends on what the
    // previous step left. The third step, for instance, expects the content stored by the second
    // step.
    const Step steps[] = {
        {"new values win", std::string("New"), at(2024, 6, 1), "new body", "New", "2024-06-01T00:00:00+00:00",
         "new body"},
        {"absent time keeps stored; absent title empties", std::nullopt, std::nullopt, "newer body", "",
         "2024-06-01T00:00:00+00:00", "newer body"},
        {"empty content keeps stored article", std::string("T"), at(2024, 7, 1), "", "T",
         "2024-07-01T00:00:00+00:00", "newer body"},
    };
    for (const auto& st : steps) {
        // Every step passes another source, source URL and first-seen time. The checks below show
        // that these keep the first insert's values, as do the hand-set columns.
        upsert_item(conn, "Second", "https://second/", kUrl, st.title, std::nullopt, st.published,
                    at(2030, 1, 1), st.content);
        auto s = get(kUrl);
        EXPECT_EQ(s.title, st.want_title) << st.name;
        EXPECT_EQ(s.published_at, st.want_published) << st.name;
        EXPECT_EQ(s.content, st.want_content) << st.name;
        // Each step passes no author, so the first insert's "Ann" is replaced by empty text and
        // stays empty.
        EXPECT_EQ(s.author, "") << st.name;
        EXPECT_EQ(s.source, "First") << st.name;
        EXPECT_EQ(s.source_url, "https://first/") << st.name;
        EXPECT_EQ(s.first_seen_at, "2024-05-01T00:00:00+00:00") << st.name;
        EXPECT_EQ(s.country, "US") << st.name;
        EXPECT_EQ(s.confidence, "High") << st.name;
        EXPECT_EQ(s.summary, "sum") << st.name;
        EXPECT_EQ(s.is_junk, 1) << st.name;
    }
    EXPECT_EQ(rows(), 1);
}

TEST_F(ItemsDb, EmptyContentIsStoredWhenNothingWasThere) {
    // With no existing row there is nothing to keep, so empty content is written as empty text and
    // an absent published time stays NULL.
    upsert_item(conn, "S", "u", kUrl, std::nullopt, std::nullopt, std::nullopt, at(2024, 1, 1), "");
    EXPECT_EQ(get(kUrl).content, "");
    EXPECT_EQ(get(kUrl).published_at, std::nullopt);
}

TEST_F(ItemsDb, FailedUpsertRollsBackAndInsideTransactionFails) {
    // NOT NULL source: the insert fails and leaves no transaction open.
    conn.exec("CREATE TRIGGER refuse BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The trigger makes every insert abort, and its RAISE message must reach the DbError
    // unchanged.
    try {
        upsert_item(conn, "S", "u", kUrl, std::nullopt, std::nullopt, std::nullopt, at(2024, 1, 1), "x");
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), "refused");
    }
    // A failed upsert must not leave a transaction open, or later writes on this connection would
    // run inside it.
    EXPECT_FALSE(conn.in_transaction());
    conn.exec("DROP TRIGGER refuse");

    // With a transaction already open on the connection, upsert_item throws instead of running
    // inside it.
    Transaction outer(conn);
    EXPECT_THROW(
        upsert_item(conn, "S", "u", kUrl, std::nullopt, std::nullopt, std::nullopt, at(2024, 1, 1), "x"),
        DbError);
}

TEST_F(ItemsDb, LookupsBySingleRow) {
    upsert_item(conn, "S", "u", kUrl, std::nullopt, std::nullopt, std::nullopt, at(2024, 1, 1), "");
    auto id = find_item_by_url(conn, kUrl);
    // Both lookups agree on an existing row. For a missing URL, lookup_item_id returns nullopt
    // while find_item_by_url throws NoRowsError.
    EXPECT_EQ(lookup_item_id(conn, kUrl), id);

    EXPECT_EQ(lookup_item_id(conn, "https://missing/"), std::nullopt);
    try {
        find_item_by_url(conn, "https://missing/");
        FAIL();
    } catch (const NoRowsError& e) {
        EXPECT_EQ(e.message(), "Query returned no rows");
    }

    auto item = load_item_for_summary(conn, id);
    EXPECT_EQ(item.title, "");
    EXPECT_EQ(item.item_url, kUrl);
    // Title and content stored as NULL come back as empty strings through load_item_for_summary.
    conn.execute("UPDATE items SET title = NULL, content = NULL WHERE id = ?1", {id});
    item = load_item_for_summary(conn, id);
    EXPECT_EQ(item.title, "");
    EXPECT_EQ(item.content, "");
    EXPECT_THROW(load_item_for_summary(conn, id + 100), NoRowsError);

    // store_summary returns the number of rows changed: 1 for an existing id and 0 for an id with
    // no row, without throwing.
    EXPECT_EQ(store_summary(conn, "short", id), 1);
    EXPECT_EQ(get(kUrl).summary, "short");
    EXPECT_EQ(store_summary(conn, "short", id + 100), 0);
}

// The console's `list` and the desktop's item table are one listing with
// other options: the window, the junk filter, undated and untitled items.
TEST_F(ItemsDb, NewestItemsListingsOfTheConsoleAndTheDesktop) {
    // Inserts rows directly rather than through upsert_item, so that NULL titles and published
    // times can be stored. A null pointer argument becomes a SQL NULL.
    const auto add = [&](const std::string& url, const char* published, const char* first_seen, int junk,
                         const char* title = "t") {
        conn.execute(
            "INSERT INTO items(source, source_url, item_url, title, published_at, first_seen_at, is_junk) "
            "VALUES ('s', 'u', ?1, ?2, ?3, ?4, ?5)",
            {url, title ? SqlValue(std::string(title)) : SqlValue(nullptr),
             published ? SqlValue(std::string(published)) : SqlValue(nullptr),
             first_seen ? SqlValue(std::string(first_seen)) : SqlValue(nullptr), std::int64_t{junk}});
    };
    // One time in RFC 3339 form from a day ago and one in SQLite datetime form from two days ago.
    // Both lie inside the console's 14-day window, and the listing has to order them together.
    const std::string recent = format_rfc3339(std::chrono::system_clock::now() - hours(24));
    const std::string recent_sqlite = format_sqlite_datetime(std::chrono::system_clock::now() - hours(48));
    // The two tie rows share a published time. The expected order lists tie-newer, the row
    // inserted later, first.
    add("tie-older", recent.c_str(), nullptr, 0);
    add("tie-newer", recent.c_str(), nullptr, 0);
    add("first-seen", nullptr, recent_sqlite.c_str(), 0);
    add("junk", recent.c_str(), nullptr, 1);
    // "old" lies far outside 14 days, so only the desktop listing, which has no window, shows it.
    add("old", "2001-01-01T00:00:00+00:00", nullptr, 0);
    add("undated", nullptr, nullptr, 0);

    // What a listing shows, copied out of each row before the next.
    struct Shown {
        std::string url, title;
        std::optional<std::string> date, published_at, confidence;
    };
    // Turns a borrowed view into an owned string, or keeps nullopt.
    const auto owned = [](std::optional<std::string_view> v) {
        return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    const auto list = [&](const ItemListing& listing) {
        std::vector<Shown> out;
        Rows<ListedItem> rows = newest_items(conn, listing);
        // next() yields rows until it returns nullopt.
        while (std::optional<ListedItem> item = rows.next())
            out.push_back({std::string(item->item_url), std::string(item->title), owned(item->date),
                           owned(item->published_at), owned(item->confidence)});
        return out;
    };
    const auto urls = [&](const ItemListing& listing) {
        std::vector<std::string> out;
        for (const Shown& item : list(listing)) out.push_back(item.url);
        return out;
    };
    const ItemListing console{
        .limit = 50, .days = 14, .include_junk = false, .undated_as_now = false, .untitled_as_empty = false};
    const ItemListing desktop{.limit = 50,
                              .days = std::nullopt,
                              .include_junk = true,
                              .undated_as_now = true,
                              .untitled_as_empty = true};
    // The console drops junk, undated and old rows. What remains comes newest first: the two ties
    // from a day ago, then the first-seen row from two days ago.
    EXPECT_EQ(urls(console), (std::vector<std::string>{"tie-newer", "tie-older", "first-seen"}));
    ItemListing with_junk = console;
    with_junk.include_junk = true;
    EXPECT_EQ(urls(with_junk), (std::vector<std::string>{"junk", "tie-newer", "tie-older", "first-seen"}));
    // With undated_as_now the undated row sorts as the newest. Junk shares the ties' time and was
    // inserted after them, so it comes before both. With no window, old comes last.
    EXPECT_EQ(urls(desktop),
              (std::vector<std::string>{"undated", "junk", "tie-newer", "tie-older", "first-seen", "old"}));
    ItemListing two = desktop;
    two.limit = 2;
    // A limit of 2 keeps the first two rows of the desktop order.
    EXPECT_EQ(urls(two), (std::vector<std::string>{"undated", "junk"}));

    const std::vector<Shown> shown = list(desktop);
    // Index 4 is the first-seen row. Its date comes from first_seen_at and keeps the SQLite form
    // in which it was stored.
    EXPECT_EQ(shown[4].date, recent_sqlite);  // the first-seen time where none was published
    // Index 2 is tie-newer. Its published time comes back exactly as stored, and its NULL
    // confidence stays nullopt.
    EXPECT_EQ(shown[2].published_at, recent);
    EXPECT_EQ(shown[2].confidence, std::nullopt);

    // An untitled item: "" for the desktop, the read's error for the console.
    conn.exec("UPDATE items SET title = NULL WHERE item_url = 'tie-newer'");
    // untitled_as_empty turns the NULL title into "". Without it, the console read fails and names
    // column index 1.
    EXPECT_EQ(list(desktop)[2].title, "");
    try {
        list(console);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Invalid column type Null at index: 1, name: title");
    }
}
