// The ingestion commands of the built program against a loopback site:
// output lines, exit statuses and the rows they leave in the database.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "store/db.h"
#include "support/pdf_fixture.h"
#include "support/support.h"
#include "support/yarac.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

constexpr const char* kAttackMap =
    "- technique_id: T1566\n  technique_name: Phishing\n  phrases:\n    - spearphishing\n";
constexpr const char* kSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

struct Reply {
    int status = 200;
    std::string body;
    std::string type = "text/html";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds delay{0};
};

// A loopback site: every path answers from a queue of replies (the last one
// repeats); a POST to any path is the webhook request, recorded and
// answered as hook() says.
class Site {
public:
    Site() {
        srv_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Reply r;
            {
                std::lock_guard lock(mu_);
                auto it = replies_.find(req.path);
                if (it == replies_.end() || it->second.empty()) {
                    res.status = 404;
                    res.set_content("not here", "text/plain");
                    return;
                }
                r = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
                const int now = ++in_flight_[req.path];
                (void)now;
                order_.push_back(req.path);
            }
            track(+1);
            if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
            track(-1);
            res.status = r.status;
            for (const auto& [k, v] : r.headers) res.set_header(k, v);
            res.set_content(r.body, r.type);
        });
        srv_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            hook_request_body_ = req.body;
            res.status = hook_status_;
            for (const auto& [k, v] : hook_headers_) res.set_header(k, v);
            const std::string body = hook_quoting_ ? hook_quoting_(req.target) : hook_body_;
            if (!body.empty()) res.set_content(body, "text/plain");
        });
        srv_.start();
    }
    void on(const std::string& path, Reply r) {
        std::lock_guard lock(mu_);
        replies_[path].push_back(std::move(r));
    }
    void page(const std::string& path, const std::string& html) { on(path, Reply{200, html}); }
    // The page as it reads from now on, whatever was queued for it.
    void edit_page(const std::string& path, const std::string& html) {
        std::lock_guard lock(mu_);
        replies_[path] = {Reply{200, html}};
    }
    void feed(const std::string& path, const std::string& xml) {
        on(path, Reply{200, xml, "application/rss+xml"});
    }
    std::string url(const std::string& path) const { return srv_.url(path); }
    int port() const { return srv_.port(); }
    std::size_t count(const std::string& path) const { return srv_.count(path); }
    std::vector<testing::LoopbackServer::Recorded> requests() const { return srv_.requests(); }
    std::vector<std::string> order() const {
        std::lock_guard lock(mu_);
        return order_;
    }
    int max_in_flight() const { return max_in_flight_.load(); }
    std::string hook_request_body() const {
        std::lock_guard lock(mu_);
        return hook_request_body_;
    }
    void hook(int status, std::string body = {},
              std::vector<std::pair<std::string, std::string>> headers = {}) {
        std::lock_guard lock(mu_);
        hook_status_ = status;
        hook_body_ = std::move(body);
        hook_headers_ = std::move(headers);
        hook_quoting_ = nullptr;
    }
    // A webhook whose error page quotes the request's target, as servers'
    // pages often do: `page` makes the body of the target as received.
    void hook_quoting(int status, std::function<std::string(const std::string& target)> page) {
        std::lock_guard lock(mu_);
        hook_status_ = status;
        hook_body_.clear();
        hook_headers_.clear();
        hook_quoting_ = std::move(page);
    }

private:
    void track(int d) {
        const int now = (in_flight_total_ += d);
        int seen = max_in_flight_.load();
        while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {}
    }
    mutable std::mutex mu_;  // guards what the handlers read and write, but the counts in flight
    std::map<std::string, std::deque<Reply>> replies_;
    std::map<std::string, int> in_flight_;
    std::vector<std::string> order_;
    std::atomic<int> in_flight_total_{0};
    std::atomic<int> max_in_flight_{0};
    std::string hook_request_body_;
    int hook_status_ = 204;
    std::string hook_body_;
    std::vector<std::pair<std::string, std::string>> hook_headers_;
    std::function<std::string(const std::string&)> hook_quoting_;
    // Last, so that it is stopped first: its handlers use everything above.
    testing::LoopbackServer srv_;
};

struct Item {
    std::string link;
    std::optional<std::string> title;
    std::optional<std::string> pub_date;  // RFC 2822
    std::string description;
};

std::string rss(const std::optional<std::string>& title, const std::vector<Item>& items) {
    std::string x = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel>";
    if (title) x += "<title>" + *title + "</title>";
    for (const Item& i : items) {
        x += "<item>";
        if (i.title) x += "<title>" + *i.title + "</title>";
        if (!i.link.empty()) x += "<link>" + i.link + "</link>";
        if (i.pub_date) x += "<pubDate>" + *i.pub_date + "</pubDate>";
        if (!i.description.empty()) x += "<description>" + i.description + "</description>";
        x += "</item>";
    }
    return x + "</channel></rss>";
}

// An article page whose body has well over 60 words, with extra lines.
std::string article(const std::string& lead, const std::vector<std::string>& extra = {}) {
    std::string h = "<html><head><title>Page</title></head><body><article>";
    h += "<p>" + lead + "</p>";
    for (int i = 0; i < 6; ++i)
        h += "<p>Researchers described the campaign in detail, with its infrastructure, its lures and the "
             "tooling that the operators used against several targets this quarter.</p>";
    for (const auto& e : extra) h += "<p>" + e + "</p>";
    return h + "</article></body></html>";
}

const std::vector<std::string> kYaraLines = {"rule DemoRule", "{",   "strings:", "$s1 = \"evil\"",
                                             "condition:",    "$s1", "}"};

// A working folder with its own copy of the program, a database path and a
// settings file pointing the site host names at the loopback server.
class IngestCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "work");
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_directories(dir / "tmp");
        program = testing::place_recording_cli_binary(dir / "bin");
        write_file(work() / "attack_map.yaml", kAttackMap);
        write_file(work() / "feeds.yaml", "feeds: []\n");
        settings("");
    }
    std::filesystem::path work() const { return dir / "work"; }
    std::string db() const { return (work() / "ti.db").string(); }
    void settings(const std::string& yaml) {
        write_file(dir / "settings.yaml", yaml.empty() ? "{}\n" : yaml);
    }
    void feeds(const std::vector<std::string>& urls, const std::string& file = "feeds.yaml") {
        std::string y = "feeds:\n";
        for (const auto& u : urls) y += "  - \"" + u + "\"\n";
        write_file(work() / file, y);
    }
    testing::RunResult run(std::vector<std::string> args,
                           const std::map<std::string, std::string>& env = {}) {
        testing::RunOptions o = testing::isolated_run_options(dir.path(), work());
        o.env.insert(env.begin(), env.end());
        o.env["ORVIK_TI_SETTINGS"] = (dir / "settings.yaml").string();
        o.env["TMPDIR"] = (dir / "tmp").string();
        o.timeout = 60s;
        if (clock_start) args.insert(args.begin(), "--clock-start=" + *clock_start);
        args.insert(args.begin(), (dir / "sleeps.log").string());  // the waits of the run go there
        return testing::run_program(program.string(), args, o);
    }
    // When set, the time the program's clock starts at (RFC 3339), else the system's.
    std::optional<std::string> clock_start;
    std::string sleeps() const {
        return std::filesystem::exists(dir / "sleeps.log") ? read_file(dir / "sleeps.log") : "";
    }
    // Rows of a query, each row's columns joined by "|" (NULL as "<null>").
    std::vector<std::string> rows(const std::string& sql) {
        store::Connection c = store::open_connection(db());
        std::vector<std::string> out;
        c.query(sql, {}, [&](const store::Row& r) {
            std::string line;
            for (int i = 0; i < r.column_count(); ++i) {
                if (i) line += "|";
                if (r.is_null(i))
                    line += "<null>";
                else if (r.column_type(i) == 1)
                    line += std::to_string(r.integer(i));
                else
                    line += r.text(i);
            }
            out.push_back(line);
        });
        return out;
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    static std::size_t count_lines(const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    // A port taken from a server that was stopped.
    static int port_nobody_listens_on() {
        testing::LoopbackServer gone;
        gone.start();
        return gone.port();
    }
    // A feed "Many" of `n` pages /p0 ... titled "Story 0" ...; its URL.
    std::string story_feed(int n) {
        std::vector<Item> entries;
        for (int i = 0; i < n; ++i) {
            const std::string path = "/p" + std::to_string(i);
            site.page(path, article("Story number " + std::to_string(i) + " with enough words to keep."));
            entries.push_back({site.url(path), "Story " + std::to_string(i), std::nullopt, ""});
        }
        site.feed("/many.xml", rss("Many", entries));
        return site.url("/many.xml");
    }

    testing::TempDir dir;
    std::filesystem::path program;
    Site site;
};

#define EXPECT_HAS(text, part) EXPECT_TRUE(has(text, part)) << "missing: " << (part) << "\nin:\n" << (text)
#define EXPECT_LACKS(text, part) \
    EXPECT_FALSE(has(text, part)) << "unexpected: " << (part) << "\nin:\n" << (text)

TEST_F(IngestCli, FeedRunStoresEntriesAndReportsEachProblem) {
    settings("magazine_host: \"127.0.0.1\"\n");
    const std::string good = site.url("/good.xml"), broken = site.url("/broken.xml"),
                      untitled = site.url("/untitled.xml");
    site.feed("/good.xml",
              rss("Good Feed",
                  {{site.url("/a1"), "Hash story", "Mon, 10 Mar 2025 08:00:00 GMT", ""},
                   {site.url("/missing"), "Gone story", "Mon, 10 Mar 2025 09:00:00 +0000", "summary text"},
                   {site.url("/slow429"), "Throttled story", std::nullopt, ""},
                   {"", "No link", std::nullopt, ""},
                   {site.url("/rule"), "Rule story", std::nullopt, ""}}));
    site.page("/a1", article(std::string("The dropper had the hash ") + kSha256 + " in every sample."));
    site.on("/slow429", Reply{429, "slow down", "text/plain", {{"Retry-After", "3"}}});
    site.page("/slow429", article("After the wait the page came through with its whole text."));
    site.page("/rule", article("The detection rule below finds the loader.", kYaraLines));
    site.page("/broken.xml", "<html><body><p>this is not a feed</p></body></html>");
    site.feed("/untitled.xml", rss(std::nullopt, {}));
    feeds({good, broken, untitled}, "list.yaml");

    const auto r = run({"--db", db(), "ingest", "--feeds", "list.yaml", "--concurrency", "3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.err, "[feeds] loaded: 3 unique | dropped exact dupes: 0 | dropped host/path dupes: 0\n");
    EXPECT_HAS(r.err, "[ingest-all] fetch_and_parse failed for " + broken + ": parse failed\n");
    EXPECT_HAS(r.err, "[!] bad status: " + site.url("/missing") + " -> 404 Not Found\n");
    EXPECT_HAS(r.err, "[!] entry without link in " + good + "\n");
    EXPECT_HAS(r.out, "[ingest-all] Good Feed\n");
    EXPECT_HAS(r.out, "[ingest-all] Infosecurity Magazine\n");  // untitled feed of the magazine host
    EXPECT_HAS(r.out, "[rules] item_id=");
    EXPECT_HAS(r.out, " added=1\n");
    EXPECT_HAS(r.out, "[+] TI Stats (last 14 days, by ingestion time)");
    EXPECT_EQ(sleeps(), "3000\n");  // Retry-After: 3, then the page again
    EXPECT_EQ(site.count("/slow429"), 2u);

    const auto items = rows(
        "SELECT item_url, source, title, country, confidence, is_junk, length(content) > 0, "
        "published_at, first_seen_at = (SELECT MIN(first_seen_at) FROM items) FROM items ORDER BY item_url");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], site.url("/a1") + "|Good Feed|Hash story||Medium|0|1|2025-03-10T08:00:00+00:00|1");
    EXPECT_EQ(items[1].substr(0, items[1].find("|2025")),
              site.url("/missing") + "|Good Feed|Gone story||Medium|0|0");  // 404: stored, empty text
    EXPECT_EQ(items[2].substr(0, items[2].rfind('|', items[2].rfind('|') - 1)),
              site.url("/rule") + "|Good Feed|Rule story||Medium|0|1");
    EXPECT_EQ(items[3].substr(0, items[3].rfind('|', items[3].rfind('|') - 1)),
              site.url("/slow429") + "|Good Feed|Throttled story||Medium|0|1");
    EXPECT_EQ(rows("SELECT type, value FROM iocs WHERE value = '" + std::string(kSha256) + "'"),
              std::vector<std::string>{std::string("sha256|") + kSha256});
    EXPECT_EQ(rows("SELECT kind, name FROM artifacts"), std::vector<std::string>{"yara|DemoRule"});
}

// A page that is not text is stored as a page that could not be fetched:
// one line naming it, the entry's title and no text.
// Bodies that are not text are judged by their type, then by the whole of
// their decoded text: the feed run stores their entries as failed fetches,
// a single page is refused.
TEST_F(IngestCli, BinaryPagesAreStoredAsFailedFetches) {
    std::string with_nul(200 * 1024, '\0');
    for (std::size_t i = 0; i < with_nul.size(); ++i) with_nul[i] = static_cast<char>((i * 7919) % 251);
    std::string invalid_utf8(64 * 1024, '\0');
    for (std::size_t i = 0; i < invalid_utf8.size(); ++i)
        invalid_utf8[i] = static_cast<char>(0x80 + (i * 31) % 0x40);
    std::string no_nul = with_nul;  // compressed-looking bytes without a NUL
    for (char& c : no_nul)
        if (c == '\0') c = '\x01';
    std::string text_then_binary = article("A real article comes first.");
    while (text_then_binary.size() < 9728) text_then_binary += "<p>More of the real article text.</p>";
    text_then_binary += no_nul;
    const std::string printable_png = "\x89PNG\r\n" + std::string(20000, 'A');
    // A coloured terminal log in the article, one ESC in about 14 characters, is text.
    std::string terminal_log = "<pre>";
    for (int i = 0; i < 200; ++i) terminal_log += "\x1B[32mINFO\x1B[0m beacon\n\x1B[31mWARN\x1B[0m retry\n";
    std::string log_page = article("The loader's own log, as the operators left it.");
    log_page.insert(log_page.find("</article>"), terminal_log + "</pre>");
    const std::string feed = site.url("/bin.xml");
    site.feed("/bin.xml", rss("Bin Feed", {{site.url("/zip"), "Zip story", std::nullopt, ""},
                                           {site.url("/mojibake"), "Bytes story", std::nullopt, ""},
                                           {site.url("/png"), "Image story", std::nullopt, ""},
                                           {site.url("/tail"), "Tail story", std::nullopt, ""},
                                           {site.url("/noise"), "Noise story", std::nullopt, ""},
                                           {site.url("/log"), "Log story", std::nullopt, ""},
                                           {site.url("/fine"), "Fine story", std::nullopt, ""}}));
    site.on("/zip", Reply{200, with_nul, "text/html"});
    site.on("/mojibake", Reply{200, invalid_utf8, "text/html; charset=utf-8"});
    site.on("/png", Reply{200, printable_png, "image/png"});
    site.on("/tail", Reply{200, text_then_binary, "text/html"});
    site.on("/noise", Reply{200, no_nul, "text/html"});
    site.page("/fine", article("An ordinary page with ordinary words in it."));
    site.page("/log", log_page);
    feeds({feed}, "list.yaml");

    const auto r = run({"--db", db(), "ingest", "--feeds", "list.yaml"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* path : {"/zip", "/mojibake", "/png", "/tail", "/noise"})
        EXPECT_HAS(r.err, "[!] not a text page (binary body): " + site.url(path) + "\n");
    for (const char* path : {"/fine", "/log"})
        EXPECT_LACKS(r.err, "not a text page (binary body): " + site.url(path));
    EXPECT_EQ(rows("SELECT title, COALESCE(length(content), 0) FROM items WHERE title NOT IN ('Fine story', "
                   "'Log story') ORDER BY title"),
              (std::vector<std::string>{"Bytes story|0", "Image story|0", "Noise story|0", "Tail story|0",
                                        "Zip story|0"}));
    EXPECT_NE(rows("SELECT length(content) FROM items WHERE title='Fine story'")[0], "0");
    EXPECT_EQ(
        rows("SELECT instr(content, 'as the operators left it') > 0 FROM items WHERE title='Log story'"),
        std::vector<std::string>{"1"});

    for (const char* path : {"/png", "/tail", "/noise"}) {
        const auto single = run({"--db", db(), "ingest-single", site.url(path) + "?single"});
        EXPECT_EQ(single.exit_code, 1) << path;
        EXPECT_TRUE(
            single.err.ends_with("\nError: not a text page (binary body): " + site.url(path) + "?single\n"))
            << single.err;
    }
    EXPECT_EQ(rows("SELECT count(*) FROM items"), std::vector<std::string>{"7"});
}

// Items that cannot be stored fail the run with one count line; a failure of
// the database itself ends the run's work at once instead of once per item.
TEST_F(IngestCli, FeedRunCountsItemsThatCouldNotBeStored) {
    feeds({story_feed(30)}, "list.yaml");

    ASSERT_EQ(run({"--db", db(), "list", "--limit", "0"}).exit_code, 0);
    {
        store::Connection c = store::open_connection(db());
        c.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.title = 'Story 7' OR NEW.title = 'Story 9' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    auto r = run({"--db", db(), "ingest", "--feeds", "list.yaml"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(count_lines(r.err, "[ingest-all] upsert failed: refused\n"), 2u) << r.err;
    EXPECT_HAS(r.out, "[+] TI Stats (last 14 days, by ingestion time)");
    EXPECT_TRUE(r.err.ends_with("Error: 2 item(s) could not be stored: refused\n")) << r.err;
    EXPECT_EQ(rows("SELECT count(*) FROM items"), std::vector<std::string>{"28"});

    // Read-only: the first item stops the run, no statistics, no export; the
    // count says how many were never tried.
    std::filesystem::remove(db());
    ASSERT_EQ(run({"--db", db(), "list", "--limit", "0"}).exit_code, 0);
    const std::string read_only = "file:" + db() + "?mode=ro";
    for (const char* command : {"ingest", "auto-export"}) {
        r = run({"--db", read_only, command, "--feeds", "list.yaml"});
        EXPECT_EQ(r.exit_code, 1) << command << r.err;
        EXPECT_EQ(count_lines(r.err, "upsert failed: attempt to write a readonly database\n"), 1u) << r.err;
        EXPECT_TRUE(
            r.err.ends_with("Error: 1 item(s) could not be stored and 29 were not attempted: attempt to "
                            "write a readonly database\n"))
            << r.err;
        EXPECT_LACKS(r.out, "TI Stats");
        EXPECT_LACKS(r.out, "[+] Wrote");
    }
    EXPECT_FALSE(std::filesystem::exists(work() / "articles_14d.csv"));
}

// A feed that could not be fetched or parsed is counted at the end of the
// run: some missed keep the status 0 with a count line, none read is an
// error (and auto-export then writes nothing). Its cause names the feed
// without the URL's credentials.
TEST_F(IngestCli, FeedRunsCountTheFeedsTheyCouldNotRead) {
    const int closed_port = port_nobody_listens_on();
    const std::string down = "http://user:secret@127.0.0.1:" + std::to_string(closed_port) + "/down.xml";
    const std::string shown_down = "http://***@127.0.0.1:" + std::to_string(closed_port) + "/down.xml";
    site.feed("/good.xml", rss("Good", {{site.url("/g1"), "Story", std::nullopt, ""}}));
    site.page("/g1", article("A story that was read from the one feed that answered."));
    site.page("/html.xml", "<html><body><p>a page, not a feed</p></body></html>");

    struct Case {
        const char* name;
        std::vector<std::string> feed_list;
        std::vector<std::string> args;
        int exit_code;
        std::string last_line;  // of standard error
    };
    const std::string refused = ": error sending request for url (" + shown_down + ")";
    const std::vector<Case> cases = {
        {"ingest, every server down",
         {down, "http://127.0.0.1:" + std::to_string(closed_port) + "/other.xml"},
         {"ingest", "--concurrency", "1"},
         1,
         "Error: 2 of 2 feed(s) could not be read"},
        {"ingest, one good and one down",
         {site.url("/good.xml"), down},
         {"ingest"},
         0,
         "[!] 1 of 2 feed(s) could not be read"},
        {"ingest, a page that is no feed",
         {site.url("/good.xml"), site.url("/html.xml")},
         {"ingest"},
         0,
         "[!] 1 of 2 feed(s) could not be read: " + site.url("/html.xml") + ": parse failed: "},
        {"yesterday only, every server down",
         {down},
         {"--concurrency", "1", "ingest-yesterday-only"},
         1,
         "Error: 1 of 1 feed(s) could not be read"},
        {"yesterday only, one good and one down",
         {down, site.url("/good.xml")},
         {"ingest-yesterday-only"},
         0,
         "[!] 1 of 2 feed(s) could not be read"},
        {"auto-export, every server down",
         {down},
         {"auto-export"},
         1,
         "Error: 1 of 1 feed(s) could not be read"},
        {"auto-export, one good and one down",
         {site.url("/good.xml"), down},
         {"auto-export"},
         0,
         "[!] 1 of 2 feed(s) could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(work() / "articles_14d.csv");
        std::filesystem::remove(work() / "iocs_14d.csv");
        feeds(c.feed_list);
        std::vector<std::string> args = {"--db", db()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind(c.last_line, 0), 0u) << r.err;
        if (c.last_line.find("html") == std::string::npos) {
            EXPECT_HAS(last, refused);
        }
        EXPECT_LACKS(r.err, "secret");
        EXPECT_HAS(r.out, "[+] TI Stats (last 14 days");  // the statistics are printed either way
        const bool exported = std::filesystem::exists(work() / "articles_14d.csv");
        EXPECT_EQ(exported, c.args.back() == "auto-export" && c.exit_code == 0);
    }
    // The good feed was read and its story stored.
    EXPECT_EQ(rows("SELECT title FROM items"), std::vector<std::string>{"Story"});
}

// Article pages that could not be fetched or read are counted at the end of
// every feed command, next to the feed count, with the status unchanged.
TEST_F(IngestCli, FeedRunsCountTheArticlePagesTheyCouldNotFetch) {
    const int closed_port = port_nobody_listens_on();
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/p3";
    // Atom entries updated yesterday, so the window run keeps them too; the
    // program's clock is fixed, so that a run across midnight keeps them.
    clock_start = "2025-03-10T12:34:56+00:00";
    const Timestamp yesterday = start_of_day(*parse_rfc3339(*clock_start)) - 12h;
    const auto atom = [&](const std::string& title, const std::vector<std::string>& links) {
        std::string x =
            "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>" + title + "</title>";
        for (std::size_t i = 0; i < links.size(); ++i)
            x += "<entry><id>e" + std::to_string(i) + "</id><title>Entry " + std::to_string(i) +
                 "</title><link href=\"" + links[i] + "\"/><updated>" + format_rfc3339(yesterday) +
                 "</updated></entry>";
        return x + "</feed>";
    };
    site.on("/dead.xml", Reply{200, atom("Dead Pages", {site.url("/p1"), site.url("/p2"), refused}),
                               "application/atom+xml"});
    site.on("/half.xml",
            Reply{200, atom("Half Pages", {site.url("/good"), site.url("/bin")}), "application/atom+xml"});
    site.page("/good", article("The one article page of the feed that could be read."));
    site.on("/bin", Reply{200, std::string(9000, '\x01'), "text/html"});
    site.page("/html.xml", "<html><body><p>a page, not a feed</p></body></html>");
    const std::string all_404 =
        "[!] 3 of 3 article page(s) could not be fetched: " + site.url("/p1") + ": HTTP 404 Not Found\n";
    const std::string one_binary = "[!] 1 of 2 article page(s) could not be fetched: " + site.url("/bin") +
                                   ": not a text page (binary body)\n";

    struct Case {
        const char* name;
        std::vector<std::string> feed_list;
        std::vector<std::string> args;
        std::string pages_line;
        std::string next;  // what follows it on standard error
    };
    const std::vector<Case> cases = {
        {"ingest", {site.url("/dead.xml")}, {"ingest", "--feeds", "list.yaml"}, all_404, ""},
        {"yesterday only", {site.url("/dead.xml")}, {"ingest-yesterday-only"}, all_404, ""},
        {"auto-export", {site.url("/dead.xml")}, {"auto-export", "--feeds", "list.yaml"}, all_404, ""},
        {"single feed", {}, {"ingest-single-feed", site.url("/dead.xml")}, all_404, ""},
        {"some pages of a single feed", {}, {"ingest-single-feed", site.url("/half.xml")}, one_binary, ""},
        {"beside the feed count",
         {site.url("/half.xml"), site.url("/html.xml")},
         {"ingest", "--feeds", "list.yaml", "--concurrency", "1"},
         one_binary,
         "[!] 1 of 2 feed(s) could not be read: " + site.url("/html.xml") + ": parse failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feeds(c.feed_list);
        feeds(c.feed_list, "list.yaml");
        std::vector<std::string> args = {"--db", db()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(count_lines(r.err, c.pages_line), 1u) << r.err;
        const std::size_t at = r.err.find(c.pages_line);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(r.err.substr(at + c.pages_line.size(), c.next.size() + (c.next.empty() ? 1 : 0)), c.next)
            << r.err;
    }
    EXPECT_EQ(rows("SELECT count(*) FROM items WHERE item_url = '" + site.url("/good") + "'"),
              std::vector<std::string>{"1"});
}

// Thousands of feeds that refuse their connections: every task ends at
// once and gives back what it held, so a run of 3000 costs about what a run
// of 300 does (a thread kept per finished feed cost some 17 KiB each), and
// the run ends with its count line.
TEST_F(IngestCli, LongRunsOfUnreachableFeedsStayFlat) {
    const int closed_port = port_nobody_listens_on();
    const auto run_of = [&](int n) {
        std::vector<std::string> urls;
        for (int i = 0; i < n; ++i)
            urls.push_back("http://127.0.0.1:" + std::to_string(closed_port) + "/f" + std::to_string(i) +
                           ".xml");
        feeds(urls);
        // AddressSanitizer holds freed memory back for a while (its quarantine),
        // which would count as the run's own; without it the check holds there too.
        const char* asan = std::getenv("ASAN_OPTIONS");
        auto r = run({"--db", db(), "ingest"},
                     {{"ASAN_OPTIONS", std::string(asan ? asan : "") +
                                           ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}});
        EXPECT_EQ(r.exit_code, 1) << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 2000));
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        const std::string count = std::to_string(n);
        EXPECT_EQ(
            last.rfind("Error: " + count + " of " + count +
                           " feed(s) could not be read: error sending request for url (http://127.0.0.1:",
                       0),
            0u)
            << last;
        return r.peak_rss_kb;
    };
    const long small = run_of(300);
    const long large = run_of(3000);
    // The feed list itself takes well under 2 KiB per feed.
    EXPECT_LT(large - small, 2700 * 4) << small << " KiB for 300 feeds, " << large << " KiB for 3000";
}

TEST_F(IngestCli, DuplicateFeedsAreDroppedInTwoPasses) {
    site.feed("/f.xml", rss("F", {}));
    site.feed("/g.xml", rss("G", {}));
    const std::string f = site.url("/f.xml");
    const std::string f_https = "https://127.0.0.1:" + std::to_string(site.port()) + "/f.xml";
    const std::string f_query = f + "?page=2";
    feeds({f, site.url("/g.xml"), f, f_query, f_https, "not a url", "not a url", site.url("/g.xml/")},
          "list.yaml");
    const auto r = run({"--db", db(), "ingest", "--feeds", "list.yaml", "--concurrency", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.err,
               "[feeds] loaded: 4 unique | dropped exact dupes: 2 | dropped host/path dupes: 2\n"
               "[feeds] exact duplicates removed:\n  - " +
                   f +
                   "\n  - not a url\n"
                   "[feeds] host/path duplicates removed:\n  - " +
                   f_query + "\n  - " + f_https + "\n");
    EXPECT_EQ(site.count("/f.xml"), 1u);
    EXPECT_HAS(r.err, "[ingest-all] fetch_and_parse failed for not a url: ");
    EXPECT_HAS(r.err, "[ingest-all] fetch_and_parse failed for " + site.url("/g.xml/") + ": ");
}

// With a bound of two, two feeds are read at once and never more. Each
// request is held until another is in flight (or none can come: every feed
// has been asked for), then a moment longer, so the two overlap however
// slowly a busy machine starts them, and a third would overlap too.
TEST_F(IngestCli, ConcurrencyBoundsTheFeedsInFlight) {
    constexpr int kFeeds = 6;
    std::mutex mu;
    std::condition_variable cv;
    int in_flight = 0, most_in_flight = 0, asked = 0;
    testing::LoopbackServer paired;
    paired.server().Get(R"(/slow\d\.xml)", [&](const httplib::Request&, httplib::Response& res) {
        {
            std::unique_lock lock(mu);
            ++asked;
            most_in_flight = std::max(most_in_flight, ++in_flight);
            cv.notify_all();
            cv.wait_for(lock, 60s, [&] { return in_flight >= 2 || asked == kFeeds; });
        }
        std::this_thread::sleep_for(150ms);
        {
            std::lock_guard lock(mu);
            --in_flight;
        }
        res.set_content(rss("Feed", {}), "application/rss+xml");
    });
    paired.start();
    std::vector<std::string> urls;
    for (int i = 0; i < kFeeds; ++i) urls.push_back(paired.url("/slow" + std::to_string(i) + ".xml"));
    feeds(urls, "list.yaml");
    auto r = run({"--db", db(), "ingest", "--feeds", "list.yaml", "--concurrency", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    paired.stop();
    EXPECT_EQ(asked, kFeeds);
    EXPECT_EQ(most_in_flight, 2);

    Site serial;
    urls.clear();
    for (int i = 0; i < 4; ++i) {
        const std::string p = "/s" + std::to_string(i) + ".xml";
        serial.on(p, Reply{200, rss("S", {}), "application/rss+xml", {}, 40ms});
        urls.push_back(serial.url(p));
    }
    feeds(urls, "list.yaml");
    r = run({"--db", db(), "ingest", "--feeds", "list.yaml", "--concurrency", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(serial.max_in_flight(), 1);
    EXPECT_EQ(serial.order(), (std::vector<std::string>{"/s0.xml", "/s1.xml", "/s2.xml", "/s3.xml"}));
}

// The program's clock is fixed: the window is the day before its day,
// whenever the test runs.
TEST_F(IngestCli, YesterdayWindowKeepsItsBoundaries) {
    clock_start = "2025-03-10T12:34:56+00:00";
    const Timestamp today = start_of_day(*parse_rfc3339(*clock_start));
    const Timestamp yesterday = today - 24h;
    auto rfc2822 = [](Timestamp t) {
        // "Mon, 10 Mar 2025 00:00:00 +0000" without the weekday.
        const std::string s = format_sqlite_datetime(t);  // YYYY-MM-DD HH:MM:SS
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        return s.substr(8, 2) + " " + months[std::stoi(s.substr(5, 2)) - 1] + " " + s.substr(0, 4) + " " +
               s.substr(11) + " +0000";
    };
    const std::string atom_updated_only =
        "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Window Atom</title>"
        "<entry><id>u1</id><title>Updated only</title><link href=\"" +
        site.url("/upd") +
        "\"/>"
        "<updated>" +
        format_rfc3339(yesterday + 12h) + "</updated></entry></feed>";
    site.feed("/w.xml", rss("Window Feed", {{site.url("/start"), "at start", rfc2822(yesterday), ""},
                                            {site.url("/end"), "at end", rfc2822(today), ""},
                                            {site.url("/last"), "last second", rfc2822(today - 1s), ""},
                                            {site.url("/before"), "before", rfc2822(yesterday - 1s), ""},
                                            {site.url("/nodate"), "no date", std::nullopt, ""}}));
    site.on("/a.xml", Reply{200, atom_updated_only, "application/atom+xml"});
    for (const char* p : {"/start", "/end", "/last", "/before", "/nodate", "/upd"})
        site.page(p, article(std::string("Window page ") + p + " with its own words."));
    feeds({site.url("/w.xml"), site.url("/a.xml")});

    const auto r = run({"--db", db(), "ingest-yesterday-only"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "[ingest] window UTC(yesterday) \u2192 UTC: " + format_sqlite_datetime(yesterday) + " UTC to " +
                  format_sqlite_datetime(today) + " UTC\n");
    EXPECT_HAS(r.out, "[ingest] Window Feed\n");
    EXPECT_HAS(r.out, "[ingest] Window Atom\n");
    EXPECT_EQ(rows("SELECT item_url FROM items ORDER BY item_url"),
              (std::vector<std::string>{site.url("/last"), site.url("/start"), site.url("/upd")}));
    EXPECT_EQ(site.count("/end") + site.count("/before") + site.count("/nodate"), 0u);
    EXPECT_LACKS(r.err, "[!]");
}

TEST_F(IngestCli, GuardedDomainPausesAndRetries) {
    // The guarded news domain is "localhost": the same server under that name.
    settings("guarded_news_domain: \"localhost\"\n");
    const std::string base = "http://localhost:" + std::to_string(site.port());
    site.feed("/g.xml", rss("Guarded", {{base + "/g503", "throttled", std::nullopt, ""},
                                        {base + "/g404", "gone", std::nullopt, ""}}));
    site.on("/g503", Reply{503, "busy", "text/plain"});
    site.page("/g503", article("The guarded page arrived after a single throttled answer."));
    site.on("/g404", Reply{404, "gone", "text/plain"});
    feeds({site.url("/g.xml")}, "list.yaml");

    const auto r = run({"--db", db(), "ingest", "--feeds", "list.yaml"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sleeps(), "10000\n5000\n10000\n");  // pause, 503 wait, pause before the 404
    EXPECT_HAS(r.err,
               "[!] Fetch error (BC guard): " + base + "/g404 -> HTTP 404 Not Found for " + base + "/g404\n");
    EXPECT_TRUE(r.err.ends_with("[!] 1 of 2 article page(s) could not be fetched: HTTP 404 Not Found for " +
                                base + "/g404\n"))
        << r.err;
    EXPECT_EQ(rows("SELECT item_url, length(content) > 0 FROM items"),
              std::vector<std::string>{base + "/g503|1"});  // the 404 entry is not stored
}

TEST_F(IngestCli, SingleFeedSkipsWhatItCannotUse) {
    const std::string feed = site.url("/one.xml");
    site.feed("/one.xml", rss("  Single Feed ", {{site.url("/r1"), "with a rule", std::nullopt, ""},
                                                 {site.url("/x|y"), "pipe", std::nullopt, ""},
                                                 {site.url("/nope"), "missing", std::nullopt, ""},
                                                 {site.url("/r1"), "again", std::nullopt, ""}}));
    // One line: the ordinary text extraction joins a paragraph's lines.
    site.page("/r1", article("The rule of this page is below.",
                             {"rule DemoRule : apt { strings: $s1 = \"evil\" condition: $s1 }"}));

    auto r = run({"--db", db(), "ingest-single-feed", feed});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, "[ingest:url] extracted 1 detection artifacts for item_id=1\n");
    // The parser gives titles as plain text, whitespace collapsed and trimmed.
    EXPECT_HAS(r.out, "[+] Ingested: Single Feed\n");
    EXPECT_HAS(r.err, "[!] bad url candidate (has '|'): " + site.url("/x|y") + "  feed=" + feed + "\n");
    EXPECT_HAS(r.err, "[!] bad status: " + site.url("/nope") + " -> ");
    EXPECT_HAS(r.err, "[!] empty html, skipping: " + site.url("/nope") + "\n");
    EXPECT_EQ(rows("SELECT source, confidence, country FROM items"),
              std::vector<std::string>{"Single Feed|Medium|"});
    // The second run adds no artifact again.
    r = run({"--db", db(), "ingest-single-feed", feed});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LACKS(r.out, "[ingest:url] extracted");

    // The one feed could not be read: counted as the feed runs count them.
    r = run({"--db", db(), "ingest-single-feed", site.url("/absent.xml")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(
        r.err.ends_with("Error: 1 of 1 feed(s) could not be read: HTTP status client error (404 Not "
                        "Found) for url (" +
                        site.url("/absent.xml") + ")\n"))
        << r.err;
    site.page("/page.xml", "<html><body><p>not a feed</p></body></html>");
    r = run({"--db", db(), "ingest-single-feed", site.url("/page.xml")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_HAS(r.err, "Error: 1 of 1 feed(s) could not be read: " + site.url("/page.xml") + ": ");
}

// The single feed counts what it could not store as the feed runs do, and
// a read-only database ends it at the first item.
TEST_F(IngestCli, SingleFeedCountsItemsThatCouldNotBeStored) {
    const std::string feed = story_feed(5);

    ASSERT_EQ(run({"--db", db(), "list", "--limit", "0"}).exit_code, 0);
    {
        store::Connection c = store::open_connection(db());
        c.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.title = 'Story 1' OR NEW.title = 'Story 3' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    auto r = run({"--db", db(), "ingest-single-feed", feed});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_HAS(r.err, "[!] upsert failed: refused\n");
    EXPECT_HAS(r.err, "[!] item not found: " + site.url("/p1") + " -> ");
    EXPECT_HAS(r.out, "[+] Ingested: Many\n");
    EXPECT_TRUE(r.err.ends_with("Error: 2 item(s) could not be stored: refused\n")) << r.err;
    EXPECT_EQ(rows("SELECT title FROM items ORDER BY title"),
              (std::vector<std::string>{"Story 0", "Story 2", "Story 4"}));

    std::filesystem::remove(db());
    ASSERT_EQ(run({"--db", db(), "list", "--limit", "0"}).exit_code, 0);
    r = run({"--db", "file:" + db() + "?mode=ro", "ingest-single-feed", feed});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(count_lines(r.err, "[!] upsert failed: "), 1u) << r.err;  // not one per entry
    EXPECT_HAS(r.err, "[!] upsert failed: attempt to write a readonly database\n");
    EXPECT_LACKS(r.err, "item not found");
    EXPECT_LACKS(r.out, "[+] Ingested");
    EXPECT_TRUE(r.err.ends_with(
        "Error: 1 item(s) could not be stored and 4 were not attempted: attempt to write a readonly database\n"))
        << r.err;
    EXPECT_EQ(site.count("/p1"), 1u);  // fetched by the first run only
}

// A feed without a title is named by its URL, stored without the URL's
// user name and password.
TEST_F(IngestCli, UntitledFeedsAreStoredWithoutTheirCredentials) {
    site.feed("/untitled.xml",
              rss(std::nullopt, {{site.url("/c1"), "Credentialed story", std::nullopt, ""}}));
    site.page("/c1", article("A story behind a feed that asks for a password."));
    const std::string plain = site.url("/untitled.xml");
    const std::string with_password = "http://reader:s3cret@" + plain.substr(std::string("http://").size());
    feeds({with_password}, "list.yaml");

    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ingest", "--feeds", "list.yaml"},
          std::vector<std::string>{"ingest-single-feed", with_password}}) {
        std::filesystem::remove(db());
        std::vector<std::string> args{"--db", db()};
        args.insert(args.end(), command.begin(), command.end());
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 0) << command[0] << r.err;
        EXPECT_EQ(rows("SELECT source FROM items"), std::vector<std::string>{plain}) << command[0];
        EXPECT_EQ(rows("SELECT source_url FROM items"), std::vector<std::string>{plain}) << command[0];
        EXPECT_LACKS(r.out, "s3cret");
        EXPECT_LACKS(r.err, "s3cret");
    }
}

// A URL's user name and password are never printed nor stored, whatever
// its form: a readable URL is fetched with them and stored and shown
// without them; the other forms fail naming the URL with "***" for them.
TEST_F(IngestCli, UrlCredentialsAreNeverShownOrStored) {
    site.page("/story", article("A story behind a password."));
    site.on("/report.pdf", Reply{200, testing::tiny_pdf("Report behind a password"), "application/pdf"});
    site.page("/c1", article("The first story of a feed behind a password."));
    site.page("/c2", article("The second story of a feed behind a password."));
    const std::string at = "@127.0.0.1:" + std::to_string(site.port());
    const std::string feed = "http://reader:s3cret" + at + "/cred.xml";
    site.feed("/cred.xml",
              rss("Cred Feed", {{"http://reader:s3cret" + at + "/c1", "One", std::nullopt, ""},
                                {"/c2", "Two", std::nullopt, ""},
                                {"http://reader:s3/cret" + at + "/c3", "Three", std::nullopt, ""}}));
    feeds({feed}, "list.yaml");
    const auto lacks_secrets = [](const testing::RunResult& r, const std::string& what) {
        for (const char* secret : {"reader", "s3cret", "s3/", "s3?", "s3#", "s3\\", "cret@"})
            EXPECT_LACKS(r.out + r.err, secret) << what;
    };

    auto r = run({"--db", db(), "ingest-single", "http://reader:s3cret" + at + "/story"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[ingest:url] source='127.0.0.1' url=" + site.url("/story") + " title='Page'\n");
    lacks_secrets(r, "ingest-single");
    r = run({"--db", db(), "ingest-pdf-url", "--url", "http://reader:s3cret" + at + "/report.pdf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[ingest:pdf] item_id=2 extracted_artifacts=0 url=" + site.url("/report.pdf") + "\n");
    lacks_secrets(r, "ingest-pdf-url");
    r = run({"--db", db(), "ingest", "--feeds", "list.yaml"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string c3 = "http://***" + at + "/c3";  // the user-info marked
    EXPECT_HAS(r.err, "[!] fetch failed: " + c3 + " -> invalid URL (" + c3 + ")\n");
    lacks_secrets(r, "ingest");

    for (const std::string& form :
         {"reader:s3cret" + at, "http://reader:s3/cret" + at, "http://reader:s3?cret" + at,
          "http://reader:s3#cret" + at, "http://reader:s3\\cret" + at}) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"ingest-single", form + "/story"},
              std::vector<std::string>{"ingest-pdf-url", "--url", form + "/report.pdf"}}) {
            std::vector<std::string> args{"--db", db()};
            args.insert(args.end(), command.begin(), command.end());
            r = run(args);
            EXPECT_EQ(r.exit_code, 1) << form << r.out;
            EXPECT_HAS(r.err, "127.0.0.1:" + std::to_string(site.port()) + "/");
            lacks_secrets(r, form);
        }
    }

    EXPECT_EQ(
        rows("SELECT item_url, source_url FROM items ORDER BY id"),
        (std::vector<std::string>{
            site.url("/story") + "|http://127.0.0.1/", site.url("/report.pdf") + "|http://127.0.0.1/",
            site.url("/c1") + "|" + site.url("/cred.xml"), site.url("/c2") + "|" + site.url("/cred.xml"),
            site.url("/c3") + "|" + site.url("/cred.xml")}));
    r = run({"--db", db(), "list", "--limit", "10"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, site.url("/story"));
    lacks_secrets(r, "list");
    EXPECT_EQ(site.count("/story"), 1u);
    EXPECT_EQ(site.count("/c1") + site.count("/c2"), 2u);
}

// A key in a URL's query, or a user name and password in its path (a
// redirector's), is never printed by the URL commands, the feed run or the
// webhook line; stored URLs keep their query, the items' identity.
TEST_F(IngestCli, SecretsInAUrlQueryOrPathAreNeverShown) {
    site.page("/story", article("A story behind an API key."));
    site.on("/report.pdf", Reply{200, testing::tiny_pdf("Report behind a token"), "application/pdf"});
    site.feed("/keyed.xml",
              rss(std::nullopt, {{site.url("/c1"), "One", std::nullopt, ""},
                                 {site.url("/gone") + "?api_key=GONEKEY", "Two", std::nullopt, ""}}));
    site.page("/c1", article("The story of a feed behind an access token."));
    const std::string closed = "http://127.0.0.1:" + std::to_string(port_nobody_listens_on());
    const char* secrets[] = {"PAGEKEY", "PDFTOKEN", "FEEDTOKEN", "GONEKEY",
                             "DOWNKEY", "PWSEVEN",  "HOOKTOKEN"};
    const auto lacks_secrets = [&](const testing::RunResult& r, const std::string& what) {
        for (const char* secret : secrets) EXPECT_LACKS(r.out + r.err, secret) << what;
    };

    auto r = run({"--db", db(), "ingest-single", site.url("/story") + "?api_key=PAGEKEY"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "[ingest:url] source='127.0.0.1' url=" + site.url("/story") + "?api_key=*** title='Page'\n");
    lacks_secrets(r, "ingest-single");

    r = run({"--db", db(), "ingest-pdf-url", "--url",
             site.url("/report.pdf") + "?X-Amz-Security-Token=PDFTOKEN"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, " url=" + site.url("/report.pdf") + "?X-Amz-Security-Token=***\n");
    lacks_secrets(r, "ingest-pdf-url");

    // An untitled feed is named by its URL; a page that is gone is counted by its.
    const std::string keyed = site.url("/keyed.xml") + "?access_token=FEEDTOKEN";
    r = run({"--db", db(), "ingest-single-feed", keyed});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, "[+] Ingested: " + site.url("/keyed.xml") + "?access_token=***\n");
    EXPECT_HAS(r.err,
               "[!] 1 of 2 article page(s) could not be fetched: " + site.url("/gone") + "?api_key=***: ");
    lacks_secrets(r, "ingest-single-feed");

    // The feed run: a feed that is down, by the program's prefix and count line.
    feeds({keyed, closed + "/down.xml?apikey=DOWNKEY"});
    r = run({"--db", db(), "ingest"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.err, "fetch_and_parse failed for " + closed + "/down.xml?apikey=***: ");
    EXPECT_HAS(r.err, "[!] 1 of 2 feed(s) could not be read: " + closed + "/down.xml?apikey=***: ");
    lacks_secrets(r, "ingest");

    // A password in a redirector's path, in the errors of the URL commands.
    const std::string redirector = closed + "/go/http://analyst:PWSEVEN@feeds.example.org/a";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ingest-single", redirector},
          std::vector<std::string>{"ingest-pdf-url", "--url", redirector},
          std::vector<std::string>{"ingest-single-feed", redirector}}) {
        std::vector<std::string> args{"--db", db()};
        args.insert(args.end(), command.begin(), command.end());
        r = run(args);
        EXPECT_EQ(r.exit_code, 1) << command[0];
        EXPECT_HAS(r.err, closed + "/go/http://***@feeds.example.org/a");
        lacks_secrets(r, command[0]);
    }

    // Stored as they were given, keys and all.
    EXPECT_EQ(
        rows(
            "SELECT item_url FROM items WHERE item_url LIKE '%story%' OR item_url LIKE '%report%' ORDER BY id"),
        (std::vector<std::string>{site.url("/story") + "?api_key=PAGEKEY",
                                  site.url("/report.pdf") + "?X-Amz-Security-Token=PDFTOKEN"}));
    EXPECT_EQ(rows("SELECT DISTINCT source_url FROM items WHERE item_url = '" + site.url("/c1") + "'"),
              std::vector<std::string>{keyed});

    // The webhook line.
    feeds({site.url("/keyed.xml")});
    site.hook(204);
    r = run({"--db", db(), "auto-export", "--webhook-url", site.url("/hook") + "?token=HOOKTOKEN"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, "[+] Webhook push ok -> " + site.url("") + "/\u2026\n");
    lacks_secrets(r, "auto-export");
}

// A secret in the other places a URL may hold one: a path parameter, a
// query parameter after ';', a short name, a value read again, a JSON Web
// Token, a URL quoted inside the query or the path with its user-info, a
// "name:value@". No command prints it, whether the host answers or not,
// and what names no secret is printed as it is; the stored URLs keep it.
TEST_F(IngestCli, SecretsInEveryParameterFormAreNeverShown) {
    struct Form {
        std::string tail, shown, redacted, secret;  // redacted: the tail as a library message shows it
    };                                              // secret: empty when there is none
    const std::vector<Form> forms = {
        {";jsessionid=PATHSID", ";jsessionid=***", ";jsessionid=***", "PATHSID"},
        {"?q=1;token=SEMITOKEN", "?q=1;token=***", "", "SEMITOKEN"},
        {"?pwd=SHORTPWD", "?pwd=***", "", "SHORTPWD"},
        {"?u=http%253A%252F%252Fuser%253ANESTEDPW%2540h.example", "?u=http%253A%252F%252F***%2540h.example",
         "", "NESTEDPW"},
        {"?jwt=JWTVALUE;sessid=SESSIDVALUE", "?jwt=***;sessid=***", "", "VALUE"},
        {"?x=token=REREAD", "?x=token=***", "", "REREAD"},
        {"?state=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJKV1RTVUIifQ.c2ln", "?state=***", "",
         "eyJzdWIiOiJKV1RTVUIifQ"},
        {"/go/http://user:PASLASH%2Fss@other.example/x", "/go/http://***@other.example/x",
         "/go/http://***@other.example/x", "PASLASH"},
        {"?u=http%3A%2F%2Fuser%3APADEEP%252Fss%40h.example%2Fx", "?u=http%3A%2F%2F***%40h.example%2Fx", "",
         "PADEEP"},
        {"?u=http://user:PWEQ=ss@other.example/x", "?u=http://***@other.example/x", "", "PWEQ"},
        {"/r//TOKENUSER@cdn.example/x", "/r//***@cdn.example/x", "/r//***@cdn.example/x", "TOKENUSER"},
        {"?proxy=me:PROXYPW@px", "?proxy=***@px", "", "PROXYPW"},
        {"/wiki/User:BOBNAME@home", "/wiki/***@home", "/wiki/***@home", "BOBNAME"},
        {"?to=mailto:bob@example.com;author=bob", "?to=mailto:bob@example.com;author=bob", "", ""},
    };
    const std::string live = site.url("");
    const std::string closed = "http://127.0.0.1:" + std::to_string(port_nobody_listens_on());
    write_file(work() / "none.yaml", "feeds: []\n");
    site.hook(204);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const Form& form = forms[i];
        SCOPED_TRACE(form.tail);
        // Each form has paths of its own: "/{i}/story" and so on, as the
        // site reads them (decoded).
        const std::string dir = "/" + std::to_string(i);
        const std::string tail_path = form.tail.substr(0, form.tail.find('?'));
        const auto serve = [&](const std::string& path, Reply reply) {
            site.on(percent_decode(dir + path + tail_path).value(), std::move(reply));
        };
        const auto runs = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"--db", db()});
            auto r = run(args);
            if (!form.secret.empty()) {
                EXPECT_LACKS(r.out + r.err, form.secret) << args[2];
            }
            return r;
        };
        serve("/story", Reply{200, article("A story behind a session in its path or query.")});
        serve("/report.pdf", Reply{200, testing::tiny_pdf("Report behind a session"), "application/pdf"});
        const std::string gone = closed + dir + "/gone";
        serve("/f.xml", Reply{200, rss(std::nullopt, {{gone + form.tail, "Gone", std::nullopt, ""}}),
                              "application/rss+xml"});
        serve("/taxii", Reply{200, "{\"title\": \"Fake\"}", "application/taxii+json;version=2.1"});

        const std::string story = dir + "/story";
        auto r = runs({"ingest-single", live + story + form.tail});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_HAS(r.out, " url=" + live + story + form.shown + " title='Page'\n");
        r = runs({"ingest-single", closed + story + form.tail});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_HAS(r.err, "(" + closed + story + form.redacted + ")");

        const std::string pdf = dir + "/report.pdf";
        r = runs({"ingest-pdf-url", "--url", live + pdf + form.tail});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_HAS(r.out, " url=" + live + pdf + form.shown + "\n");

        // An untitled feed is named by its URL; its one page is down.
        const std::string feed = live + dir + "/f.xml";
        r = runs({"ingest-single-feed", feed + form.tail});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_HAS(r.out, "[+] Ingested: " + feed + form.shown + "\n");
        EXPECT_HAS(r.err, "[!] fetch failed: " + gone + form.shown + " -> ");
        EXPECT_HAS(r.err, "[!] 1 of 1 article page(s) could not be fetched: ");

        // The feed run's error lines: a feed that is down, a page that is.
        const std::string down = closed + dir + "/down.xml";
        feeds({feed + form.tail, down + form.tail}, "run.yaml");
        r = runs({"ingest", "--feeds", "run.yaml"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_HAS(r.err, "fetch_and_parse failed for " + down + form.shown + ": ");
        EXPECT_HAS(r.err, "[!] fetch failed: " + gone + form.shown + " -> ");
        EXPECT_HAS(r.err, "[!] 1 of 2 feed(s) could not be read: ");

        // A server that answers its discovery URL alone.
        const std::string taxii = dir + "/taxii";
        r = runs({"taxii-ingest", "--server", live + taxii + form.tail, "--db-path", db()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_HAS(r.out, "[taxii] connected to " + live + taxii + form.shown + "\n");
        r = runs({"taxii-ingest", "--server", closed + taxii + form.tail, "--db-path", db()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_HAS(r.err, "(" + closed + taxii + form.redacted + ")");

        // The webhook lines show none of the secret (their form is the webhook's own).
        r = runs({"auto-export", "--feeds", "none.yaml", "--webhook-url", live + "/hook" + form.tail});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_HAS(r.out, "[+] Webhook push ok -> " + live + "/\u2026\n");
        r = runs({"auto-export", "--feeds", "none.yaml", "--webhook-url", closed + "/hook" + form.tail});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_HAS(r.err, "(" + closed + "/\u2026)");

        r = runs({"list", "--limit", "50"});
        EXPECT_HAS(r.out, live + story + form.shown);
        EXPECT_HAS(r.out, live + pdf + form.shown);

        // Stored as they were given.
        EXPECT_EQ(rows("SELECT count(*) FROM items WHERE item_url IN ('" + live + story + form.tail + "', '" +
                       live + pdf + form.tail + "', '" + gone + form.tail + "')"),
                  std::vector<std::string>{"3"});
    }
}

// A text that does not read as a URL (a path parameter where its port
// should be) is named by every command that takes or meets one with what
// stands for its host read as the rest of a URL is: its parameters' secrets
// and its user-info hidden.
TEST_F(IngestCli, UnreadableUrlsHideTheSecretsInTheirHost) {
    struct Form {
        std::string url, shown, listed, secret;  // listed: as stored, without its user-info
    };
    const std::vector<Form> forms = {
        {"http://127.0.0.1:1;jsessionid=HOSTSID/feed.xml", "http://127.0.0.1:1;jsessionid=***/feed.xml",
         "http://127.0.0.1:1;jsessionid=***/feed.xml", "HOSTSID"},
        {"http://reader:HOSTPW@127.0.0.1:1;sid=HOSTSID/feed.xml", "http://***@127.0.0.1:1;sid=***/feed.xml",
         "http://127.0.0.1:1;sid=***/feed.xml", "HOST"},
    };
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const Form& form = forms[i];
        SCOPED_TRACE(form.url);
        const std::string invalid = "invalid URL (" + form.shown + ")";
        const std::string links = "/links" + std::to_string(i) + ".xml";
        site.feed(links, rss("Links", {{form.url, "Unreadable", std::nullopt, ""}}));
        feeds({site.url(links), form.url}, "run.yaml");
        const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
            {{"ingest-single", form.url}, "Error: " + invalid + "\n"},
            {{"ingest-pdf-url", "--url", form.url}, "Error: " + invalid + "\n"},
            {{"ingest-single-feed", form.url}, "could not be read: " + invalid + "\n"},
            {{"taxii-ingest", "--server", form.url, "--db-path", db()}, "Error: " + invalid + "\n"},
            {{"ingest", "--feeds", "run.yaml"}, "fetch_and_parse failed for " + form.shown + ": " + invalid},
            {{"ingest", "--feeds", "run.yaml"}, "[!] fetch failed: " + form.shown + " -> " + invalid + "\n"},
            {{"list", "--limit", "50"}, form.listed},
        };
        for (const auto& [command, line] : commands) {
            std::vector<std::string> args{"--db", db()};
            args.insert(args.end(), command.begin(), command.end());
            const auto r = run(args);
            SCOPED_TRACE(command[0]);
            EXPECT_HAS(r.out + r.err, line);
            EXPECT_LACKS(r.out + r.err, form.secret);
        }
    }
}

// The forms a URL may be mistyped in, read or not, through the commands
// that take one: no message and no row holds its user name or password.
TEST_F(IngestCli, NoUrlFormShowsItsPassword) {
    site.page("/story", article("A story behind a password, fetched by whatever form reads."));
    site.feed("/f.xml", rss("Form Feed", {{site.url("/s1"), "One", std::nullopt, ""}}));
    site.page("/s1", article("The story of a feed named in a mistyped form."));
    const std::string host = "127.0.0.1:" + std::to_string(site.port());
    const std::vector<std::string> forms = {
        "//admin:Password0@" + host,        "///admin:Password0@" + host,
        "\\\\admin:Password0@" + host,      "/\\admin:Password0@" + host,
        "/admin:Password0@" + host,         "http//admin:Password0@" + host,
        "http/admin:Password0@" + host,     "http:/admin:Password0@" + host,
        "http:\\\\admin:Password0@" + host, "ht tp://admin:Password0@" + host,
        "http://admin:Pass/word0@bad host",
    };
    for (const std::string& form : forms) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"taxii-ingest", "--server", form + "/taxii2/", "--db-path", db()},
              std::vector<std::string>{"ingest-single-feed", form + "/f.xml"},
              std::vector<std::string>{"ingest-single", form + "/story"}}) {
            std::vector<std::string> args{"--db", db()};
            args.insert(args.end(), command.begin(), command.end());
            const auto r = run(args);
            SCOPED_TRACE(command[0] + " " + form);
            // A failure names the URL, less its user name and password.
            if (r.exit_code != 0) {
                EXPECT_TRUE(has(r.err, host) || has(r.err, "bad host")) << r.err;
            }
            for (const char* secret : {"admin", "Password0", "Pass/", "word0@"})
                EXPECT_LACKS(r.out + r.err, secret);
        }
    }
    for (const std::string& row : rows("SELECT item_url || source || source_url FROM items"))
        EXPECT_LACKS(row, "Password0");
}

TEST_F(IngestCli, SingleUrlReadsThePageMetadata) {
    site.page("/story",
              "<html><head><title>Plain title</title>"
              "<meta property=\"og:title\" content=\" OG Title \">"
              "<meta name=\"author\" content=\"Jane Doe\">"
              "<meta property=\"article:published_time\" content=\"2025-03-10T12:00:00+02:00\">"
              "</head><body><article><p>The article text of the single page, long enough to be kept as "
              "its own paragraph by the extractor.</p></article></body></html>");
    site.page(
        "/bare",
        "<html><body><p>Nothing here names the page at all, but it has words enough.</p></body></html>");
    site.on("/err", Reply{500, "down", "text/plain"});
    const std::string mixed = "http://LOCALHOST:" + std::to_string(site.port()) + "/story";

    auto r = run({"--db", db(), "ingest-single", mixed});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[ingest:url] source='localhost' url=" + mixed + " title='OG Title'\n");
    const auto seen = site.requests();
    const auto accept = seen.back().headers.find("Accept");
    ASSERT_NE(accept, seen.back().headers.end());
    EXPECT_HAS(accept->second, "text/html,application/xhtml+xml;q=0.9,*/*;q=0.");
    EXPECT_EQ(rows("SELECT source, source_url, item_url, title, author, published_at, confidence FROM items"),
              std::vector<std::string>{"localhost|http://localhost/|" + mixed +
                                       "|OG Title|Jane Doe|2025-03-10T10:00:00+00:00|<null>"});
    const std::string first_seen = rows("SELECT first_seen_at FROM items")[0];

    // Stored before, the item keeps its source, and the line says which.
    r = run({"--db", db(), "ingest-single", mixed, "My Label"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[ingest:url] source='localhost' url=" + mixed + " title='OG Title'\n");
    EXPECT_EQ(rows("SELECT count(*), source, first_seen_at FROM items"),
              std::vector<std::string>{"1|localhost|" + first_seen});

    r = run({"--db", db(), "ingest-single", site.url("/bare"), "Label"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[ingest:url] source='Label' url=" + site.url("/bare") + " title='<none>'\n");

    r = run({"--db", db(), "ingest-single", site.url("/err")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_HAS(r.err, "Error: HTTP status server error (500 Internal Server Error) for url (");
    EXPECT_TRUE(rows("SELECT id FROM items WHERE item_url = '" + site.url("/err") + "'").empty());
}

TEST_F(IngestCli, SingleFeedFollowsPermalinkGuids) {
    const std::string feed = site.url("/guids.xml");
    site.feed("/guids.xml",
              "<rss version=\"2.0\"><channel><title>Guids</title>"
              "<item><title>permalink only</title><guid>" +
                  site.url("/p1") +
                  "</guid></item>"
                  "<item><title>with a link</title><link>" +
                  site.url("/p2") + "</link></item></channel></rss>");
    site.page("/p1", article("The first story has no link element, only its permalink."));
    site.page("/p2", article("The second story comes after the permalink-only one."));

    const auto r = run({"--db", db(), "ingest-single-feed", feed});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, "[+] Ingested: Guids\n");
    EXPECT_EQ(
        rows("SELECT item_url, title FROM items ORDER BY id"),
        (std::vector<std::string>{site.url("/p1") + "|permalink only", site.url("/p2") + "|with a link"}));
}

// An entry linked only by an id that reads as a URL (a guid that is no
// permalink, rdf:about, an Atom id) is fetched by that id and stored under
// it; the ordinary entry after it is handled as well, by both commands.
TEST_F(IngestCli, IdOnlyEntriesAreStoredUnderTheLinkTheyWereFetchedBy) {
    const std::string id_url = site.url("/by-id");
    const std::string next = site.url("/next");
    struct Case {
        const char* name;
        std::string doc;
    };
    const Case cases[] = {
        {"guid",
         "<rss version=\"2.0\"><channel><title>Ids</title><item><title>by id</title>"
         "<guid isPermaLink=\"false\">" +
             id_url + "</guid></item><item><title>next</title><link>" + next +
             "</link></item></channel></rss>"},
        {"rdf:about",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
         "<channel><title>Ids</title></channel><item rdf:about=\"" +
             id_url +
             "\"><title>by id</title></item>"
             "<item><title>next</title><link>" +
             next + "</link></item></rdf:RDF>"},
        {"Atom id",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Ids</title><entry><id>" + id_url +
             "</id><title>by id</title></entry><entry><id>urn:2</id><title>next</title><link href=\"" + next +
             "\"/></entry></feed>"},
    };
    site.page("/by-id",
              article("The story that only its id points to, with a hash " + std::string(kSha256) + "."));
    site.page("/next", article("The ordinary story that comes after it in the feed."));
    const std::vector<std::string> both{id_url + "|by id", next + "|next"};
    for (const Case& c : cases) {
        site.feed("/ids.xml", c.doc);
        std::filesystem::remove(db());
        auto r = run({"--db", db(), "ingest-single-feed", site.url("/ids.xml")});
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_HAS(r.out, "[+] Ingested: Ids\n");
        EXPECT_EQ(rows("SELECT item_url, title FROM items ORDER BY id"), both) << c.name;

        std::filesystem::remove(db());
        feeds({site.url("/ids.xml")}, "list.yaml");
        r = run({"--db", db(), "ingest", "--feeds", "list.yaml"});
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(rows("SELECT item_url, title FROM items ORDER BY id"), both) << c.name;
        // Found by its link, the item was tagged and searched for IOCs.
        EXPECT_EQ(rows("SELECT count(*) FROM iocs JOIN items ON items.id = iocs.item_id WHERE item_url = '" +
                       id_url + "'"),
                  std::vector<std::string>{"1"})
            << c.name;
    }
}

// A vendor write-up keeps its YARA and Sigma rules in <pre><code> blocks;
// every command that stores the page stores both as artifacts, while the
// article text stays the page's prose.
TEST_F(IngestCli, RulesInCodeBlocksBecomeArtifacts) {
    site.page("/labs/shadowpad", read_file(testing::fixtures_dir() / "html" / "vendor_rules.html"));
    const std::string page = site.url("/labs/shadowpad");
    site.feed("/labs.xml", rss("Vendor Labs", {{page, "ShadowPad loaders", std::nullopt, ""}}));
    const std::vector<std::string> artifacts{"sigma|ShadowPad Side-Loading", "yara|ShadowPad_Loader"};
    auto check = [&](const char* what) {
        EXPECT_EQ(rows("SELECT kind, name FROM artifacts ORDER BY kind"), artifacts) << what;
        // The stored text is the article text, without the fenced blocks.
        EXPECT_EQ(rows("SELECT instr(content, 'incident responders') > 0, instr(content, '```') FROM items"),
                  std::vector<std::string>{"1|0"})
            << what;
    };

    auto r = run({"--db", db(), "ingest-single-feed", site.url("/labs.xml")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, "[ingest:url] extracted 2 detection artifacts for item_id=1\n");
    check("ingest-single-feed");

    std::filesystem::remove(db());
    feeds({site.url("/labs.xml")}, "list.yaml");
    r = run({"--db", db(), "ingest", "--feeds", "list.yaml"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, "[rules] item_id=1 added=2\n");
    check("ingest");

    std::filesystem::remove(db());
    r = run({"--db", db(), "ingest-single", page});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, "[ingest:url] extracted 2 detection artifacts for item_id=1\n");
    EXPECT_HAS(r.out, "title='Hunting \"ShadowPad\" loaders: YARA and Sigma'");
    check("ingest-single");
}

// Sigma rules several to a code block, or in fences of their own inside one,
// are stored one a row, each named by its title, and no row holds two.
TEST_F(IngestCli, SigmaRulesOfOneCodeBlockAreARowEach) {
    const auto rule = [](const std::string& title, const std::string& image) {
        return "title: " + title + "\nlogsource:\n    product: windows\ndetection:\n    selection:\n" +
               "        Image|endswith: '\\" + image + "'\n    condition: selection\nlevel: high";
    };
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"Office Spawns PowerShell", "powershell.exe"}, {"Office Spawns Mshta", "mshta.exe"},
        {"Office Spawns Rundll32", "rundll32.exe"},     {"Office Spawns Regsvr32", "regsvr32.exe"},
        {"Office Spawns Wscript", "wscript.exe"},       {"Office Spawns Cscript", "cscript.exe"},
    };
    std::vector<std::string> r, expected;
    for (const auto& [title, image] : rules) {
        r.push_back(rule(title, image));
        expected.push_back("sigma|" + title + "|" + r.back());
    }
    std::sort(expected.begin(), expected.end());
    std::string page = "<html><head><title>Six rules</title></head><body><article>";
    page += "<p>The loader runs from a macro; the rules below catch its launch.</p>";
    page += "<pre>" + r[0] + "\n---\n" + r[1] + "\n</pre>";
    page += "<pre><code>" + r[2] + "\n\n" + r[3] + "</code></pre>";
    page += "<pre>```yaml\n" + r[4] + "\n```\n```yaml\n" + r[5] + "\n```</pre>";
    site.page("/sigma", page + "</article></body></html>");
    const auto res = run({"--db", db(), "ingest-single", site.url("/sigma")});
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_HAS(res.out, "[ingest:url] extracted 6 detection artifacts for item_id=1\n");
    EXPECT_EQ(rows("SELECT kind, name, content FROM artifacts ORDER BY 1, 2"), expected);
}

// Pages that hold YARA rules as analysts and rule sets write them, beside
// prose that talks about rules and rules of other languages. Every command
// that stores a page hands the rule finder the same text, so each stores the
// same rows; yarac compiles every stored rule on its own, and every rule of
// a code block that compiles is stored. Stored again over the rows an
// older finder recorded as its own, a page leaves one row per rule; rows it
// did not record, as a build that kept no record left them, all stay.
TEST_F(IngestCli, EveryCommandStoresTheSameRulesOfAPage) {
    const std::string loader =
        "rule LoaderX // the marker\n{\n    strings:\n        $a = \"loader-x\"\n    condition:\n        $a\n}";
    const std::string pe_rule =
        "rule PE_Many_Sections\n{\n    condition:\n        pe.number_of_sections > 8 and math.entropy(0, filesize) > 7\n}";
    const std::string pe_block = "import \"pe\"\nimport \"math\"\n\n" + pe_rule;
    const std::string rule_set =
        "import \"pe\"\n\n"
        "/*\nrule Retired_Loader\n{\n    condition:\n        false\n}\n*/\n\n"
        "private rule IsPE\n{\n    condition:\n        uint16(0) == 0x5A4D and pe.number_of_sections > 0\n}\n\n"
        "rule MAL_Stealer_Config : stealer loader {\n"
        "    meta:\n        description = \"config blob with {guid} placeholders }\"\n"
        "    strings:\n"
        "        $cfg = /\\{[0-9a-f]{8}-[0-9a-f]{4}\\}/ nocase  // braces in a regex\n"
        "        $hex = { 4D 5A [2-4] ( 90 | 00 ) ?? 50 45\n                 90 00 /* the DOS stub } */\n        }\n"
        "    condition:\n        uint16(0) == 0x5A4D and any of them\n}\n\n"
        "// rule Old_Dummy { condition: true }\n"
        "rule Dummy : demo { condition: false }\n";
    const std::string yara_l =
        "rule suspicious_login {\n  meta:\n    author = \"soc\"\n  events:\n    $e.metadata.event_type = "
        "\"USER_LOGIN\"\n  match:\n    $user over 10m\n  condition:\n    $e\n}";
    const std::string firewall = "rule allow_web {\n  from: any\n  to: dmz\n  condition: port 443\n}";
    const std::string sigma =
        "title: Encoded PowerShell\nlogsource:\n  product: windows\ndetection:\n  selection:\n"
        "    CommandLine|contains: ' -enc '\n  condition: selection";
    struct Block {
        std::string code;
        bool compiles;  // as a whole, by yarac
    };
    struct Page {
        std::string path;
        std::vector<std::string> prose;  // paragraphs before the blocks (HTML)
        std::vector<Block> blocks;       // <pre><code> blocks
        std::vector<std::string> names;  // the rows expected, "kind|name"
    };
    const std::vector<Page> pages = {
        {"/rules/examples",
         {"rule Britannia<br>{<br>meta and strings of the song \u2026<br>condition of the singer: fine<br>}",
          "Rule below:", "The loader hides its configuration in the overlay of the file.",
          "Its operators rotate the marker every week."},
         {{loader, true}, {pe_block, true}},
         {"yara|LoaderX", "yara|PE_Many_Sections"}},
        {"/rules/sets",
         {"rule Bench_Layout : loader\n{\nstrings:\n  $a = \"bench\"\ncondition:\n  $a\n}"},
         {{rule_set, true}},
         {"yara|Bench_Layout", "yara|Dummy", "yara|IsPE", "yara|MAL_Stealer_Config"}},
        {"/rules/traps",
         {"Rule update: d41d8cd98f00b204e9800998ecf8427e", "Our rule Foo { condition: true } fired twice.",
          "rule Patch_Status<br>{<br>condition: the patch is applied<br>}"},
         {{yara_l, false}, {firewall, false}, {sigma, false}},
         {"sigma|Encoded PowerShell"}},
    };
    const auto escaped = [](const std::string& code) {
        std::string out;
        for (char c : code)
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        return out;
    };
    std::vector<Item> entries;
    for (const Page& p : pages) {
        std::string html = "<html><head><title>" + p.path + "</title></head><body><article>";
        for (int i = 0; i < 4; ++i)
            html +=
                "<p>Researchers described the campaign in detail, with its infrastructure, its lures and the "
                "tooling that the operators used against several targets this quarter.</p>";
        for (const std::string& para : p.prose) html += "<p>" + para + "</p>";
        for (const Block& b : p.blocks) {
            html += "<pre><code>" + escaped(b.code) + "</code></pre>";
            EXPECT_EQ(testing::yara_compile_errors(b.code).empty(), b.compiles) << p.path << ":\n" << b.code;
        }
        site.page(p.path, html + "</article></body></html>");
        entries.push_back({site.url(p.path), p.path, std::nullopt, ""});
    }
    site.feed("/rules.xml", rss("Rule pages", entries));
    feeds({site.url("/rules.xml")}, "list.yaml");

    const std::string all_rows =
        "SELECT it.item_url, a.kind, a.name, a.content FROM artifacts a JOIN items it ON it.id = a.item_id "
        "ORDER BY 1, 2, 4";
    const auto check_rows = [&](const char* what) {
        std::vector<std::string> expected, names;
        for (const Page& p : pages)
            for (const std::string& n : p.names) expected.push_back(site.url(p.path) + "|" + n);
        for (const std::string& row : rows("SELECT it.item_url, a.kind, a.name FROM artifacts a "
                                           "JOIN items it ON it.id = a.item_id ORDER BY 1, 2, 3"))
            names.push_back(row);
        EXPECT_EQ(names, expected) << what;
        for (const std::string& content : rows("SELECT content FROM artifacts WHERE kind = 'yara'"))
            EXPECT_EQ(testing::yara_compile_errors(content), "") << what << ":\n" << content;
        return rows(all_rows);
    };
    const auto run_ok = [&](std::vector<std::string> args) {
        const auto r = run(std::move(args));
        EXPECT_EQ(r.exit_code, 0) << r.err;
    };
    run_ok({"--db", db(), "ingest", "--feeds", "list.yaml"});
    const std::vector<std::string> fresh = check_rows("ingest");
    std::filesystem::copy_file(db(), dir / "fed.db");

    std::filesystem::remove(db());
    run_ok({"--db", db(), "ingest-single-feed", site.url("/rules.xml")});
    EXPECT_EQ(check_rows("ingest-single-feed"), fresh);

    std::filesystem::remove(db());
    for (const Page& p : pages) run_ok({"--db", db(), "ingest-single", site.url(p.path)});
    EXPECT_EQ(check_rows("ingest-single"), fresh);

    // A report of the same rules as a PDF: the same rules by name, each compiling.
    std::vector<std::string> lines = {"Detection content for the stealer."};
    for (const std::string& part : {rule_set, std::string("Rule update: the condition: section changed.")})
        for (std::string_view line : text::split_lines(part)) lines.emplace_back(line);
    site.on("/rules/report.pdf", Reply{200, testing::lines_pdf(lines), "application/pdf"});
    std::filesystem::remove(db());
    run_ok({"--db", db(), "ingest-pdf-url", "--url", site.url("/rules/report.pdf")});
    EXPECT_EQ(rows("SELECT kind, name FROM artifacts ORDER BY name"),
              (std::vector<std::string>{"yara|Dummy", "yara|IsPE", "yara|MAL_Stealer_Config"}));
    for (const std::string& content : rows("SELECT content FROM artifacts"))
        EXPECT_EQ(testing::yara_compile_errors(content), "") << "ingest-pdf-url:\n" << content;

    // Rows as an older finder left them, recorded as its own: a rule inside
    // the prose before it, a rule without its block's imports, a rule named
    // "yara_rule"; a prose "rule" (superseded by nothing) and a row added by
    // hand.
    const auto old_rows = [&] {
        std::filesystem::copy_file(dir / "fed.db", db(), std::filesystem::copy_options::overwrite_existing);
        store::Connection c = store::open_connection(db());
        const std::string examples =
            "(SELECT id FROM items WHERE item_url = '" + site.url("/rules/examples") + "')";
        EXPECT_EQ(
            c.execute("UPDATE artifacts SET content = ?1 WHERE name = 'LoaderX'",
                      {"Rule below:\n\nThe loader hides its configuration in the overlay of the file.\n\n" +
                       loader}),
            1);
        EXPECT_EQ(c.execute("UPDATE artifacts SET content = ?1 WHERE name = 'PE_Many_Sections'", {pe_rule}),
                  1);
        EXPECT_EQ(c.execute("UPDATE artifacts SET name = 'yara_rule' WHERE name = 'Dummy'"), 1);
        c.execute(
            "INSERT INTO artifacts(item_id, kind, name, content) VALUES (" + examples +
                ", 'yara', 'Britannia', ?1)",
            {std::string(
                "rule Britannia\n{\nmeta and strings of the song \u2026\ncondition of the singer: fine\n}")});
        c.execute("INSERT INTO artifacts(item_id, kind, name, content) VALUES (" + examples +
                      ", 'yara', 'yara', ?1)",
                  {"// kept by the analyst\n" + loader + "\n"});
    };
    std::vector<std::string> kept = fresh;
    kept.push_back(site.url("/rules/examples") +
                   "|yara|Britannia|rule Britannia\n{\nmeta and strings of the song "
                   "\u2026\ncondition of the singer: fine\n}");
    kept.push_back(site.url("/rules/examples") + "|yara|yara|// kept by the analyst\n" + loader + "\n");
    std::sort(kept.begin(), kept.end());
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    old_rows();
    run_ok({"--db", db(), "ingest", "--feeds", "list.yaml"});
    EXPECT_EQ(sorted(rows(all_rows)), kept) << "ingest over old rows";
    old_rows();
    run_ok({"--db", db(), "ingest-single-feed", site.url("/rules.xml")});
    EXPECT_EQ(sorted(rows(all_rows)), kept) << "ingest-single-feed over old rows";
    old_rows();
    for (const Page& p : pages) run_ok({"--db", db(), "ingest-single", site.url(p.path)});
    EXPECT_EQ(sorted(rows(all_rows)), kept) << "ingest-single over old rows";

    // The same rows in a database of a build that recorded none: every row
    // stays, and the two rules now stored otherwise get rows beside them.
    const auto unrecorded_rows = [&] {
        old_rows();
        store::Connection c = store::open_connection(db());
        c.exec("DROP TABLE extracted_artifacts");
        std::vector<std::string> expected = rows(all_rows);
        for (const std::string& row : fresh)
            if (row.find("|yara|LoaderX|") != std::string::npos ||
                row.find("|yara|PE_Many_Sections|") != std::string::npos)
                expected.push_back(row);
        return sorted(expected);
    };
    std::vector<std::string> beside = unrecorded_rows();
    EXPECT_EQ(beside.size(), fresh.size() + 4);
    run_ok({"--db", db(), "ingest", "--feeds", "list.yaml"});
    EXPECT_EQ(sorted(rows(all_rows)), beside) << "ingest over unrecorded rows";
    beside = unrecorded_rows();
    run_ok({"--db", db(), "ingest-single-feed", site.url("/rules.xml")});
    EXPECT_EQ(sorted(rows(all_rows)), beside) << "ingest-single-feed over unrecorded rows";
    beside = unrecorded_rows();
    for (const Page& p : pages) run_ok({"--db", db(), "ingest-single", site.url(p.path)});
    EXPECT_EQ(sorted(rows(all_rows)), beside) << "ingest-single over unrecorded rows";
}

// One YARA rule and one Sigma rule as blogs, editors and code hosts lay
// them out: every layout stores the rule as the <pre> holds it, line for
// line, neither adding a line (the line end in the source after a <br>, the
// white space between table rows) nor dropping one (an empty line of a file
// view), in every command. A page holds a heading and page text before the
// rule, but for a Sigma rule written as lines of page text, which the line
// scan reads up to 40 lines above its detection line.
TEST_F(IngestCli, ARuleStoresItsOwnLinesWhateverItsLayout) {
    using Lines = std::vector<std::string>;
    const Lines yara = {"rule MAL_Loader_Stage2",
                        "{",
                        "    meta:",
                        "        description = \"Second-stage loader dropped by the lure\"",
                        "        author = \"analyst\"",
                        "        date = \"2024-03-11\"",
                        "",
                        "    strings:",
                        "        $s1 = \"LdrStage2\" ascii wide",
                        "        $s2 = { 4D 5A 90 00 03 00 }",
                        "        $s3 = /cfg_[0-9a-f]{8}\\.dat/",
                        "        $s4 = \"ConfigDecrypt\" fullword",
                        "",
                        "    condition:",
                        "        uint16(0) == 0x5A4D and filesize < 2MB and 2 of ($s*)",
                        "}"};
    const Lines sigma = {"title: Encoded PowerShell Started by an Office Program",
                         "id: 3b6ab547-8ec2-4991-b9d2-2b06702a48d7",
                         "status: experimental",
                         "description: An Office program starts PowerShell with an encoded command.",
                         "author: analyst",
                         "date: 2024/03/11",
                         "tags:",
                         "    - attack.execution",
                         "    - attack.t1059.001",
                         "logsource:",
                         "    category: process_creation",
                         "    product: windows",
                         "detection:",
                         "    selection:",
                         "        ParentImage|endswith:",
                         "            - '\\winword.exe'",
                         "            - '\\excel.exe'",
                         "        Image|endswith: '\\powershell.exe'",
                         "        CommandLine|contains: ' -enc '",
                         "    condition: selection",
                         "level: high"};
    const auto escaped = [](const std::string& code) {
        std::string out;
        for (char c : code)
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        return out;
    };
    const auto joined = [](const Lines& lines, const std::string& between = "\n") {
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? between : "") + lines[i];
        return out;
    };
    // Each line through `fn`(line, its number from 1), concatenated.
    const auto each = [](const Lines& lines, const std::function<std::string(const std::string&, int)>& fn) {
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) out += fn(lines[i], static_cast<int>(i) + 1);
        return out;
    };
    const auto blanks = [](const std::string& line) {
        return std::min(line.find_first_not_of(' '), line.size());
    };
    // Indentation as editors write it in prose, with no-break spaces (every
    // other one a blank, when `alternating`).
    const auto nbsp = [&](const std::string& line, bool alternating = false) {
        std::string out;
        for (std::size_t i = 0; i < blanks(line); ++i) out += alternating && i % 2 ? " " : "&nbsp;";
        return out + escaped(line.substr(blanks(line)));
    };
    struct Layout {
        const char* name;
        std::function<std::string(const Lines&, const std::string& language)> html;
        bool page_text = false;  // the lines are page text, not a code block
    };
    const std::vector<Layout> layouts = {
        {"<pre>", [&](const Lines& l, auto&) { return "<pre>" + escaped(joined(l)) + "</pre>"; }},
        {"<pre><code>",
         [&](const Lines& l, auto& lang) {
             return "<pre><code class=\"language-" + lang + "\">" + escaped(joined(l)) + "</code></pre>";
         }},
        {"highlighter spans",
         [&](const Lines& l, auto&) {
             return "<pre class=\"highlight\"><code>" +
                    each(l,
                         [&](const std::string& s, int) {
                             const std::size_t word = std::min(s.find(' ', blanks(s)), s.size());
                             return "<span class=\"line\">" + s.substr(0, blanks(s)) + "<span class=\"k\">" +
                                    escaped(s.substr(blanks(s), word - blanks(s))) + "</span>" +
                                    escaped(s.substr(word)) + "</span>\n";
                         }) +
                    "</code></pre>";
         }},
        {"<code> per line joined by <br>",
         [&](const Lines& l, auto&) {
             return "<p>" +
                    each(l,
                         [&](const std::string& s, int n) {
                             return (n > 1 ? "<br>\n" : "") +
                                    (s.empty() ? "" : "<code>" + nbsp(s) + "</code>");
                         }) +
                    "</p>";
         }},
        {"<div><code> per line",
         [&](const Lines& l, auto&) {
             return each(l, [&](const std::string& s, int) {
                 return s.empty() ? std::string("<div><br></div>\n")
                                  : "<div><code>" + nbsp(s) + "</code></div>\n";
             });
         }},
        {"<p><code> per line",
         [&](const Lines& l, auto&) {
             return each(l, [&](const std::string& s, int) {
                 return s.empty() ? std::string("<p>&nbsp;</p>") : "<p><code>" + nbsp(s) + "</code></p>";
             });
         }},
        {"highlighter table with a gutter",
         [&](const Lines& l, auto&) {
             return "<table class=\"syntaxhighlighter\"><tbody><tr><td class=\"gutter\">" +
                    each(l, [](const std::string&,
                               int n) { return "<div class=\"line\">" + std::to_string(n) + "</div>"; }) +
                    "</td><td class=\"code\"><div class=\"container\">" +
                    each(l,
                         [&](const std::string& s, int) {
                             if (s.empty())
                                 return std::string(
                                     "<div class=\"line\"><code class=\"plain\">&nbsp;</code></div>");
                             return "<div class=\"line\">" +
                                    (blanks(s) ? "<code class=\"spaces\">" +
                                                     nbsp(std::string(blanks(s), ' ')) + "</code>"
                                               : std::string()) +
                                    "<code class=\"plain\">" + escaped(s.substr(blanks(s))) + "</code></div>";
                         }) +
                    "</div></td></tr></tbody></table>";
         }},
        {"a code host's file view",
         [&](const Lines& l, auto&) {
             return "<table class=\"highlight js-file-line-container\"><tbody>" +
                    each(l,
                         [&](const std::string& s, int n) {
                             const std::string id = std::to_string(n);
                             return "<tr><td id=\"L" + id +
                                    "\" class=\"blob-num js-line-number\" data-line-number=\"" + id +
                                    "\"></td><td id=\"LC" + id +
                                    "\" class=\"blob-code blob-code-inner js-file-line\">" + escaped(s) +
                                    "</td></tr>\n";
                         }) +
                    "</tbody></table>";
         }},
        {"number cells beside <code> cells",
         [&](const Lines& l, auto&) {
             return "<table>" + each(l, [&](const std::string& s, int n) {
                 return "<tr><td class=\"num\">" + std::to_string(n) + "</td><td><code>" + escaped(s) +
                        "</code></td></tr>";
             }) + "</table>";
         }},
        {"a file view with indented markup",
         [&](const Lines& l, auto&) {
             return "<table class=\"highlight\">\n  <tbody>\n" +
                    each(l,
                         [&](const std::string& s, int n) {
                             const std::string id = std::to_string(n);
                             return "    <tr>\n      <td class=\"blob-num\" data-line-number=\"" + id +
                                    "\"></td>\n      <td class=\"blob-code blob-code-inner\">" +
                                    (s.empty() ? "\n" : escaped(s)) + "</td>\n    </tr>\n";
                         }) +
                    "  </tbody>\n</table>\n";
         }},
        {"<p> with <br> and a line end",
         [&](const Lines& l, auto&) {
             return "<p>" + each(l, [&](const std::string& s, int) { return nbsp(s, true) + "<br>\n"; }) +
                    "</p>";
         }},
        {"<p> with <br/> alone",
         [&](const Lines& l, auto&) {
             return "<p>" +
                    each(l, [&](const std::string& s,
                                int n) { return (n > 1 ? "<br/>" : "") + nbsp(s, true); }) +
                    "</p>";
         }},
        {"<div> per line, line ends between",
         [&](const Lines& l, auto&) {
             return each(l, [&](const std::string& s, int) {
                 return "<div>" + (s.empty() ? "<br>" : nbsp(s)) + "</div>\n";
             });
         },
         true},
        {"<p> per line, line ends between",
         [&](const Lines& l, auto&) {
             return each(l, [&](const std::string& s, int) {
                 return "<p>" + (s.empty() ? "&nbsp;" : nbsp(s)) + "</p>\n";
             });
         },
         true},
        {"<li> per line",
         [&](const Lines& l, auto&) {
             return "<ol>" +
                    each(l, [&](const std::string& s,
                                int) { return "<li>" + (s.empty() ? "<br>" : nbsp(s)) + "</li>"; }) +
                    "</ol>";
         },
         true},
        {"<li> per line, indented markup",
         [&](const Lines& l, auto&) {
             return "<ul>\n" +
                    each(l, [&](const std::string& s,
                                int) { return "  <li>" + (s.empty() ? "<br>" : nbsp(s)) + "</li>\n"; }) +
                    "</ul>\n";
         },
         true},
    };
    struct Rule {
        const char* kind;
        const char* name;
        const Lines& lines;
        const char* language;
    };
    const Rule rules[] = {{"yara", "MAL_Loader_Stage2", yara, "yara"},
                          {"sigma", "Encoded PowerShell Started by an Office Program", sigma, "yaml"}};
    std::vector<Item> entries;
    std::map<std::string, std::string> page_of;  // URL -> rule kind and layout
    for (const Rule& r : rules)
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            const std::string path = std::string("/layouts/") + r.kind + "/" + std::to_string(i);
            std::string body = layouts[i].html(r.lines, r.language);
            if (r.kind == std::string("yara") || !layouts[i].page_text)
                body = "<h1>Stage two</h1>\n<p>The rule below finds the loader that the lure drops, in memory "
                       "and on disk; the researchers tuned it on the samples of the March wave.</p>\n" +
                       body +
                       "\n<p>It matched twelve samples.</p>\n";
            site.page(path, "<html><head><title>Rule</title></head><body>\n" + body + "\n</body></html>\n");
            entries.push_back({site.url(path), path, std::nullopt, ""});
            page_of[site.url(path)] = std::string(r.kind) + " in " + layouts[i].name;
        }
    site.feed("/layouts.xml", rss("Layouts", entries));
    feeds({site.url("/layouts.xml")}, "list.yaml");
    const std::vector<std::vector<std::string>> commands = {{"ingest", "--feeds", "list.yaml"},
                                                            {"ingest-single-feed", site.url("/layouts.xml")}};
    for (std::size_t c = 0; c <= commands.size(); ++c) {
        const std::string command = c < commands.size() ? commands[c][0] : "ingest-single";
        std::filesystem::remove(db());
        if (c < commands.size()) {
            std::vector<std::string> args = {"--db", db()};
            args.insert(args.end(), commands[c].begin(), commands[c].end());
            const auto r = run(args);
            ASSERT_EQ(r.exit_code, 0) << command << ": " << r.err;
        } else {
            for (const Item& e : entries) {
                const auto r = run({"--db", db(), "ingest-single", e.link});
                ASSERT_EQ(r.exit_code, 0) << command << ": " << r.err;
            }
        }
        std::map<std::string, std::vector<std::string>> stored;
        for (const auto& [url, what] : page_of) stored[url];
        for (const std::string& row : rows("SELECT it.item_url, a.kind || '|' || a.name || '|' || a.content "
                                           "FROM artifacts a JOIN items it ON it.id = a.item_id"))
            stored[row.substr(0, row.find('|'))].push_back(row.substr(row.find('|') + 1));
        for (const auto& [url, what] : page_of) {
            const Rule& rule = what.starts_with("yara") ? rules[0] : rules[1];
            EXPECT_EQ(stored[url], std::vector<std::string>{std::string(rule.kind) + "|" + rule.name + "|" +
                                                            joined(rule.lines)})
                << command << ": " << what;
        }
    }
}

// A page served as plain text is the rule finder's text as it stands, not
// markup: text in <...> inside a rule stays. A rule after a long log of
// lines that look like Sigma keys is still found. (ingest-single-feed
// stores no page without article text, as a plain text page is.)
TEST_F(IngestCli, APlainTextPageIsReadAsText) {
    const std::string sigma =
        "title: Bash Reverse Shell Through Dev Tcp\nid: 83dcd9f6-9ca8-4af7-a16e-a1c7a6b51871\nstatus: test\n"
        "logsource:\n    product: linux\n    category: process_creation\ndetection:\n    selection:\n"
        "        CommandLine|contains:\n            - 'cat </dev/tcp/'\n            - 'exec 5<>/dev/tcp/'\n"
        "    condition: selection\nlevel: high";
    const std::string yara = "rule Tagged_Html\n{\n    strings:\n        $a = \"<script>eval(\"\n"
                             "    condition:\n        $a\n}";
    std::string log;
    for (int i = 0; log.size() < 64000; ++i)
        log += i % 30 == 0 ? "title: alert " + std::to_string(i) + "\n"
                           : "detection: host ws" + std::to_string(i) + " flagged\n";
    site.on("/rule.txt", Reply{200, sigma + "\n\n\nAnd for the page it serves:\n\n" + yara + "\n",
                               "text/plain; charset=utf-8"});
    site.on("/log.txt", Reply{200, log + std::string(45, '\n') + sigma + "\n", "text/plain"});
    site.feed("/plain.xml", rss("Plain", {{site.url("/rule.txt"), "rule", std::nullopt, ""},
                                          {site.url("/log.txt"), "log", std::nullopt, ""}}));
    feeds({site.url("/plain.xml")}, "list.yaml");
    const std::vector<std::string> expected = {
        site.url("/log.txt") + "|sigma|Bash Reverse Shell Through Dev Tcp|" + sigma,
        site.url("/rule.txt") + "|sigma|Bash Reverse Shell Through Dev Tcp|" + sigma,
        site.url("/rule.txt") + "|yara|Tagged_Html|" + yara,
    };
    const std::vector<std::vector<std::string>> commands = {
        {"ingest", "--feeds", "list.yaml"},
        {"ingest-single", site.url("/rule.txt")},
    };
    for (const auto& command : commands) {
        std::filesystem::remove(db());
        std::vector<std::string> args = {"--db", db()};
        args.insert(args.end(), command.begin(), command.end());
        auto r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (command[0] == "ingest-single") {
            r = run({"--db", db(), "ingest-single", site.url("/log.txt")});
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        EXPECT_EQ(rows("SELECT it.item_url, a.kind, a.name, a.content FROM artifacts a "
                       "JOIN items it ON it.id = a.item_id ORDER BY 1, 2"),
                  expected)
            << command[0];
    }
}

// Rows an analyst added to an item with add-artifact are never replaced when
// its page is stored again, whatever their names: after the rule's own, after
// the kind, "yara_rule", each holding the page's rule with a note. A row that
// rule extraction stored becomes the analyst's when add-artifact meets it;
// its other rows still give way to the rules that supersede them.
TEST_F(IngestCli, RowsAnAnalystAddedOutliveEveryStoringOfThePage) {
    const std::string loader =
        "rule LoaderX_Comments\n{\n    strings:\n        $a = \"loader-x\" // the marker\n    condition:\n"
        "        $a\n}";
    const std::string pe = "rule PE_Check\n{\n    condition:\n        pe.is_dll()\n}";
    const auto page = [&](const std::string& first_block, const std::string& second_block) {
        std::string html = "<html><head><title>LoaderX</title></head><body><article>";
        for (int i = 0; i < 4; ++i)
            html +=
                "<p>Researchers described the campaign in detail, with its infrastructure, its lures and the "
                "tooling that the operators used against several targets this quarter.</p>";
        return html + "<pre><code>" + first_block + "</code></pre><p>And for the dropper:</p><pre><code>" +
               second_block + "</code></pre></article></body></html>";
    };
    const std::string url = site.url("/loader");
    site.feed("/rules.xml", rss("Rule pages", {{url, "LoaderX", std::nullopt, ""}}));
    feeds({site.url("/rules.xml")}, "list.yaml");
    struct Added {
        std::string name;  // "" for none: the row is named after its kind
        std::string content;
    };
    const std::vector<Added> added = {
        {"LoaderX_Comments", "// seen in the March wave\n" + loader},
        {"LoaderX_Comments", loader + "\n// tuned for the packed samples"},
        {"yara_rule", "/* from the incident on host 12 */\n" + loader},
        {"", "// the analyst's copy\n" + loader},
        {"loader triage", "// keep for triage\n" + loader},
    };
    std::vector<std::string> analysts;
    for (const Added& a : added)
        analysts.push_back(url + "|yara|" + (a.name.empty() ? "yara" : a.name) + "|" + a.content);
    const std::string all_rows =
        "SELECT it.item_url, a.kind, a.name, a.content FROM artifacts a JOIN items it ON it.id = a.item_id";
    const std::string extracted_rows =
        "SELECT it.item_url, a.kind, a.name, a.content FROM extracted_artifacts e "
        "JOIN artifacts a ON a.id = e.artifact_id JOIN items it ON it.id = a.item_id";
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto with = [&](std::vector<std::string> v, const std::vector<std::string>& more) {
        v.insert(v.end(), more.begin(), more.end());
        return sorted(std::move(v));
    };
    const auto stored = [&](const std::string& sql) { return sorted(rows(sql)); };
    const std::string finder_loader = url + "|yara|LoaderX_Comments|" + loader;
    const std::string finder_pe = url + "|yara|PE_Check|" + pe;
    const std::string loader_math = "import \"math\"\n\n" + loader;
    const std::string pe_import = "import \"pe\"\n\n" + pe;

    const std::vector<std::vector<std::string>> commands = {{"ingest", "--feeds", "list.yaml"},
                                                            {"ingest-single-feed", site.url("/rules.xml")},
                                                            {"ingest-single", url}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        std::filesystem::remove(db());
        site.edit_page("/loader", page(loader, pe));
        const auto store_page = [&] {
            std::vector<std::string> args = {"--db", db()};
            args.insert(args.end(), command.begin(), command.end());
            const auto r = run(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
        };
        store_page();
        ASSERT_EQ(stored(all_rows), sorted({finder_loader, finder_pe}));
        for (const Added& a : added) {
            std::vector<std::string> args = {"--db",   db(),   "add-artifact", "--item-url", url,
                                             "--kind", "yara", "--content",    a.content};
            if (!a.name.empty()) args.insert(args.end(), {"--name", a.name});
            const auto r = run(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out,
                      "[+] Artifact added: kind=yara, name='" + (a.name.empty() ? "yara" : a.name) + "'\n");
        }
        // The same page again: every row stays as it was.
        store_page();
        EXPECT_EQ(stored(all_rows), with(analysts, {finder_loader, finder_pe}));
        EXPECT_EQ(stored(extracted_rows), sorted({finder_loader, finder_pe}));

        // The analyst adds the loader rule exactly as it is stored: that row is
        // the analyst's from now on.
        const auto same = run({"--db", db(), "add-artifact", "--item-url", url, "--kind", "yara", "--name",
                               "mine", "--content", loader});
        EXPECT_EQ(same.exit_code, 0) << same.err;
        EXPECT_EQ(same.out, "[+] Artifact already stored: kind=yara, name='LoaderX_Comments'\n");
        EXPECT_EQ(stored(extracted_rows), std::vector<std::string>{finder_pe});

        // The page now imports modules above both rules: each is stored with
        // its import, which replaces rule extraction's PE_Check row and none
        // of the analyst's.
        site.edit_page("/loader", page(loader_math, pe_import));
        store_page();
        const std::vector<std::string> now = {url + "|yara|LoaderX_Comments|" + loader_math,
                                              url + "|yara|PE_Check|" + pe_import};
        EXPECT_EQ(stored(all_rows), with(analysts, {finder_loader, now[0], now[1]}));
        EXPECT_EQ(stored(extracted_rows), now);
    }
}

// Rules as blog editors write them: one code element per line (joined by
// <br>, in block elements of their own, in a highlighter's table with line
// numbers) or a <pre>, indented with no-break spaces however written. Every
// layout stores the rows that the same rules indented with blanks in a
// <pre> store: the rules as written, line for line, which yarac compiles;
// and every command stores the same rows.
TEST_F(IngestCli, RulesIndentedWithNoBreakSpacesStoreAsWrittenInEveryLayout) {
    const std::vector<std::string> loader = {
        "import \"pe\"",
        "",
        "rule Loader_Config_Blob : loader",
        "{",
        "    meta:",
        "        description = \"config blob of the loader\"",
        "",
        "    strings:",
        "        $cfg = { 4D 5A 90 00",
        "                 03 00 00 00 }",
        "        $s1 = \"cfg=%s;id=%d\" ascii wide",
        "",
        "    condition:",
        "        uint16(0) == 0x5A4D and pe.number_of_sections > 2 and all of them",
        "}"};
    const std::vector<std::string> dropper = {
        "rule Dropper_Mutex", "{",      "\tstrings:", "\t\t$m = \"Global\\\\DropperMutex_42\"",
        "\tcondition:",       "\t\t$m", "}"};
    const std::vector<std::string> sigma = {"title: Encoded PowerShell Loader",
                                            "status: experimental",
                                            "logsource:",
                                            "    product: windows",
                                            "    category: process_creation",
                                            "detection:",
                                            "    selection:",
                                            "        Image|endswith: '\\powershell.exe'",
                                            "        CommandLine|contains:",
                                            "            - ' -enc '",
                                            "            - ' -EncodedCommand '",
                                            "    condition: selection",
                                            "level: high"};
    const auto joined = [](const std::vector<std::string>& lines, const std::string& sep) {
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? sep : "") + lines[i];
        return out;
    };
    for (const auto* rule : {&loader, &dropper})
        EXPECT_EQ(testing::yara_compile_errors(joined(*rule, "\n")), "") << joined(*rule, "\n");

    const auto escaped = [](const std::string& code) {
        std::string out;
        for (char c : code)
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        return out;
    };
    // A line as its indentation (blanks) and the rest, escaped.
    struct Line {
        std::size_t indent;
        std::string rest;
        bool blank() const { return indent == 0 && rest.empty(); }
    };
    const auto split = [&](const std::string& line) {
        const std::size_t n = line.find_first_not_of(' ');
        return n == std::string::npos ? Line{0, ""} : Line{n, escaped(line.substr(n))};
    };
    const auto times = [](std::size_t n, const std::string& unit) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += unit;
        return out;
    };
    // "&nbsp; &nbsp; ...", as editors keep a run of blanks.
    const auto alternating = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += i % 2 == 0 ? "&nbsp;" : " ";
        return out;
    };
    using Layout = std::function<std::string(const std::vector<std::string>&)>;
    // A block of the lines, each written by `line` between `before` and `after`.
    const auto per_line = [&](const std::string& before, const std::string& after,
                              const std::function<std::string(const Line&)>& line) -> Layout {
        return [=](const std::vector<std::string>& lines) {
            std::string out = before;
            for (const std::string& l : lines) out += line(split(l));
            return out + after;
        };
    };
    const auto highlighter_table = [&](const std::vector<std::string>& lines) {
        std::string gutter, code;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line l = split(lines[i]);
            const std::string number = std::to_string(i + 1);
            gutter += "<div class=\"line number" + number + "\">" + number + "</div>";
            code += "<div class=\"line number" + number + "\">";
            if (l.indent > 0) code += "<code class=\"spaces\">" + times(l.indent, "&nbsp;") + "</code>";
            if (!l.rest.empty()) code += "<code class=\"plain\">" + l.rest + "</code>";
            if (l.blank()) code += "<code class=\"spaces\">&nbsp;</code>";
            code += "</div>";
        }
        return "<div class=\"syntaxhighlighter\"><table><tbody><tr><td class=\"gutter\">" + gutter +
               "</td><td class=\"code\"><div class=\"container\">" + code +
               "</div></td></tr></tbody></table></div>";
    };
    const std::vector<std::pair<std::string, Layout>> layouts = {
        {"pre-blanks", per_line("<pre><code>", "</code></pre>",
                                [&](const Line& l) { return times(l.indent, " ") + l.rest + "\n"; })},
        {"pre-nbsp", per_line("<pre>", "</pre>",
                              [&](const Line& l) { return times(l.indent, "&nbsp;") + l.rest + "\n"; })},
        {"pre-br", per_line("<pre><span>", "</span></pre>",
                            [&](const Line& l) { return times(l.indent, "&#160;") + l.rest + "<br/>"; })},
        {"pre-span-lines", per_line("<pre><code>", "</code></pre>",
                                    [&](const Line& l) {
                                        return "<span class=\"line\">" + times(l.indent, "\u00a0") + l.rest +
                                               "</span>\n";
                                    })},
        {"code-br", per_line("<p>", "</p>",
                             [&](const Line& l) {
                                 return "<code>" + times(l.indent, "&nbsp;") + l.rest + "</code><br>\n";
                             })},
        {"code-br-alternating", per_line("<p>", "</p>",
                                         [&](const Line& l) {
                                             return "<code>" +
                                                    (l.blank() ? "&nbsp;" : alternating(l.indent) + l.rest) +
                                                    "</code><br />";
                                         })},
        {"div-code", per_line("", "",
                              [&](const Line& l) {
                                  if (l.blank()) return std::string("<div><br></div>\n");
                                  return "<div><code>" + times(l.indent, "&nbsp;") + l.rest +
                                         "</code></div>\n";
                              })},
        {"p-code-indented-before", per_line("", "",
                                            [&](const Line& l) {
                                                if (l.blank()) return std::string("<p>&nbsp;</p>");
                                                return "<p>" + times(l.indent, "\u00a0") + "<code>" + l.rest +
                                                       "</code></p>";
                                            })},
        {"highlighter-table", highlighter_table},
    };

    std::vector<Item> entries;
    for (const auto& [name, layout] : layouts) {
        std::string html = "<html><head><title>" + name + "</title></head><body><article>";
        for (int i = 0; i < 4; ++i)
            html +=
                "<p>Researchers described the campaign in detail, with its infrastructure, its lures and the "
                "tooling that the operators used against several targets this quarter.</p>";
        html += "<p>The loader's rule:</p>" + layout(loader) + "<p>Its dropper:</p>" + layout(dropper) +
                "<p>And a Sigma rule for its launch:</p>" + layout(sigma) + "</article></body></html>";
        site.page("/layouts/" + name, html);
        entries.push_back({site.url("/layouts/" + name), name, std::nullopt, ""});
    }
    site.feed("/layouts.xml", rss("Layouts", entries));
    feeds({site.url("/layouts.xml")}, "list.yaml");

    const std::vector<std::string> expected = {
        "sigma|Encoded PowerShell Loader|" + joined(sigma, "\n"),
        "yara|Dropper_Mutex|" + joined(dropper, "\n"),
        "yara|Loader_Config_Blob|" + joined(loader, "\n"),
    };
    const auto check = [&](const char* what) {
        for (const auto& [name, layout] : layouts)
            EXPECT_EQ(
                rows("SELECT a.kind, a.name, a.content FROM artifacts a JOIN items it ON it.id = a.item_id "
                     "WHERE it.item_url = '" +
                     site.url("/layouts/" + name) + "' ORDER BY 1, 2"),
                expected)
                << what << ", " << name;
    };
    const auto run_ok = [&](std::vector<std::string> args) {
        const auto r = run(std::move(args));
        EXPECT_EQ(r.exit_code, 0) << r.err;
    };
    run_ok({"--db", db(), "ingest", "--feeds", "list.yaml"});
    check("ingest");
    std::filesystem::remove(db());
    run_ok({"--db", db(), "ingest-single-feed", site.url("/layouts.xml")});
    check("ingest-single-feed");
    std::filesystem::remove(db());
    for (const Item& e : entries) run_ok({"--db", db(), "ingest-single", e.link});
    check("ingest-single");
}

// Pages in Latin-1 (named by the Content-Type) and windows-1252 (named by a
// <meta> element only) keep their accents and typographic quotes, through
// every command that fetches pages; so does a feed whose charset only the
// Content-Type gives.
TEST_F(IngestCli, PagesAndFeedsAreDecodedByTheirCharset) {
    const std::string latin1_lead =
        "R\xE9sum\xE9 of the na\xEFve caf\xE9 intrusion, with \xABguillemets\xBB.";
    const std::string cp1252_lead = "The vendor\x92s note said \x93patch now\x94 \x96 and they did\x85";
    const std::string latin1_page = article(latin1_lead);
    std::string cp1252_page = article(cp1252_lead);
    cp1252_page.insert(cp1252_page.find("<head>") + 6,
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                       "<meta property=\"og:title\" content=\"Caf\xE9 \x93news\x94\">");
    site.on("/latin1", Reply{200, latin1_page, "text/html; charset=ISO-8859-1"});
    site.on("/cp1252", Reply{200, cp1252_page, "text/html"});
    const std::string feed_xml =
        "<rss version=\"2.0\"><channel><title>Caf\xE9 Feed</title><item><title>L\xE9</title>"
        "<link>" +
        site.url("/latin1") + "</link></item><item><title>W</title><link>" + site.url("/cp1252") +
        "</link></item></channel></rss>";
    site.on("/enc.xml", Reply{200, feed_xml, "application/rss+xml; charset=iso-8859-1"});
    const std::string latin1_text =
        "R\u00e9sum\u00e9 of the na\u00efve caf\u00e9 intrusion, with \u00abguillemets\u00bb.";
    const std::string cp1252_text =
        "The vendor\u2019s note said \u201cpatch now\u201d \u2013 and they did\u2026";
    auto stored = [&](const std::string& path) {
        return rows("SELECT instr(content, '" + std::string(path == "/latin1" ? latin1_text : cp1252_text) +
                    "') > 0 FROM items WHERE item_url = '" + site.url(path) + "'");
    };
    const std::vector<std::string> yes{"1"};

    feeds({site.url("/enc.xml")}, "list.yaml");
    auto r = run({"--db", db(), "ingest", "--feeds", "list.yaml"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, "[ingest-all] Caf\u00e9 Feed\n");
    EXPECT_EQ(stored("/latin1"), yes);
    EXPECT_EQ(stored("/cp1252"), yes);
    EXPECT_EQ(rows("SELECT title FROM items ORDER BY id"), (std::vector<std::string>{"L\u00e9", "W"}));

    std::filesystem::remove(db());
    r = run({"--db", db(), "ingest-single-feed", site.url("/enc.xml")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(stored("/latin1"), yes);
    EXPECT_EQ(stored("/cp1252"), yes);

    std::filesystem::remove(db());
    for (const char* path : {"/latin1", "/cp1252"}) {
        r = run({"--db", db(), "ingest-single", site.url(path)});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(stored(path), yes) << path;
    }
    EXPECT_HAS(r.out, "title='Caf\u00e9 \u201cnews\u201d'");
    EXPECT_EQ(rows("SELECT count(*) FROM items WHERE instr(content, char(65533)) > 0"),
              std::vector<std::string>{"0"});
}

TEST_F(IngestCli, PdfReportsAreStoredUnderTheirFileName) {
    site.on("/reports/q3 summary.pdf",
            Reply{200, testing::tiny_pdf("Quarterly APT report"), "application/pdf"});
    site.on("/reports/", Reply{200, testing::tiny_pdf("Folder report"), "application/pdf"});
    site.on("/fake.pdf", Reply{200, "<html>not a pdf</html>", "application/pdf"});
    site.on("/scan.pdf", Reply{200, testing::tiny_pdf(""), "application/pdf"});

    const std::string url = site.url("/reports/q3%20summary.pdf");
    auto r = run({"--db", db(), "ingest-pdf-url", "--url", url});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[ingest:pdf] item_id=1 extracted_artifacts=0 url=" + url + "\n");
    EXPECT_LACKS(r.err, "no extractable text");
    const auto row = rows(
        "SELECT source, source_url, title, author, published_at, instr(content, "
        "'Quarterly APT report') > 0 FROM items");
    EXPECT_EQ(row, std::vector<std::string>{"127.0.0.1|http://127.0.0.1/|q3%20summary.pdf||<null>|1"});

    r = run({"--db", db(), "ingest-pdf-url", "--url", site.url("/reports/"), "--source", "Vendor"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(rows("SELECT source, title FROM items WHERE id = 2"), std::vector<std::string>{"Vendor|"});

    // A PDF without text (scanned pages): stored all the same, with a warning.
    r = run({"--db", db(), "ingest-pdf-url", "--url", site.url("/scan.pdf")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[ingest:pdf] item_id=3 extracted_artifacts=0 url=" + site.url("/scan.pdf") + "\n");
    EXPECT_HAS(r.err, "[!] the PDF had no extractable text: " + site.url("/scan.pdf") + "\n");

    r = run({"--db", db(), "ingest-pdf-url", "--url", site.url("/fake.pdf")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_HAS(r.err, "Error: pdf_extract failed\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    EXPECT_EQ(rows("SELECT count(*) FROM items"), std::vector<std::string>{"3"});

    // Without the reader beside the program: a clear error, nothing stored.
    std::filesystem::remove(dir / "bin" / "orvik-ti-pdf");
    r = run({"--db", db(), "ingest-pdf-url", "--url", url});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_HAS(r.err, "Error: pdf_extract failed\n");
    EXPECT_HAS(r.err,
               "the PDF reader " + (dir / "bin" / "orvik-ti-pdf").string() +
                   " could not be started (it is installed beside the program): No such file or directory");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    EXPECT_EQ(rows("SELECT count(*) FROM items"), std::vector<std::string>{"3"});
}

TEST_F(IngestCli, AutoExportWritesBothFilesAndPostsToTheWebhook) {
    site.feed("/ae.xml", rss("AE Feed", {{site.url("/ae1"), "Hash", std::nullopt, ""}}));
    site.page("/ae1", article(std::string("Indicator ") + kSha256 + " was seen."));
    feeds({site.url("/ae.xml")});
    const std::string hook = "http://user:secret@127.0.0.1:" + std::to_string(site.port()) + "/hook";

    site.hook(204);
    auto r = run({"--db", db(), "auto-export", "--webhook-url", hook, "--webhook-header",
                  " X-Token :  a:b:c ", "--webhook-header", "no colon here"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_HAS(r.out, "[+] Wrote ./articles_14d.csv\n[+] Wrote ./iocs_14d.csv\n");
    EXPECT_HAS(r.out,
               "[+] Webhook push ok -> http://***@127.0.0.1:" + std::to_string(site.port()) + "/\u2026\n");
    EXPECT_LACKS(r.out, "secret");
    EXPECT_HAS(read_file(work() / "articles_14d.csv"), "AE Feed");
    EXPECT_HAS(read_file(work() / "iocs_14d.csv"), kSha256);
    const auto reqs = site.requests();
    const auto& post = reqs.back();
    ASSERT_EQ(post.method, "POST");
    EXPECT_HAS(site.hook_request_body(), kSha256);
    EXPECT_EQ(post.headers.find("X-Token")->second, "a:b:c");
    EXPECT_EQ(post.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(post.headers.count("no colon here"), 0u);

    std::filesystem::remove(work() / "articles_14d.csv");
    std::filesystem::remove(work() / "iocs_14d.csv");
    // The answer's body follows its status; an empty one leaves no blank.
    for (const auto& [status, body, line] : std::vector<std::tuple<int, std::string, std::string>>{
             {500, "boom", "Error: webhook POST failed: 500 Internal Server Error boom\n"},
             {503, "", "Error: webhook POST failed: 503 Service Unavailable\n"}}) {
        site.hook(status, body);
        r = run({"--db", db(), "auto-export", "--days", "7", "--webhook-url", site.url("/hook")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_HAS(r.err, line);
        EXPECT_TRUE(std::filesystem::exists(work() / "articles_7d.csv"));
        EXPECT_TRUE(std::filesystem::exists(work() / "iocs_7d.csv"));
    }

    // A webhook URL or header that could never be sent ends the command
    // before any feed is fetched or any file written; a header value that
    // would start a new header is one.
    std::filesystem::remove(work() / "articles_14d.csv");
    std::filesystem::remove(work() / "iocs_14d.csv");
    const std::size_t fetched = site.count("/ae.xml");
    const std::size_t posts = site.count("/hook");
    for (const std::string& bad_header :
         {std::string("X-Evil: a\rInjected: yes"), std::string("Bad Name: x")}) {
        r = run({"--db", db(), "auto-export", "--webhook-url", site.url("/hook"), "--webhook-header",
                 bad_header});
        EXPECT_EQ(r.exit_code, 1) << bad_header;
        EXPECT_HAS(r.err, "Error: invalid webhook header ");
        EXPECT_EQ(r.out, "") << bad_header;
    }
    EXPECT_HAS(r.err, "Error: invalid webhook header name: 'Bad Name'");
    EXPECT_EQ(site.count("/hook"), posts);
    // Named as the other webhook lines name it: of a text that is no URL
    // with a host, only its scheme.
    for (const auto& [bad, shown] : std::vector<std::pair<std::string, std::string>>{
             {"not a url", "\u2026"},
             {"ftp://127.0.0.1/hook/FtpS3cret", "ftp://127.0.0.1/\u2026"},
             {"file:///tmp/hook", "file:\u2026"},
             {"//127.0.0.1/hook", "\u2026"},
             {"http://", "http:\u2026"},
             {"http://u:pw@bad host/hook", "http:\u2026"},
             {"http://127.0.0.1:1;jsessionid=S3ssion/hook", "http:\u2026"}}) {
        r = run({"--db", db(), "auto-export", "--webhook-url", bad});
        EXPECT_EQ(r.exit_code, 1) << bad;
        EXPECT_HAS(r.err, "Error: invalid webhook URL: " + shown +
                              " (an http or https URL with a host is needed)\n");
        EXPECT_EQ(r.out, "") << bad;
    }
    EXPECT_EQ(site.count("/ae.xml"), fetched);
    EXPECT_FALSE(std::filesystem::exists(work() / "articles_14d.csv"));
    EXPECT_FALSE(std::filesystem::exists(work() / "iocs_14d.csv"));
}

// For many services a webhook's URL is its credential: its path or its
// query. The lines of the push show only its origin, and mark what follows
// it, whether the push goes through, fails or is redirected.
TEST_F(IngestCli, WebhookLinesShowOnlyTheOriginOfItsUrl) {
    write_file(work() / "none.yaml", "feeds: []\n");
    const std::string host = "127.0.0.1:" + std::to_string(site.port());
    const std::string closed = "127.0.0.1:" + std::to_string(port_nobody_listens_on());
    struct Case {
        std::string userinfo, target;  // target: the request's path and query
        std::string shown;             // after "http://" and the host
        std::string secret;
    };
    const std::vector<Case> cases = {
        {"", "/services/T0AAAA/B0BBBB/XsEcReTaBcD", "/\u2026", "XsEcReT"},
        {"", "/api/webhooks/1122334455/H00kT0ken-x_y", "/\u2026", "H00kT0ken"},
        {"", "/?k=QueryS3cret", "/\u2026", "QueryS3cret"},
        {"", "/", "", ""},
        {"ops:UserS3cret@", "/hook", "/\u2026", "UserS3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto push = [&](const std::string& to) {
            const std::string url = "http://" + c.userinfo + to + c.target;
            auto r = run({"--db", db(), "auto-export", "--feeds", "none.yaml", "--webhook-url", url});
            if (!c.secret.empty()) {
                EXPECT_LACKS(r.out + r.err, c.secret);
            }
            return r;
        };
        const std::string shown_userinfo = c.userinfo.empty() ? "" : "***@";
        site.hook(204);
        auto r = push(host);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_HAS(r.out, "[+] Webhook push ok -> http://" + shown_userinfo + host + c.shown + "\n");
        // Sent to the URL as given.
        EXPECT_EQ(site.requests().back().target, c.target);

        r = push(closed);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_HAS(r.err, "Error: error sending request for url (http://" + shown_userinfo + closed +
                              c.shown + "): ");
    }

    // A redirect into the private network is refused: its target is shown
    // as the webhook is.
    site.hook(307, "", {{"Location", "http://10.1.2.3/hooks/RedirectS3cret"}});
    auto r = run({"--db", db(), "auto-export", "--feeds", "none.yaml", "--webhook-url",
                  "http://" + host + "/api/webhooks/11/H00kT0ken"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_HAS(r.err,
               "Error: error sending request for url (http://" + host +
                   "/\u2026): redirect to url (http://10.1.2.3/\u2026) refused: from a loopback address "
                   "into a private address\n");
    EXPECT_LACKS(r.err, "S3cret");
    EXPECT_LACKS(r.err, "H00kT0ken");
}

// Many servers' error pages quote the path they were asked for, which is
// the credential of many webhooks: the reply is shown without it, in
// whatever form the page writes it, and is otherwise as sent.
TEST_F(IngestCli, WebhookRepliesAreShownWithoutTheUrlsPath) {
    write_file(work() / "none.yaml", "feeds: []\n");
    site.hook_quoting(403, [](const std::string& target) {
        std::string json;
        for (const char c : target) json += c == '/' ? std::string("\\/") : std::string(1, c);
        return "<h1>Forbidden</h1><p>denied for " + target + " (the api refused it)</p>\n<pre>{\"path\":\"" +
               json + "\"}</pre> <a href=\"/login?next=" + percent_encode(target) + "\">log in</a>";
    });
    const auto r = run({"--db", db(), "auto-export", "--feeds", "none.yaml", "--webhook-url",
                        site.url("/api/hooks/S3CR3T-T0KEN-1234")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_HAS(
        r.err,
        "Error: webhook POST failed: 403 Forbidden <h1>Forbidden</h1><p>denied for \u2026 (the api "
        "refused it)</p>\\n<pre>{\"path\":\"\u2026\"}</pre> <a href=\"/login?next=\u2026\">log in</a>\n");
    EXPECT_LACKS(r.err, "S3CR3T");
}

// Text a peer sent keeps to the line that quotes it: a line feed in it is
// written "\n", so the peer cannot print a line that reads as the
// program's own ("[+] Pulled 999 objects" in a scheduled run's log).
TEST_F(IngestCli, PeerTextCannotPrintALineOfItsOwn) {
    const std::string forged = "[+] Pulled 999 objects";
    const std::string raw = "\n" + forged + "\tend";
    const std::string shown = "\\n" + forged + "\\tend";
    const std::string json = "\\n" + forged + "\\tend";  // the same, as a JSON string holds it
    write_file(work() / "none.yaml", "feeds: []\n");
    settings("x_api_base: \"" + site.url("") + "\"\n");
    write_file(work() / "twitter.yaml", "users: [bob]\nhashtags: [dfir]\nbearer: tok\n");
    site.page("/story", "<html><head><title>Report" + raw + "</title></head><body><p>x</p></body></html>");
    site.on("/feed.json", Reply{200,
                                R"({"version":"https://jsonfeed.org/version/1.1","title":"Feed)" + json +
                                    R"(","items":[]})",
                                "application/feed+json"});
    site.on("/taxii/", Reply{200, R"({"title":"t"})", "application/taxii+json;version=2.1"});
    site.on("/taxii/api/collections/",
            Reply{200, R"({"collections":[{"id":"ent)" + json + R"(","title":"Enterprise ATT&CK"}]})",
                  "application/taxii+json;version=2.1"});
    site.on("/2/users/by/username/bob", Reply{200, R"({"data":{"id":"2"}})", "application/json"});
    site.on("/2/users/2/tweets", Reply{401, "no access" + raw, "text/plain"});
    site.on("/2/tweets/search/recent",
            Reply{200, R"({"data":[{"id":"7)" + json + R"(","text":"a post"}]})", "application/json"});
    site.hook(500, "boom" + raw);
    struct Case {
        std::string what;
        std::vector<std::string> args;
        bool on_err;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"page title",
         {"ingest-single", site.url("/story")},
         false,
         "[ingest:url] source='127.0.0.1' url=" + site.url("/story") + " title='Report" + shown + "'\n"},
        {"collection id",
         {"taxii-ingest", "--server", site.url("/taxii/"), "--db-path", db()},
         false,
         "[taxii] using collection: ent" + shown + "\n"},
        {"webhook reply",
         {"auto-export", "--feeds", "none.yaml", "--webhook-url", site.url("/hook")},
         true,
         "Error: webhook POST failed: 500 Internal Server Error boom" + shown + "\n"},
        {"X error body",
         {"ingest-twitter-users"},
         true,
         "[twitter] bob: Twitter 401 Unauthorized – token/app lacks access. no access" + shown + "\n"},
        {"X post id",
         {"ingest-twitter"},
         true,
         "[!] Twitter twitter:#dfir: post skipped, its id is not all digits: \"7" + shown + "\"\n"},
        {"feed title",
         {"ingest-single-feed", site.url("/feed.json")},
         false,
         "[+] Ingested: Feed" + shown + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run(c.args);
        EXPECT_HAS(c.on_err ? r.err : r.out, c.line);
        EXPECT_LACKS(r.out + r.err, "\n" + forged);
    }
    // What the peer sent is stored as it was sent.
    EXPECT_EQ(rows("SELECT title FROM items WHERE item_url = '" + site.url("/story") + "'"),
              std::vector<std::string>{"Report" + raw});
}

}  // namespace
}  // namespace orvik
