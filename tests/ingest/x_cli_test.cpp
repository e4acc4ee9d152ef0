// The two X commands through the built program against a fake X API.
#include <gtest/gtest.h>

#include <filesystem>

#include "ingest/x_fake_api.h"
#include "store/db.h"
#include "support/support.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::param;
using testing::write_file;
using testing::XReply;

// Written to work/attack_map.yaml in SetUp: one technique and one phrase.
constexpr const char* kAttackMap =
    "- technique_id: T1566\n  technique_name: Phishing\n  phrases:\n    - spearphishing\n";
// A 64-hex-digit value placed in a post; the search test expects it stored as that post's sha256
// indicator.
constexpr const char* kSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class XCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(work());
        std::filesystem::create_directories(dir / "bin");
        // The recording binary takes a log path as its first argument; run() supplies it and
        // sleeps() reads it back.
        program = testing::place_recording_cli_binary(dir / "bin");
        write_file(work() / "attack_map.yaml", kAttackMap);
        write_file(work() / "feeds.yaml", "feeds: []\n");
        write_file(dir / "settings.yaml",
                   "x_api_base: \"" + api.base() + "\"\nx_web_root: \"https://x.example\"\n");
    }
    std::filesystem::path work() const { return dir / "work"; }
    void twitter(const std::string& yaml) { write_file(work() / "twitter.yaml", yaml); }
    // Runs the program isolated in the temporary and work directories. std::map::merge skips keys
    // that are already present, so caller entries cannot replace keys set by isolated_run_options,
    // and ORVIK_TI_SETTINGS is always set to the test's file. The 60s timeout bounds runs that
    // back off and retry.
    testing::RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        testing::RunOptions o = testing::isolated_run_options(dir.path(), work());
        o.env.merge(env);
        o.env["ORVIK_TI_SETTINGS"] = (dir / "settings.yaml").string();
        o.timeout = 60s;
        args.insert(args.begin(), (dir / "sleeps.log").string());  // the waits of the run go there
        return testing::run_program(program.string(), args, o);
    }
    // Empty when no sleeps.log was written.
    std::string sleeps() const {
        return std::filesystem::exists(dir / "sleeps.log") ? testing::read_file(dir / "sleeps.log") : "";
    }
    // Opens the run's ti.db and renders each row as its columns joined by |, with <null> for NULL,
    // column type 1 read through integer() and printed in decimal, and every other type through
    // text().
    std::vector<std::string> rows(const std::string& sql) {
        store::Connection c = store::open_connection((work() / "ti.db").string());
        std::vector<std::string> out;
        c.query(sql, {}, [&](const store::Row& r) {
            std::string line;
            for (int i = 0; i < r.column_count(); ++i) {
                if (i) line += "|";
                line += r.is_null(i)            ? "<null>"
                        : r.column_type(i) == 1 ? std::to_string(r.integer(i))
                                                : r.text(i);
            }
            out.push_back(line);
        });
        return out;
    }

    testing::TempDir dir;
    std::filesystem::path program;
    // Listens from construction on, so SetUp can write api.base() into the settings.
    testing::FakeXApi api;
};

// With no bearer in the YAML, no --bearer and no TWITTER_BEARER, both commands exit 1 with the
// token message as the last stderr line and send nothing.
TEST_F(XCli, NoTokenFailsBeforeAnyRequest) {
    twitter("hashtags: [dfir]\nusers: [alice]\n");
    for (const char* cmd : {"ingest-twitter", "ingest-twitter-users"}) {
        const auto r = run({cmd});
        EXPECT_EQ(r.exit_code, 1) << cmd;
        const std::string last = "Error: Twitter Bearer token not provided\n";
        ASSERT_GE(r.err.size(), last.size()) << cmd;
        EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << cmd;
    }
    EXPECT_TRUE(api.requests().empty());
    // The file is read first: an unreadable one is reported even with --bearer.
    std::filesystem::remove(work() / "twitter.yaml");
    const auto r = run({"ingest-twitter", "--bearer", "t"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// One search job per hashtag and per account: the plain number 2024 is dropped, '#ransomware'
// gains a second #, and the account becomes a from: query. The file's lang and max_results win
// over the CLI flags, while --bearer wins over both the file and TWITTER_BEARER.
TEST_F(XCli, SearchJobsRequestsRowsAndPerJobFailures) {
    twitter(
        "hashtags: [threatintel, '#ransomware', 2024]\naccounts: [vendor]\nlang: de\nmax_results: 20\n"
        "bearer: file-token\n");
    const std::string post = std::string(R"({"data":[)") + R"({"id":"101","text":"First line\r\nhash )" +
                             kSha256 + R"(","created_at":"2024-05-01T10:00:00.000Z","author_id":"77"},)" +
                             R"({"id":"102","text":""},{"text":"no id"},{"id":"1/../x","text":"bad id"},)" +
                             R"({"id":"103","text":"plain"}]})";
    // Every job hits the same path; answers in job order cannot be told apart, so
    // the first job gets the posts and later ones the failures (concurrency 1).
    api.on("/2/tweets/search/recent", {200, post});
    // The replies are served in queue order; the third, not json, is the one left, so it answers
    // the @vendor job.
    api.on("/2/tweets/search/recent", {401, R"({"title":"Unauthorized"})"});
    api.on("/2/tweets/search/recent", {200, "not json"});
    const auto r = run({"ingest-twitter", "--concurrency", "1", "--lang", "en", "--max-results", "50",
                        "--bearer", "cli-token"},
                       {{"TWITTER_BEARER", "env-token"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Of the five posts, items gets rows only for 101 and 103; the others draw post skipped
    // warnings.
    EXPECT_EQ(r.out, "[+] Twitter twitter:#threatintel: 5 tweets stored\n");
    EXPECT_NE(r.err.find("[!] Twitter twitter:##ransomware: HTTP 401 Unauthorized\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[!] Twitter twitter:@vendor: no data\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[!] Twitter twitter:#threatintel: post skipped"), std::string::npos) << r.err;
    // The token must never appear in stderr.
    EXPECT_EQ(r.err.find("cli-token"), std::string::npos);
    // Two of the three searches could not be read: counted last, the run still succeeds.
    EXPECT_TRUE(
        r.err.ends_with("[!] 2 of 3 search(es) could not be read: twitter:##ransomware: HTTP 401 "
                        "Unauthorized\n"))
        << r.err;

    // Every request carries the file's lang and max_results and the CLI token; each query is the
    // hashtag or from:account with lang: appended.
    const auto reqs = api.requests();
    ASSERT_EQ(reqs.size(), 3u);
    const char* queries[] = {"#threatintel lang:de", "##ransomware lang:de", "from:vendor lang:de"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(param(reqs[i], "query"), queries[i]);
        EXPECT_EQ(param(reqs[i], "max_results"), "20");
        EXPECT_EQ(param(reqs[i], "tweet.fields"), "created_at,author_id,lang");
        EXPECT_EQ(testing::header(reqs[i], "Authorization"), "Bearer cli-token");
        EXPECT_EQ(testing::header(reqs[i], "User-Agent"), "OrvIK-TI/0.2 (TwitterIngest)");
    }
    // Post 101's title is its text up to the CRLF, its author the author_id and published_at the
    // created_at string as sent. Both rows get Medium confidence and NULL content, and 103 has no
    // author or date.
    EXPECT_EQ(
        rows("SELECT source, source_url, item_url, title, author, published_at, is_junk, country, "
             "confidence, content IS NULL FROM items ORDER BY id"),
        (std::vector<std::string>{
            "twitter:#threatintel|https://x.example|https://x.example/i/web/status/101|First line|77|"
            "2024-05-01T10:00:00.000Z|0||Medium|1",
            "twitter:#threatintel|https://x.example|https://x.example/i/web/status/103|plain|||0||Medium|1"}));
    // The hash in post 101's text is its only indicator.
    EXPECT_EQ(
        rows("SELECT i.item_url, c.type, c.value FROM iocs c JOIN items i ON i.id = c.item_id"),
        (std::vector<std::string>{std::string("https://x.example/i/web/status/101|sha256|") + kSha256}));
}

// The first run resolves alice's id and stores it in twitter_users; the second reuses it, so the
// username lookup happens once. The 3 from --max-results goes out as 5, and replies are excluded
// although only exclude_retweets is set. The first run sends no since_id; the second sends the 900
// saved from meta.newest_id, and its own newest_id 950 replaces it in twitter_checkpoints even
// though no post came back.
TEST_F(XCli, TimelineFirstAndSecondRun) {
    twitter("users: [alice]\nbearer: tok\nexclude_retweets: false\n");
    api.on("/2/users/by/username/alice", {200, R"({"data":{"id":"42","username":"alice"}})"});
    api.on("/2/users/42/tweets",
           {200, R"({"data":[{"id":"900","text":"hello","author_id":"42"}],"meta":{"newest_id":"900"}})"});
    api.on("/2/users/42/tweets", {200, R"({"meta":{"newest_id":"950","result_count":0}})"});

    auto r = run({"ingest-twitter-users", "--max-results", "3"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[+] Twitter @alice: 1 tweets stored\n");
    r = run({"ingest-twitter-users"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[+] Twitter @alice: 0 tweets stored\n");

    EXPECT_EQ(api.count("/2/users/by/username/alice"), 1u);
    const auto reqs = api.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(param(reqs[1], "max_results"), "5");
    EXPECT_EQ(param(reqs[1], "exclude"), "replies");
    EXPECT_EQ(param(reqs[1], "since_id"), "<none>");
    EXPECT_EQ(param(reqs[2], "since_id"), "900");
    EXPECT_EQ(testing::header(reqs[2], "User-Agent"), "OrvIK-TI/0.2 (TwitterUsers)");
    EXPECT_EQ(testing::header(reqs[2], "Authorization"), "Bearer tok");
    EXPECT_EQ(rows("SELECT username, user_id FROM twitter_users"), (std::vector<std::string>{"alice|42"}));
    EXPECT_EQ(rows("SELECT label, since_id FROM twitter_checkpoints"),
              (std::vector<std::string>{"twitter:@alice|950"}));
    EXPECT_EQ(rows("SELECT source, item_url FROM items"),
              (std::vector<std::string>{"twitter:@alice|https://x.example/i/web/status/900"}));
}

TEST_F(XCli, TimelineErrorsRateLimitsAndRetries) {
    // Five accounts, each failing in a different way, handled one at a time.
    twitter("users: [a b, bob, carol, dave, erin]\nbearer: tok\n");
    // "a b" is percent-encoded in the path; its id is not all digits.
    api.on("/2/users/by/username/a b", {200, R"({"data":{"id":"../1"}})"});
    api.on("/2/users/by/username/bob", {200, R"({"data":{"id":"2"}})"});
    api.on("/2/users/2/tweets", {401, "no access"});
    api.on("/2/users/by/username/carol", {200, R"({"data":{"id":"3"}})"});
    // According to the expected sleeps, every 429 here is followed by a fixed 5 second wait rather
    // than a wait until the reset time.
    api.on("/2/users/3/tweets", {429, "slow down", {{"x-rate-limit-reset", "1"}}});  // long past
    api.on("/2/users/by/username/dave", {500, "oops"});
    api.on("/2/users/by/username/erin", {200, R"({"data":{"id":"5"}})"});
    api.on("/2/users/5/tweets", {502, ""});

    const auto r = run({"ingest-twitter-users", "--concurrency", "1"});
    // No account could be read: the run fails with the count and the first cause.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The final error counts all five accounts and quotes the first failure, the non-digit id of a
    // b.
    EXPECT_TRUE(r.err.ends_with(
        "Error: 5 of 5 account(s) could not be read: twitter:@a b: user skipped, its id is not all digits: "
        "\"../1\"\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("[!] Twitter @a b: user skipped"), std::string::npos) << r.err;
    // A 401 on a timeline gets its own access message, with the body appended.
    EXPECT_NE(r.err.find("[twitter] bob: Twitter 401 Unauthorized – token/app lacks access. no access\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[twitter] 429 — sleeping 5s\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[twitter] carol: Twitter HTTP 429 Too Many Requests: slow down\n"),
              std::string::npos)
        << r.err;
    // A failed id lookup is reported with its status and body, and dave's timeline is never
    // requested.
    EXPECT_NE(r.err.find("[twitter] dave: resolve id failed 500 Internal Server Error oops\n"),
              std::string::npos)
        << r.err;
    // No body: no colon after the status.
    EXPECT_NE(r.err.find("[twitter] erin: Twitter HTTP 502 Bad Gateway\n"), std::string::npos) << r.err;
    EXPECT_EQ(api.count("/2/users/3/tweets"), 6u);  // five waited out, the sixth ends the task
    EXPECT_EQ(sleeps(), "5000\n5000\n5000\n5000\n5000\n");
    // Ids are stored once resolved, even when the timeline then fails: bob, carol and erin are
    // kept, a b and dave are not, and no checkpoint is written.
    EXPECT_EQ(rows("SELECT username, user_id FROM twitter_users ORDER BY username"),
              (std::vector<std::string>{"bob|2", "carol|3", "erin|5"}));
    EXPECT_TRUE(rows("SELECT * FROM twitter_checkpoints").empty());
}

// The stored id skips the lookup, and the API base points at a port with no listener, so every
// timeline request fails to connect. The waits double from 2s to 16s over four retries; then the
// account fails and the run exits 1.
TEST_F(XCli, ConnectionErrorsBackOffThenFail) {
    twitter("users: [eve]\nbearer: tok\n");
    int closed_port;
    {
        testing::LoopbackServer gone;
        gone.start();
        closed_port = gone.port();
    }
    // Creates the schema and stores eve's id before the run, so it goes straight to the timeline.
    store::Connection c = store::open_connection((work() / "ti.db").string());
    store::apply_schema(c);
    c.execute("INSERT INTO twitter_users(username, user_id) VALUES ('eve','5')");
    // Overwrites the settings from SetUp, pointing the API base at the dead port.
    write_file(dir / "settings.yaml",
               "x_api_base: \"http://127.0.0.1:" + std::to_string(closed_port) + "\"\n");
    const auto r = run({"ingest-twitter-users"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(sleeps(), "2000\n4000\n8000\n16000\n");
    EXPECT_NE(r.err.find("[twitter] error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" — retry 16s\n[twitter] eve: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nError: 1 of 1 account(s) could not be read: twitter:@eve: error sending request"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace orvik
