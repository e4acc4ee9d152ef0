#include "ingest/guarded_fetch.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "config/site_settings.h"
#include "support/support.h"

namespace orvik::ingest {
namespace {

using namespace std::chrono_literals;
using orvik::testing::FakeClock;
using orvik::testing::LoopbackServer;

TEST(RetryAfter, ParsesOnlyWholeSeconds) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {
        {"3", 3},
        {"+7", 7},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},  // does not fit 64 bits
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"-3", std::nullopt},
        {"1.5", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"3\x01", std::nullopt},
        {"\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.want) << "'" << c.value << "'";
}

TEST(RegistrableDomain, LastTwoLabels) {
    const std::pair<std::string, std::string> cases[] = {
        {"www.news.example.com", "example.com"},
        {"example.com", "example.com"},
        {"localhost", "localhost"},
        {"", ""},
        {"a.co.uk", "co.uk"},
        {"Mixed.Example.COM", "Example.COM"},  // no lower-casing
        {"xexample.com", "xexample.com"},
    };
    for (const auto& [host, want] : cases) EXPECT_EQ(registrable_domain(host), want) << host;
}

// Which links take the guarded path is a plain suffix test on the host.
TEST(GuardedHost, APlainSuffixTest) {
    SiteSettings s = default_site_settings();
    s.guarded_news_domain = "example.com";
    set_site_settings(s);
    struct Case {
        const char* host;
        bool guarded_path;
    };
    const Case cases[] = {
        {"example.com", true},   {"news.example.com", true}, {"xexample.com", true},
        {"example.com.", false}, {"example.org", false},     {"", false},
    };
    // "xexample.com" takes the guarded path, where its registrable domain
    // (RegistrableDomain above) gives it one plain request.
    for (const Case& c : cases) EXPECT_EQ(is_guarded_host(c.host), c.guarded_path) << c.host;

    s.guarded_news_domain.clear();
    set_site_settings(s);
    EXPECT_FALSE(is_guarded_host("example.com"));
    EXPECT_FALSE(is_guarded_host(""));
    set_site_settings(default_site_settings());
}

TEST(GuardedWait, DoublesUpToTheCap) {
    const std::vector<std::chrono::seconds> def = {5s, 10s, 20s, 40s, 60s};
    const std::vector<std::chrono::seconds> thirty = {30s, 60s, 60s, 60s, 60s};
    for (int a = 1; a <= 5; ++a) {
        EXPECT_EQ(guarded_wait(5, a), def[a - 1]) << a;
        EXPECT_EQ(guarded_wait(30, a), thirty[a - 1]) << a;
    }
    EXPECT_EQ(guarded_wait(18446744073709551615ull, 3), 60s);  // product overflows
    EXPECT_EQ(guarded_wait(0, 4), 0s);
}

TEST(StatusWithReason, UnknownCodes) {
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

// The guarded news domain is "localhost" here, so requests to
// http://localhost:<port>/ go through the slot, pauses and retries, while
// the same server under 127.0.0.1 is an ordinary host.
class GuardedFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        SiteSettings s = default_site_settings();
        s.guarded_news_domain = "localhost";
        set_site_settings(s);
        clock = std::make_shared<FakeClock>(Timestamp{} + 1000h);
        set_process_clock(clock);
        srv.server().Get("/seq", [this](const httplib::Request&, httplib::Response& r) {
            const std::size_t i = hits++;
            r.status = i < statuses.size() ? statuses[i] : 200;
            if (!retry_after.empty()) r.set_header("Retry-After", retry_after);
            r.set_content("page " + std::to_string(i), "text/html");
        });
        srv.server().Get("/slow", [this](const httplib::Request&, httplib::Response& r) {
            const int now = ++in_flight;
            int seen = max_in_flight.load();
            while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(80ms);
            --in_flight;
            r.set_content("slow", "text/html");
        });
        srv.server().Get("/held", [this](const httplib::Request&, httplib::Response& r) {
            // Headers and a first piece go out; the rest waits until another
            // guarded request has reached the server.
            r.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
                sink.write("first ", 6);
                std::unique_lock lock(mu);
                held_started = true;
                cv.notify_all();
                other_seen_in_time = cv.wait_for(lock, 5s, [this] { return other_arrived; });
                lock.unlock();
                sink.write("rest", 4);
                sink.done();
                return true;
            });
        });
        srv.server().Get("/other", [this](const httplib::Request&, httplib::Response& r) {
            {
                std::lock_guard lock(mu);
                other_arrived = true;
            }
            cv.notify_all();
            r.set_content("other", "text/html");
        });
        srv.start();
    }
    void TearDown() override {
        set_process_clock(nullptr);
        set_site_settings(default_site_settings());
    }
    std::string guarded(const std::string& path) const {
        return "http://localhost:" + std::to_string(srv.port()) + path;
    }
    std::vector<std::chrono::nanoseconds> sleeps() const { return clock->sleeps(); }

    LoopbackServer srv;
    std::shared_ptr<FakeClock> clock;
    HttpClient client;
    std::vector<int> statuses;
    std::string retry_after;
    std::atomic<std::size_t> hits{0};
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
    std::mutex mu;
    std::condition_variable cv;
    bool held_started = false;
    bool other_arrived = false;
    bool other_seen_in_time = false;
};

using Ns = std::vector<std::chrono::nanoseconds>;

TEST_F(GuardedFetchTest, ThrottledAnswersAreRetriedWithGrowingWaits) {
    struct Case {
        const char* name;
        std::vector<int> statuses;
        std::string retry_after;
        Ns want_sleeps;
        std::string want_error;  // empty: a response
        std::size_t want_hits;
    };
    const Case cases[] = {
        {"503 then 200", {503}, "", {10s, 5s}, "", 2},
        {"five 429 without Retry-After",
         {429, 429, 429, 429, 429},
         "",
         {10s, 5s, 10s, 20s, 40s, 60s},
         "HTTP 429 Too Many Requests for ",
         5},
        {"Retry-After 30",
         {429, 503, 429, 429, 429},
         "30",
         {10s, 30s, 60s, 60s, 60s, 60s},
         "HTTP 429 Too Many Requests for ",
         5},
        {"a date counts as absent", {429}, "Wed, 21 Oct 2015 07:28:00 GMT", {10s, 5s}, "", 2},
        {"404 ends at once", {404}, "", {10s}, "HTTP 404 Not Found for ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses = c.statuses;
        retry_after = c.retry_after;
        hits = 0;
        const std::size_t before = sleeps().size();
        const std::string url = guarded("/seq");
        if (c.want_error.empty()) {
            HttpResponse r = fetch_guarded(client, url);
            EXPECT_EQ(r.status, 200);
        } else {
            try {
                fetch_guarded(client, url);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), c.want_error + url);
            }
        }
        const auto all = sleeps();
        EXPECT_EQ(Ns(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.want_sleeps);
        EXPECT_EQ(hits.load(), c.want_hits);
    }
}

TEST_F(GuardedFetchTest, OtherHostsGetOnePlainRequest) {
    statuses = {429};
    const std::string url = srv.url("/seq");  // 127.0.0.1: not under "localhost"
    try {
        fetch_guarded(client, url);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "HTTP 429 Too Many Requests for " + url);
    }
    EXPECT_TRUE(sleeps().empty());
    EXPECT_EQ(hits.load(), 1u);

    EXPECT_THROW(fetch_guarded(client, "not a url"), Error);
}

TEST_F(GuardedFetchTest, OneRequestAtATimeEachWithItsPause) {
    std::thread a([&] { fetch_guarded(client, guarded("/slow")); });
    std::thread b([&] { fetch_guarded(client, guarded("/slow")); });
    a.join();
    b.join();
    EXPECT_EQ(max_in_flight.load(), 1);
    EXPECT_EQ(sleeps(), (Ns{10s, 10s}));
}

TEST_F(GuardedFetchTest, TheSlotIsGivenBackBeforeTheBodyIsRead) {
    std::string held_body;
    std::thread a([&] { held_body = fetch_guarded(client, guarded("/held")).body; });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [this] { return held_started; }));
    }
    // The first body is still coming: the second guarded request gets the slot anyway.
    EXPECT_EQ(fetch_guarded(client, guarded("/other")).body, "other");
    a.join();
    EXPECT_TRUE(other_seen_in_time);
    EXPECT_EQ(held_body, "first rest");
    EXPECT_EQ(sleeps(), (Ns{10s, 10s}));
}

TEST(HostSlots, OneSlotForTheGuardedDomainTwoElsewhere) {
    SiteSettings s = default_site_settings();
    s.guarded_news_domain = "guarded.test";
    set_site_settings(s);
    Semaphore& g1 = host_slots("guarded.test");
    Semaphore& g2 = host_slots("guarded.test");
    EXPECT_EQ(&g1, &g2);
    Semaphore::Permit p = g1.take();
    // A second permit would block: check with a thread that we can observe.
    std::atomic<bool> got{false};
    std::thread t([&] {
        Semaphore::Permit q = g1.take();
        got = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(got.load());
    p.reset();
    t.join();
    EXPECT_TRUE(got.load());

    Semaphore& other = host_slots("other.test");
    Semaphore::Permit x = other.take();
    Semaphore::Permit y = other.take();  // two permits: does not block
    set_site_settings(default_site_settings());
}

}  // namespace
}  // namespace orvik::ingest
