#include "ingest/feed_task.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/clock.h"
#include "base/line_writer.h"
#include "config/site_settings.h"
#include "ingest/feed_run.h"
#include "store/db.h"
#include "support/support.h"

namespace orvik::ingest {
namespace {

using namespace std::chrono_literals;
using orvik::testing::FakeClock;
using orvik::testing::LoopbackServer;

Timestamp at(const char* rfc3339) { return *parse_rfc3339(rfc3339); }

FeedLink link(std::string href, std::optional<std::string> rel = std::nullopt) {
    return FeedLink{std::move(href), std::move(rel)};
}

TEST(EntryLink, ChoosesAlternateThenFirstThenHttpId) {
    struct Case {
        const char* name;
        std::vector<FeedLink> links;
        std::string id;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"alternate wins",
         {link("https://a/self", "self"), link("https://a/alt", "alternate")},
         "",
         "https://a/alt"},
        {"rel is case-sensitive",
         {link("https://a/1", "related"), link("https://a/2", "Alternate")},
         "",
         "https://a/1"},
        {"empty alternate falls back to the first link",
         {link("https://a/first", "self"), link("", "alternate")},
         "",
         "https://a/first"},
        {"empty first link falls back to the id",
         {link(""), link("https://a/second")},
         "https://a/id",
         "https://a/id"},
        {"http id", {}, "http://a/id", "http://a/id"},
        {"id that is no URL", {}, "tag:a,2024:1", std::nullopt},
        {"nothing", {}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        FeedEntry e;
        e.links = c.links;
        e.id = c.id;
        EXPECT_EQ(entry_link(e), c.want) << c.name;
    }
}

TEST(FeedSourceName, MagazineRule) {
    SiteSettings s = default_site_settings();
    s.magazine_host = "mag.example.com";
    set_site_settings(s);
    struct Case {
        std::optional<std::string> title;
        std::string feed_url;
        std::string want;
    };
    const Case cases[] = {
        {"  A Title ", "https://mag.example.com/feed", "  A Title "},  // untrimmed
        {std::nullopt, "https://www.mag.example.com/rss", "Infosecurity Magazine"},
        {std::nullopt, "https://other.example.com/rss", "https://other.example.com/rss"},
        {"https://mag.example.com/", "https://feeds.example.net/x", "Infosecurity Magazine"},
        {"http title", "https://mag.example.com/feed", "Infosecurity Magazine"},  // title no URL: feed's host
        {std::nullopt, "https://example.com/rss", "https://example.com/rss"},
        {std::nullopt, "https://reader:s3cret@other.example.com/rss", "https://other.example.com/rss"},
        {std::nullopt, "https://reader:s3cret@mag.example.com/rss", "Infosecurity Magazine"},
    };
    for (const Case& c : cases) {
        ParsedFeed f;
        f.title = c.title;
        EXPECT_EQ(feed_source_name(f, c.feed_url), c.want) << c.feed_url;
    }
    set_site_settings(default_site_settings());
}

TEST(IngestWindow, YesterdayBoundaries) {
    const IngestWindow w = yesterday_window(at("2025-03-10T00:00:30Z"));
    EXPECT_EQ(
        window_line(w),
        "[ingest] window UTC(yesterday) \u2192 UTC: 2025-03-09 00:00:00 UTC to 2025-03-10 00:00:00 UTC");
    struct Case {
        std::optional<Timestamp> published, updated;
        bool want;
    };
    const Case cases[] = {
        {at("2025-03-09T00:00:00Z"), std::nullopt, true},
        {at("2025-03-10T00:00:00Z"), std::nullopt, false},
        {at("2025-03-08T23:59:59.999Z"), std::nullopt, false},
        {at("2025-03-09T23:59:59Z"), std::nullopt, true},
        {std::nullopt, at("2025-03-09T12:00:00Z"), true},                 // judged by updated
        {at("2025-03-01T00:00:00Z"), at("2025-03-09T12:00:00Z"), false},  // published first
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        FeedEntry e;
        e.published = c.published;
        e.updated = c.updated;
        EXPECT_EQ(w.contains(e), c.want) << (c.published ? format_rfc3339(*c.published) : "-");
    }
}

// The ordinary page fetch: its messages and waits.
class OrdinaryFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<FakeClock>(Timestamp{} + 1000h);
        set_process_clock(clock);
        set_line_sinks([this](std::string_view s) { out += s; }, [this](std::string_view s) { err += s; });
        srv.server().Get("/seq", [this](const httplib::Request&, httplib::Response& r) {
            const std::size_t i = hits++;
            r.status = i < statuses.size() ? statuses[i] : 200;
            if (!retry_after.empty()) r.set_header("Retry-After", retry_after);
            r.set_content("<p>page</p>", "text/html");
        });
        srv.start();
    }
    void TearDown() override {
        set_line_sinks({}, {});
        set_process_clock(nullptr);
    }
    LoopbackServer srv;
    std::shared_ptr<FakeClock> clock;
    HttpClient client;
    std::vector<int> statuses;
    std::string retry_after;
    std::atomic<std::size_t> hits{0};
    std::string out, err;
};

TEST_F(OrdinaryFetchTest, RetriesOnceAfter429) {
    using Ns = std::vector<std::chrono::nanoseconds>;
    const std::string url = srv.url("/seq");
    struct Case {
        const char* name;
        std::vector<int> statuses;
        std::string retry_after;
        Ns want_sleeps;
        std::string want_body;
        std::string want_err;
    };
    const Case cases[] = {
        {"Retry-After 3", {429}, "3", {3s}, "<p>page</p>", ""},
        {"a date", {429}, "Wed, 21 Oct 2015 07:28:00 GMT", {1200ms}, "<p>page</p>", ""},
        {"a hostile value is capped", {429}, "99999999999", {60s}, "<p>page</p>", ""},
        {"second 429",
         {429, 429},
         "",
         {1200ms},
         "",
         "[!] bad status after retry: " + url +
             " -> HTTP status client error (429 Too Many Requests) for url (" + url + ")\n"},
        {"404", {404}, "", {}, "", "[!] bad status: " + url + " -> 404 Not Found\n"},
        {"unknown code",
         {299 + 300},
         "",
         {},
         "",
         "[!] bad status: " + url + " -> 599 <unknown status code>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses = c.statuses;
        retry_after = c.retry_after;
        hits = 0;
        err.clear();
        const std::size_t before = clock->sleeps().size();
        EXPECT_EQ(fetch_page_ordinary(client, url).text, c.want_body);
        const auto all = clock->sleeps();
        EXPECT_EQ(Ns(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.want_sleeps);
        EXPECT_EQ(err, c.want_err);
    }
}

TEST_F(OrdinaryFetchTest, TransportFailureAndRefusedScheme) {
    LoopbackServer closed;
    closed.start();
    const std::string dead = closed.url("/x");
    closed.stop();
    EXPECT_EQ(fetch_page_ordinary(client, dead).text, "");
    EXPECT_EQ(err.rfind("[!] fetch failed: " + dead + " -> ", 0), 0u) << err;

    err.clear();
    EXPECT_EQ(fetch_page_ordinary(client, "file:///etc/passwd").text, "");
    EXPECT_EQ(err.rfind("[!] fetch failed: file:///etc/passwd -> ", 0), 0u) << err;
}

// Credentials inside a feed's or an article's URL never reach a message:
// "***" stands for them.
TEST_F(OrdinaryFetchTest, MessagesShowUrlsWithoutUserAndPassword) {
    const std::string port = std::to_string(srv.port());
    statuses = {404, 404};
    EXPECT_EQ(fetch_page_ordinary(client, "http://bob:pa55@127.0.0.1:" + port + "/seq").text, "");
    EXPECT_EQ(err, "[!] bad status: http://***@127.0.0.1:" + port + "/seq -> 404 Not Found\n");

    err.clear();
    testing::TempDir dir;
    FeedTaskInput in;
    in.feed_url = "http://bob:pa55@127.0.0.1:" + port + "/no-feed";
    in.database_path = (dir / "ti.db").string();
    in.client = std::make_shared<const HttpClient>();
    in.run_start = clock->now();
    ingest_feed_all(in);
    EXPECT_NE(err.find("fetch_and_parse failed for http://***@127.0.0.1:" + port + "/no-feed: "),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("bob"), std::string::npos) << err;
    EXPECT_EQ(err.find("pa55"), std::string::npos) << err;
}

// A feed whose task cannot get a thread is reported by its URL and counted
// among the feeds that could not be read; the run ends with its statistics
// and count line. With one thread to be had, every feed runs on it.
TEST(FeedRunThreads, ATaskThatCannotBeStartedIsACountedFeed) {
    LoopbackServer srv;
    srv.server().Get(R"(/(\w+)\.xml)", [](const httplib::Request& req, httplib::Response& r) {
        r.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + req.matches[1].str() +
                          "</title></channel></rss>",
                      "application/rss+xml");
    });
    srv.start();
    std::string out, err;
    set_line_sinks([&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; });
    testing::TempDir dir;
    const std::string db = (dir / "ti.db").string();
    const std::vector<std::string> feeds = {
        srv.url("/a.xml"), "http://bob:pa55@127.0.0.1:" + std::to_string(srv.port()) + "/b.xml"};
    const std::string shown_b = "http://***@127.0.0.1:" + std::to_string(srv.port()) + "/b.xml";
    const auto client = std::make_shared<const HttpClient>();
    const std::string refused = std::generic_category().message(EAGAIN);

    try {
        testing::RefusedThreads no_thread(0);
        run_feed_tasks(db, feeds, 2, client, {});
        ADD_FAILURE() << "expected the run's error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  "2 of 2 feed(s) could not be read: " + feeds[0] +
                      ": the feed task could not be started: could not start a thread: " + refused);
    }
    EXPECT_EQ(err, "[!] " + feeds[0] + ": the feed task could not be started: could not start a thread: " +
                       refused + "\n[!] " + shown_b +
                       ": the feed task could not be started: could not start a thread: " + refused + "\n");
    EXPECT_NE(out.find("[+] TI Stats (last 14 days"), std::string::npos) << out;

    out.clear();
    err.clear();
    {
        testing::RefusedThreads one_thread(1);
        run_feed_tasks(db, feeds, 2, client, {});
    }
    set_line_sinks({}, {});
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("[ingest-all] a\n[ingest-all] b\n"), std::string::npos) << out;
}

// The tags a task writes are those of the stored row (title, summary and
// content), whether the tagging job is handed the text of a row the task has
// just created or reads a row back: a long page, a short one, and a second
// run in which the short content is replaced and a summary was added.
TEST(FeedTaskTagging, TagsFollowTheStoredRow) {
    LoopbackServer srv;
    std::string page_b;
    std::string words;
    for (int i = 0; i < 70; ++i) words += "word ";
    srv.server().Get("/feed.xml", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(
            "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>"
            "<item><title>Emotet wave</title><link>" +
                srv.url("/a") +
                "</link></item>"
                "<item><title>Short</title><link>" +
                srv.url("/b") +
                "</link></item>"
                "</channel></rss>",
            "application/rss+xml");
    });
    srv.server().Get("/a", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content("<html><body><article><p>" + words + "CVE-2024-1111 LockBit " + words +
                          "</p></article></body></html>",
                      "text/html");
    });
    srv.server().Get(
        "/b", [&](const httplib::Request&, httplib::Response& r) { r.set_content(page_b, "text/html"); });
    srv.start();
    set_line_sinks([](std::string_view) {}, [](std::string_view) {});
    testing::TempDir dir;
    const std::string db = (dir / "t.db").string();
    const FeedTaskInput input{
        srv.url("/feed.xml"), db, std::make_shared<const HttpClient>(), {}, at("2025-03-10T08:00:00Z")};
    auto tags = [&](const std::string& url) {
        store::Connection conn = store::open_connection(db);
        std::vector<std::string> out;
        const std::string id = "(SELECT id FROM items WHERE item_url = ?1)";
        conn.query("SELECT cve FROM item_cves WHERE item_id = " + id + " ORDER BY 1", {url},
                   [&](const store::Row& row) { out.push_back(row.text(0)); });
        conn.query("SELECT family FROM item_malware WHERE item_id = " + id + " ORDER BY 1", {url},
                   [&](const store::Row& row) { out.push_back(row.text(0)); });
        return out;
    };
    using Tags = std::vector<std::string>;

    page_b =
        "<html><body><p>Only CVE-2023-2222 is named in this short note about the flaw.</p></body></html>";
    ingest_feed_all(input);
    EXPECT_EQ(tags(srv.url("/a")), (Tags{"CVE-2024-1111", "Emotet", "LockBit"}));
    EXPECT_EQ(tags(srv.url("/b")), (Tags{"CVE-2023-2222"}));

    store::open_connection(db).execute("UPDATE items SET summary = 'Mirai botnet' WHERE item_url = ?1",
                                       {srv.url("/a")});
    page_b = "<html><body><article><p>" + words + "QakBot</p></article></body></html>";
    ingest_feed_all(input);
    EXPECT_EQ(tags(srv.url("/a")), (Tags{"CVE-2024-1111", "Emotet", "LockBit", "Mirai"}));
    EXPECT_EQ(tags(srv.url("/b")), (Tags{"QakBot"}));
    set_line_sinks({}, {});
}

}  // namespace
}  // namespace orvik::ingest
