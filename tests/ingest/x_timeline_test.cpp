// Timeline pieces: rate-limit waits, request parameters, and the task's
// waits and checkpoint under a fake clock.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/line_writer.h"
#include "config/site_settings.h"
#include "ingest/x_fake_api.h"
#include "ingest/x_search.h"
#include "ingest/x_timeline.h"
#include "store/db.h"

namespace orvik::ingest {
namespace {

using namespace std::chrono_literals;
using Params = std::vector<std::pair<std::string, std::string>>;

// Fixed instant the rate-limit cases are written against: a reset header of 1700000030 lies 30
// seconds after it.
const Timestamp kNow = Timestamp(std::chrono::seconds(1'700'000'000));

// The table covers both paths of x_rate_limit_wait. A parsable reset header gives reset minus now
// plus 2 seconds, so 30 ahead gives 32. The wait is at least 5 when the reset is now or past and
// at most 900, and the attempt is ignored. A numeral too long to fit still counts and caps at 900.
// Without a usable header the wait doubles per attempt from 2, so attempt 5 gives 32, and it stops
// at 64. A word, a leading space or a minus sign all fall back to this backoff.
TEST(XTimeline, RateLimitWaits) {
    struct Case {
        std::optional<std::string> header;
        unsigned attempt;
        std::int64_t wait;
        bool from_reset;
    };
    const Case cases[] = {
        {"1700000030", 1, 32, true},  // 30 s ahead, plus 2
        {"+1700000030", 3, 32, true},
        {"1699999000", 1, 5, true},    // in the past
        {"1700000000", 1, 5, true},    // now
        {"1700005000", 1, 900, true},  // capped
        {"99999999999999999999999", 1, 900, true},
        {std::nullopt, 1, 2, false},
        {std::nullopt, 5, 32, false},
        {std::nullopt, 6, 64, false},
        {std::nullopt, 9, 64, false},
        {"soon", 2, 4, false},
        {" 1700000030", 2, 4, false},
        {"-5", 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("<none>") + " attempt " + std::to_string(c.attempt));
        // Starts the flag at the opposite of the expected value, so a call that never writes it
        // fails.
        bool from_reset = !c.from_reset;
        EXPECT_EQ(x_rate_limit_wait(c.header, kNow, c.attempt, from_reset).count(), c.wait);
        EXPECT_EQ(from_reset, c.from_reset);
    }
}

// max_results is clamped into 5 to 100, so 3 and 0 give 5 and 200 gives 100. The first flag adds
// retweets and the second adds replies to one comma-joined exclude, which is left out when both
// are off. The parameters keep a fixed order.
TEST(XTimeline, RequestParameters) {
    const std::string f = "created_at,author_id,lang";
    EXPECT_EQ(x_timeline_params(3, true, true, std::nullopt),
              (Params{{"max_results", "5"}, {"tweet.fields", f}, {"exclude", "retweets,replies"}}));
    EXPECT_EQ(
        x_timeline_params(200, false, true, std::string("123")),
        (Params{{"max_results", "100"}, {"tweet.fields", f}, {"exclude", "replies"}, {"since_id", "123"}}));
    // A since_id of "12&x=1" is dropped, as is the empty one below; only "123" above reaches the
    // parameters.
    EXPECT_EQ(x_timeline_params(50, true, false, std::string("12&x=1")),
              (Params{{"max_results", "50"}, {"tweet.fields", f}, {"exclude", "retweets"}}));
    EXPECT_EQ(x_timeline_params(0, false, false, std::string("")),
              (Params{{"max_results", "5"}, {"tweet.fields", f}}));
}

// Points the site settings at the fake API and swaps in a fake clock, so waits are recorded
// instead of slept. Both line sinks are collected into out and err, and TearDown undoes all three.
class XTask : public ::testing::Test {
protected:
    void SetUp() override {
        SiteSettings s = default_site_settings();
        s.x_api_base = api.base();
        s.x_web_root = "https://x.example";
        set_site_settings(s);
        clock = std::make_shared<testing::FakeClock>(kNow);
        // Keeps the clock that was in place so TearDown can put it back for later tests.
        previous = set_process_clock(clock);
        set_line_sinks([this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; });
        client = std::make_shared<const HttpClient>(HttpClientOptions{"ua"});
        db = (dir / "ti.db").string();
    }
    void TearDown() override {
        // Clears the sinks first, since their lambdas capture this fixture and must not outlive
        // it.
        set_line_sinks({}, {});
        set_process_clock(previous);
        set_site_settings(default_site_settings());
    }
    // Every task test runs one user with a count of 5 and both exclusions on.
    void run_user(const std::string& user) { ingest_twitter_users(db, user, "tok", client, 5, true, true); }
    std::vector<std::int64_t> slept_seconds() const {
        std::vector<std::int64_t> out;
        for (auto d : clock->sleeps())
            out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
        return out;
    }

    testing::TempDir dir;
    testing::FakeXApi api;
    std::shared_ptr<testing::FakeClock> clock;
    std::shared_ptr<Clock> previous;
    SharedHttpClient client;
    std::string db, out, err;
};

// Three answers queued for one path are served in turn, so exactly two sleeps happen. The first
// 429 carries a reset 30 s ahead and gives a 32 s sleep. The second has no header and falls back
// to the attempt-2 backoff of 4 s. The third succeeds.
TEST_F(XTask, RateLimitResetAheadThenSuccess) {
    api.on("/2/users/by/username/u", {200, R"({"data":{"id":"7"}})"});
    api.on("/2/users/7/tweets", {429, "", {{"x-rate-limit-reset", "1700000030"}}});
    api.on("/2/users/7/tweets", {429, ""});
    api.on("/2/users/7/tweets", {200, R"({"data":[{"id":"1","text":"t"}],"meta":{"newest_id":"1"}})"});
    run_user("u");
    EXPECT_EQ(slept_seconds(), (std::vector<std::int64_t>{32, 4}));
    EXPECT_EQ(err, "[twitter] 429 — sleeping 32s\n[twitter] 429 — backoff 4s\n");
    EXPECT_EQ(out, "[+] Twitter @u: 1 tweets stored\n");
}

// A trigger refuses the post whose URL ends in /2. The task still prints its summary line, reports
// the one failure on err and leaves the checkpoint at "0".
TEST_F(XTask, CheckpointKeptWhenAPostFailsToStore) {
    {
        store::Connection c = store::open_connection(db);
        store::apply_schema(c);
        // Make every insert of this post fail.
        c.exec(
            "CREATE TRIGGER no_two BEFORE INSERT ON items WHEN NEW.item_url LIKE '%/2' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        // Seeding the user id means the task never looks the name up, which the final assertion
        // checks.
        save_twitter_user(c, "u", "7");
        save_twitter_checkpoint(c, "twitter:@u", "0");
    }
    api.on("/2/users/7/tweets",
           {200, R"({"data":[{"id":"1","text":"a"},{"id":"2","text":"b"}],"meta":{"newest_id":"2"}})"});
    run_user("u");
    EXPECT_EQ(out, "[+] Twitter @u: 2 tweets stored\n");
    EXPECT_NE(err.find("1 tweets could not be stored; checkpoint kept"), std::string::npos) << err;
    store::Connection c = store::open_connection(db);
    EXPECT_EQ(twitter_checkpoint(c, "twitter:@u"), "0");
    EXPECT_EQ(api.count("/2/users/by/username/u"), 0u);
}

// Users a and b resolve to the same id 7. The first run stores post 1 under a. b gets the same
// post, which is not stored again, yet b's checkpoint still moves to 1. The last answer has no
// data but a newest_id of 5, and a's checkpoint moves to it.
TEST_F(XTask, MissingDataStillMovesCheckpointAndSharedIdsSkipStoredPosts) {
    api.on("/2/users/by/username/a", {200, R"({"data":{"id":"7"}})"});
    api.on("/2/users/by/username/b", {200, R"({"data":{"id":"7"}})"});
    api.on("/2/users/7/tweets", {200, R"({"data":[{"id":"1","text":"x"}],"meta":{"newest_id":"1"}})"});
    api.on("/2/users/7/tweets", {200, R"({"data":[{"id":"1","text":"x"}],"meta":{"newest_id":"1"}})"});
    api.on("/2/users/7/tweets", {200, R"({"meta":{"newest_id":"5"}})"});
    run_user("a");
    run_user("b");
    run_user("a");
    store::Connection c = store::open_connection(db);
    EXPECT_EQ(twitter_checkpoint(c, "twitter:@a"), "5");
    EXPECT_EQ(twitter_checkpoint(c, "twitter:@b"), "1");
    std::vector<std::string> sources;
    c.query("SELECT source FROM items", {}, [&](const store::Row& r) { sources.push_back(r.text(0)); });
    EXPECT_EQ(sources, (std::vector<std::string>{"twitter:@a"}));
    EXPECT_EQ(
        out,
        "[+] Twitter @a: 1 tweets stored\n[+] Twitter @b: 1 tweets stored\n[+] Twitter @a: 0 tweets stored\n");
}

// A body that is not JSON and an id given as a number both end the run with a message on err and
// nothing stored.
TEST_F(XTask, BadJsonAndMissingId) {
    api.on("/2/users/by/username/j", {200, "{broken"});
    api.on("/2/users/by/username/k", {200, R"({"data":{"id":7}})"});
    run_user("j");
    run_user("k");
    EXPECT_EQ(err.rfind("[twitter] j json: ", 0), 0u) << err;
    EXPECT_NE(err.find("[twitter] k: no id in response\n"), std::string::npos) << err;
    EXPECT_EQ(out, "");
}

// The recent search asks only for what the service accepts (10 to 100) and
// takes an answer that matched nothing for what it is.
TEST_F(XTask, SearchClampsItsCountAndAnEmptyResultIsZeroPosts) {
    const std::string path = "/2/tweets/search/recent";
    // This one registered answer serves all six searches, as the six summary lines below show.
    api.on(path, {200, R"({"meta":{"result_count":0}})"});
    // asked is an 8-bit value, so 200 still fits; the sent column shows the clamp into 10 to 100.
    struct Case {
        std::uint8_t asked;
        const char* sent;
    } cases[] = {{5, "10"}, {0, "10"}, {10, "10"}, {50, "50"}, {100, "100"}, {200, "100"}};
    for (const auto& c : cases)
        ingest_twitter_search(client, "tok", db, "twitter:#dfir", "#dfir lang:en", c.asked);
    const auto reqs = api.requests();
    // ASSERT rather than EXPECT, because the loop below indexes both arrays by the request count.
    ASSERT_EQ(reqs.size(), std::size(cases));
    for (std::size_t i = 0; i < reqs.size(); ++i)
        EXPECT_EQ(testing::param(reqs[i], "max_results"), cases[i].sent) << int(cases[i].asked);
    std::string zero;
    for (std::size_t i = 0; i < std::size(cases); ++i) zero += "[+] Twitter twitter:#dfir: 0 tweets stored\n";
    EXPECT_EQ(out, zero);
    EXPECT_EQ(err, "");
}

// None of these five bodies counts as an empty result, so each prints "no data". That covers a
// non-zero count, a meta that is missing or empty, an errors object, and a count of "0" given as a
// string. Only the numeric 0 of the previous test is taken as zero posts.
TEST_F(XTask, SearchWithoutDataIsAFailureUnlessNothingMatched) {
    const std::string path = "/2/tweets/search/recent";
    for (const char* body :
         {R"({"meta":{"result_count":3}})", R"({"meta":{}})", "{}",
          R"({"errors":[{"title":"Invalid Request"}]})", R"({"meta":{"result_count":"0"}})"})
        api.on(path, {200, body});
    for (int i = 0; i < 5; ++i) ingest_twitter_search(client, "tok", db, "twitter:@v", "from:v lang:en", 20);
    std::string no_data;
    for (int i = 0; i < 5; ++i) no_data += "[!] Twitter twitter:@v: no data\n";
    EXPECT_EQ(err, no_data);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace orvik::ingest
