// The VirusTotal and URLhaus providers against fake APIs on 127.0.0.1 that
// record what they were sent.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "config/site_settings.h"
#include "enrich_fixture.h"
#include "ioc/urlhaus.h"
#include "ioc/virustotal.h"

namespace orvik::ioc {
namespace {

using testing::Captured;
using testing::EnvGuard;
using testing::LoopbackServer;

// One canned reply: a status, a body and a content type, with an optional wait before answering to
// provoke client time-outs.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    int delay_ms = 0;
};

// A fake API answering from a table keyed by the request target (GET) or by
// the value of the one form field (POST). Each handler records its request
// before it answers, so a lookup that returned has been recorded.
struct FakeApi {
    // The answers outlive the server, whose handlers read them.
    std::map<std::string, Answer> answers;
    LoopbackServer srv;
    // Stop serving before any member the handlers use goes away.
    ~FakeApi() { srv.stop(); }
    FakeApi() {
        // Shared by both handlers. It records the request under mu, then answers from the table; a
        // key with no entry gets 418, a status no test case expects.
        auto reply = [this](const httplib::Request& req, const std::string& key, httplib::Response& res) {
            {
                LoopbackServer::Recorded r;
                r.method = req.method;
                r.path = req.path;
                r.target = req.target;
                for (const auto& h : req.headers) r.headers.emplace(h.first, h.second);
                for (const auto& q : req.params) r.params.emplace(q.first, q.second);
                r.body = req.body;
                // The server may run handlers on several threads, so recorded is only touched
                // while mu is held.
                std::lock_guard<std::mutex> lock(mu);
                recorded.push_back(std::move(r));
            }
            auto it = answers.find(key);
            if (it == answers.end()) {
                res.status = 418;
                return;
            }
            // The wait comes after recording, so a client that gave up has still left its request
            // in recorded.
            if (it->second.delay_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(it->second.delay_ms));
            res.status = it->second.status;
            res.set_content(it->second.body, it->second.content_type.c_str());
        };
        // GET answers are keyed by the full target, path plus query, since VirusTotal lookups
        // carry the value in the path.
        srv.server().Get(".*", [reply](const httplib::Request& req, httplib::Response& res) {
            reply(req, req.target, res);
        });
        srv.server().Post(".*", [reply](const httplib::Request& req, httplib::Response& res) {
            // A POST carries one form field. The last parameter's value becomes the key, so
            // URLhaus answers are keyed by the looked-up value alone.
            std::string value;
            for (const auto& [k, v] : req.params) value = v;
            reply(req, value, res);
        });
        // Both handlers are registered before the server starts, so the first request already
        // finds them.
        srv.start();
    }
    // Returns a copy taken under the lock, so tests can read it while handlers may still be
    // running.
    std::vector<LoopbackServer::Recorded> requests() {
        std::lock_guard<std::mutex> lock(mu);
        return recorded;
    }

private:
    // mu and recorded are declared after srv, so they are destroyed before it; the explicit stop
    // in the destructor keeps a late handler away from them.
    std::mutex mu;
    std::vector<LoopbackServer::Recorded> recorded;
};

// An error as displayed, then its short cause (" [401 Unauthorized]") or
// the rate limit that made it a skip (" [rate limit]") when it has one.
std::string describe(const LookupOutcome& o) {
    if (const auto* e = std::get_if<LookupError>(&o)) {
        std::string out = "error " + e->display();
        if (!e->cause.empty()) out += " [" + e->cause + "]";
        if (e->rate_limited) out += " [rate limit]";
        return out;
    }
    // A result prints every field in a fixed order, with "-" for an empty optional, so one string
    // comparison covers the whole outcome.
    const auto& r = std::get<EnrichmentResult>(o);
    // Strings print as they are and numbers go through std::to_string; the if constexpr keeps
    // to_string from being instantiated for a string.
    auto opt = [](const auto& v) {
        if (!v) return std::string("-");
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>)
            return *v;
        else
            return std::to_string(*v);
    };
    // Tags stay "-" when absent and print as a bracketed, comma-joined list when present, so an
    // empty list would show as "[]".
    std::string tags = "-";
    if (r.urlhaus_tags) {
        tags = "[";
        for (std::size_t i = 0; i < r.urlhaus_tags->size(); ++i)
            tags += (i ? "," : "") + (*r.urlhaus_tags)[i];
        tags += "]";
    }
    return "score=" + opt(r.vt_score) + " hits=" + opt(r.vt_hits) + " first=" + opt(r.first_seen) +
           " uh_first=" + opt(r.urlhaus_first_seen) + " status=" + opt(r.urlhaus_status) +
           " count=" + opt(r.url_count) + " tags=" + tags + " ref=" + opt(r.urlhaus_reference);
}

// What describe gives for a result with no field set.
const std::string kEmpty = "score=- hits=- first=- uh_first=- status=- count=- tags=- ref=-";

// Wraps a stats object in the data.attributes.last_analysis_stats nesting that the answer is read
// from.
std::string vt_stats(const std::string& stats) {
    return R"({"data":{"attributes":{"last_analysis_stats":)" + stats + "}}}";
}

// The expected results fit hits = malicious + suspicious and score = five points per hit, capped
// at 100. For example, 3 + 1 gives hits=4 and score=20, and 30 gives 100. Harmless counts are not
// hits, and a fractional, string or null count adds nothing, as 2.5 + 1 giving hits=1 shows.
TEST(VirusTotal, AnswersBecomeScoresErrorsOrSkips) {
    FakeApi api;
    const std::string base = "http://127.0.0.1:" + std::to_string(api.srv.port());
    struct Case {
        std::string type, value;
        Answer answer;
        std::string outcome;
        // Text that must appear in stderr somewhere after the status line; an empty value means
        // only the status line is checked.
        std::string err;  // after the status line
    } cases[] = {
        {"ip",
         "1.2.3.4",
         {200, vt_stats(R"({"malicious":3,"suspicious":1,"harmless":60})")},
         "score=20 hits=4 first=- uh_first=- status=- count=- tags=- ref=-",
         "[vt] ip 1.2.3.4 -> vt_score=Some(20) vt_hits=Some(4)\n"},
        {"domain",
         "many.example",
         {200, vt_stats(R"({"malicious":30})")},
         "score=100 hits=30 first=- uh_first=- status=- count=- tags=- ref=-",
         ""},
        {"md5",
         "d41d8cd98f00b204e9800998ecf8427e",
         {200, vt_stats("{}")},
         "score=0 hits=0 first=- uh_first=- status=- count=- tags=- ref=-",
         ""},
        {"sha1",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         {200, R"({"error":{}})"},
         kEmpty,
         "[vt] sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709 -> vt_score=None vt_hits=None\n"},
        {"sha256",
         "aa",
         {200, vt_stats(R"({"malicious":2.5,"suspicious":1})")},
         "score=5 hits=1 first=- uh_first=- status=- count=- tags=- ref=-",
         ""},
        // Above the signed range counts 0; 2^32 + 3 keeps its low 32 bits.
        {"ip",
         "9.9.9.9",
         {200, vt_stats(R"({"malicious":9223372036854775808,"suspicious":4294967299})")},
         "score=15 hits=3 first=- uh_first=- status=- count=- tags=- ref=-",
         ""},
        {"ip",
         "8.8.8.8",
         {200, vt_stats(R"({"malicious":"7","suspicious":null})")},
         "score=0 hits=0 first=- uh_first=- status=- count=- tags=- ref=-",
         ""},
        {"ip", "7.7.7.7", {200, R"({"data":{"attributes":{"last_analysis_stats":[1,2]}}})"}, kEmpty, ""},
        {"ip", "6.6.6.6", {200, "{not json"}, "error json decode error: ", ""},
        {"ip", "5.5.5.5", {404, "{}"}, "error skipped", ""},
        {"ip", "4.4.4.4", {429, "{}"}, "error skipped [rate limit]", ""},
        {"ip",
         "3.3.3.3",
         {401, "{}"},
         "error http error: VT 401 Unauthorized " + base + "/api/v3/ip_addresses/3.3.3.3 [401 Unauthorized]",
         ""},
        {"ip",
         "2.2.2.2",
         {403, "{}"},
         "error http error: VT 403 Forbidden " + base + "/api/v3/ip_addresses/2.2.2.2 [403 Forbidden]",
         ""},
        {"ip",
         "1.1.1.1",
         {599, "{}"},
         "error http error: VT 599 <unknown status code> " + base +
             "/api/v3/ip_addresses/1.1.1.1 [599 <unknown status code>]",
         ""},
    };
    // Maps each type to the resource path a lookup requests, so each answer is stored under the
    // exact target the provider will GET.
    const std::map<std::string, std::string> resource = {{"ip", "/api/v3/ip_addresses/"},
                                                         {"domain", "/api/v3/domains/"},
                                                         {"md5", "/api/v3/files/"},
                                                         {"sha1", "/api/v3/files/"},
                                                         {"sha256", "/api/v3/files/"}};
    for (const auto& c : cases) api.answers[resource.at(c.type) + c.value] = c.answer;

    // The key is handed to the provider but must never appear in stderr or in the outcome.
    const VirusTotalProvider vt("vt-secret-key", base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.value);
        Captured captured;
        const std::string got = describe(vt.lookup(c.type, c.value));
        // A decode error's text comes from the JSON parser, so only its prefix is compared.
        if (c.outcome.rfind("error json decode error: ", 0) == 0)
            EXPECT_EQ(got.rfind(c.outcome, 0), 0u) << got;
        else
            EXPECT_EQ(got, c.outcome);
        // Each lookup first logs the HTTP status, code and reason, before any other line.
        const std::string status_line =
            "[vt] " + c.type + " " + c.value + " -> http_status=" + std::to_string(c.answer.status) + " ";
        EXPECT_EQ(captured.err.rfind(status_line, 0), 0u) << captured.err;
        if (!c.err.empty()) {
            EXPECT_NE(captured.err.find(c.err), std::string::npos) << captured.err;
        }
        EXPECT_EQ(captured.err.find("vt-secret-key"), std::string::npos);
        EXPECT_EQ(got.find("vt-secret-key"), std::string::npos);
    }
    const auto requests = api.requests();
    // One GET per case, so every case reached the server exactly once.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        // The key travels only in the x-apikey header, alongside a fixed User-Agent.
        EXPECT_EQ(r.headers.find("x-apikey")->second, "vt-secret-key");
        EXPECT_EQ(r.headers.find("User-Agent")->second, "OrvIK-TI/0.1");
    }
    // A base URL's user name and password are not shown, but marked.
    const VirusTotalProvider mirror("vt-secret-key", "http://mirror:m1rr0r@" + base.substr(7));
    Captured captured;
    EXPECT_EQ(describe(mirror.lookup("ip", "3.3.3.3")),
              "error http error: VT 401 Unauthorized http://***@" + base.substr(7) +
                  "/api/v3/ip_addresses/3.3.3.3 [401 Unauthorized]");
}

// A blank key, an unsupported or upper-case type, or a domain that is empty or only dots gives a
// skip without sending a request or writing a line.
TEST(VirusTotal, SendsNothingWithoutKeyForOtherTypesOrForPathTricks) {
    FakeApi api;
    const std::string base = api.srv.url("");
    Captured captured;
    for (const char* key : {"", "   "})
        EXPECT_EQ(describe(VirusTotalProvider(key, base).lookup("ip", "1.2.3.4")), "error skipped");
    const VirusTotalProvider vt("k", base);
    for (const char* type : {"url", "email", "cve", "IP"})
        EXPECT_EQ(describe(vt.lookup(type, "x")), "error skipped") << type;
    for (const char* value : {"", ".", ".."})
        EXPECT_EQ(describe(vt.lookup("domain", value)), "error skipped");
    EXPECT_EQ(api.requests().size(), 0u);
    EXPECT_EQ(captured.err, "");

    // A value is one path segment: "/", "?", "#" and "%" are encoded.
    EXPECT_EQ(vt.request_address("domain", "a/b?c#d%e f"), base + "/api/v3/domains/a%2Fb%3Fc%23d%25e%20f");
    EXPECT_EQ(vt.request_address("ip", "2001:db8::1"), base + "/api/v3/ip_addresses/2001:db8::1");
    api.answers["/api/v3/domains/a%2Fb%3Fc%23d%25e%20f"] = {200, vt_stats(R"({"malicious":1})")};
    // A real lookup uses that encoded target, and the fake records it still encoded.
    EXPECT_EQ(describe(vt.lookup("domain", "a/b?c#d%e f")),
              "score=5 hits=1 first=- uh_first=- status=- count=- tags=- ref=-");
    ASSERT_EQ(api.requests().size(), 1u);
    EXPECT_EQ(api.requests()[0].target, "/api/v3/domains/a%2Fb%3Fc%23d%25e%20f");
}

TEST(VirusTotal, TheHostIsASiteSetting) {
    FakeApi api;
    // Built with only a key, the provider reads its base URL from the site settings. These are
    // shared with later tests and are restored at the end.
    SiteSettings s = default_site_settings();
    s.virustotal_api_base = api.srv.url("");
    set_site_settings(s);
    // 2 suspicious give hits=2 and score=10.
    api.answers["/api/v3/ip_addresses/1.2.3.4"] = {200, vt_stats(R"({"suspicious":2})")};
    Captured captured;
    EXPECT_EQ(describe(VirusTotalProvider("k").lookup("ip", "1.2.3.4")),
              "score=10 hits=2 first=- uh_first=- status=- count=- tags=- ref=-");
    set_site_settings(default_site_settings());
}

TEST(Urlhaus, TypesChooseEndpointAndFormField) {
    FakeApi api;
    // The client is given as key, base URL and HTTP client, the same three fields that
    // urlhaus_client_from_env fills.
    const UrlhausProvider uh({"uh-secret", api.srv.url(""), make_urlhaus_http_client()});
    // Each case names the endpoint path expected and the name of the single form field that
    // carries the value.
    struct Case {
        std::string type, value, path, field;
    } cases[] = {
        {"ip", "1.2.3.4", "/v1/host/", "host"},
        {"domain", "evil.example", "/v1/host/", "host"},
        {"fqdn", "a.evil.example", "/v1/host/", "host"},
        {"hostname", "b.evil.example", "/v1/host/", "host"},
        {"url", "http://evil.example/a?b=c&d=e", "/v1/url/", "url"},
        {"md5", "d41d8cd98f00b204e9800998ecf8427e", "/v1/payload/", "md5_hash"},
        {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "/v1/payload/",
         "sha256_hash"},
    };
    Captured captured;
    for (const auto& c : cases) {
        // A no_results answer fills no field, so every supported type must give kEmpty.
        api.answers[c.value] = {200, R"({"query_status":"no_results"})"};
        EXPECT_EQ(describe(uh.lookup(c.type, c.value)), kEmpty);
    }
    // sha1, email and cve give kEmpty rather than a skip error, and send no request, as the
    // request count below proves.
    for (const char* type : {"sha1", "email", "cve"}) EXPECT_EQ(describe(uh.lookup(type, "x")), kEmpty);
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    // Recorded in the order the server finished them: match by value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto it = std::find_if(requests.begin(), requests.end(), [&](const LoopbackServer::Recorded& r) {
            return r.params.size() == 1 && r.params.begin()->second == c.value;
        });
        // On a miss, the message lists every recorded request's method, target and parameters.
        ASSERT_NE(it, requests.end()) << [&] {
            std::string seen;
            for (const auto& r : requests) {
                seen += r.method + " " + r.target + " {";
                for (auto& [k, v] : r.params) seen += k + "=" + v + ";";
                seen += "} ";
            }
            return seen;
        }();
        EXPECT_EQ(it->method, "POST");
        EXPECT_EQ(it->path, c.path);
        EXPECT_EQ(it->params.begin()->first, c.field);
        EXPECT_EQ(it->headers.find("Auth-Key")->second, "uh-secret");
    }
    // The first lookup's query status is the first line written to stderr.
    EXPECT_EQ(captured.err.rfind("[urlhaus] ip 1.2.3.4 -> query_status=no_results\n", 0), 0u) << captured.err;

    // Without a key nothing is sent; a base ending in "/" gives "//v1/".
    EXPECT_EQ(describe(UrlhausProvider({" ", api.srv.url(""), nullptr}).lookup("ip", "1.2.3.4")),
              "error skipped");
    EXPECT_EQ(api.requests().size(), std::size(cases));
    // The base is joined to "/v1/..." without trimming, so a trailing slash doubles it.
    UrlhausProvider({"k", api.srv.url("/"), nullptr}).lookup("ip", "1.2.3.4");
    const auto all = api.requests();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& r) { return r.target == "//v1/host/"; }));
}

TEST(Urlhaus, AnswersBecomeFieldsErrorsOrSkips) {
    FakeApi api;
    // The numbers in the base's path must not be mistaken for a status.
    const std::string base = api.srv.url("/p401/p403");
    const UrlhausProvider uh({"uh-secret", base, make_urlhaus_http_client()});
    // A URL answer gives uh_first from date_added and status from url_status. A host answer gives
    // uh_first from firstseen and count from url_count, a string "+7" included. A payload answer
    // sets status to "payload" and ignores its other fields. An array body is read by position,
    // and only a lower-case "ok" fills anything.
    struct Case {
        std::string type, value;
        Answer answer;
        std::string outcome;
    } cases[] = {
        {"url",
         "http://u.example/1",
         {200, R"({"query_status":"ok","url_status":"online","date_added":"2024-01-01 10:00:00 UTC",)"
               R"("host":"u.example","tags":["elf","mozi"],"urlhaus_reference":"https://ref/1"})"},
         "score=- hits=- first=- uh_first=2024-01-01 10:00:00 UTC status=online count=- tags=[elf,mozi] ref=https://ref/1"},
        {"domain",
         "h.example",
         {200,
          R"({"query_status":"ok","firstseen":"2023-05-05","url_count":"12","urlhaus_reference":"r","tags":null})"},
         "score=- hits=- first=- uh_first=2023-05-05 status=- count=12 tags=- ref=r"},
        {"domain",
         "tags-only.example",
         {200, R"({"query_status":"ok","tags":["x"]})"},
         "score=- hits=- first=- uh_first=- status=- count=- tags=[x] ref=-"},
        {"md5",
         "00112233445566778899aabbccddeeff",
         {200, R"({"query_status":"ok","firstseen":"2022-02-02","url_count":3,"signature":"Mozi",)"
               R"("virustotal":{"result":"1 / 60"},"urlhaus_download":"https://dl"})"},
         "score=- hits=- first=- uh_first=2022-02-02 status=payload count=3 tags=- ref=-"},
        {"domain",
         "array.example",
         {200, R"(["ok","2021-01-01","+7","ref",["t"]])"},
         "score=- hits=- first=- uh_first=2021-01-01 status=- count=7 tags=[t] ref=ref"},
        {"domain", "none.example", {200, R"({"query_status":"no_results"})"}, kEmpty},
        {"domain", "upper.example", {200, R"({"query_status":"OK","firstseen":"2020-01-01"})"}, kEmpty},
        {"ip",
         "1.0.0.1",
         {401, "{}"},
         "error bad http status: 401 Unauthorized (check URLHAUS_AUTH_KEY) [401 Unauthorized (check "
         "URLHAUS_AUTH_KEY)]"},
        {"ip", "1.0.0.2", {403, "{}"}, "error skipped"},
        {"ip",
         "1.0.0.3",
         {404, "{}"},
         "error bad http status: HTTP status client error (404 Not Found) for url (" + base +
             "/v1/host/) [404 Not Found]"},
        {"ip",
         "1.0.0.4",
         {500, "{}"},
         "error bad http status: HTTP status server error (500 Internal Server Error) for url (" + base +
             "/v1/host/) [500 Internal Server Error]"},
        {"ip", "1.0.0.5", {200, "  \n<html><body>blocked</body></html>", "text/html"}, "error skipped"},
        {"ip", "1.0.0.6", {200, "", "text/plain"}, "error skipped"},
        {"ip", "1.0.0.7", {200, "{\"query_status\":", "application/json"}, "error json decode error: "},
        {"ip",
         "1.0.0.8",
         {200, R"({"query_status":"ok","url_count":"n/a"})"},
         "error json decode error: invalid digit found in string"},
        {"ip",
         "1.0.0.9",
         {200, R"({"firstseen":"x"})"},
         "error json decode error: missing field `query_status`"},
    };
    // A 401 becomes an error naming the key variable, and 404 and 500 name the request URL. A 403,
    // or a 200 whose body is HTML or empty, is a skip; JSON that fails to parse or to fit the
    // fields is an error.
    for (const auto& c : cases) api.answers[c.value] = c.answer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Captured captured;
        const std::string got = describe(uh.lookup(c.type, c.value));
        if (c.outcome == "error json decode error: ")
            EXPECT_EQ(got.rfind(c.outcome, 0), 0u) << got;
        else
            EXPECT_EQ(got, c.outcome);
        // The query status is logged only for a 200 answer that produced a result, so that log
        // line separates parsed replies from errors and skips.
        const bool parsed = c.answer.status == 200 && got.rfind("error", 0) != 0;
        EXPECT_EQ(captured.err.find("query_status=") != std::string::npos, parsed) << captured.err;
        EXPECT_EQ(got.find("uh-secret"), std::string::npos);
    }
    // A base URL's user name and password are not shown, but marked.
    const UrlhausProvider mirror(
        {"uh-secret", "http://mirror:m1rr0r@" + base.substr(7), make_urlhaus_http_client()});
    // As with VirusTotal, credentials in the base URL show as "***@" in the error's URL.
    EXPECT_EQ(
        describe(mirror.lookup("ip", "1.0.0.4")),
        "error bad http status: HTTP status server error (500 Internal Server Error) for url (http://***@" +
            base.substr(7) + "/v1/host/) [500 Internal Server Error]");
}

TEST(Urlhaus, ASilentServiceRunsIntoTheTimeOut) {
    FakeApi api;
    // The fake waits 600 ms before answering, while this client gives up after 200 ms.
    api.answers["slow.example"] = {200, R"({"query_status":"ok"})", "application/json", 600};
    HttpClientOptions o;
    o.timeout = std::chrono::milliseconds(200);
    const UrlhausProvider uh({"k", api.srv.url(""), std::make_shared<const HttpClient>(o)});
    // The answer comes after the time-out: a lookup that waited for it
    // would have a reply, not the time-out's error.
    const std::string got = describe(uh.lookup("domain", "slow.example"));
    EXPECT_EQ(got.rfind("error http error: ", 0), 0u) << got;
    EXPECT_NE(got.find("timed out"), std::string::npos) << got;
    // The default client from make_urlhaus_http_client waits 30 seconds.
    EXPECT_EQ(make_urlhaus_http_client()->options().timeout, std::chrono::seconds(30));
}

TEST(Urlhaus, ReplyRecordsAndCounts) {
    // url_count accepts a non-negative integer, or a decimal string with an optional plus sign, up
    // to 18446744073709551615. Negative, fractional, boolean or list values, empty or minus-signed
    // strings, and one past that maximum all throw. A null leaves the count empty, and a bad count
    // fails even on no_results.
    struct Case {
        std::string endpoint, body, outcome;  // outcome "!" + message for an unreadable reply
    } cases[] = {
        {"host/", R"({"query_status":"ok","url_count":5})", "count=5"},
        {"host/", R"({"query_status":"ok","url_count":"+12"})", "count=12"},
        {"host/", R"({"query_status":"ok","url_count":"18446744073709551615"})",
         "count=18446744073709551615"},
        {"host/", R"({"query_status":"ok","url_count":null})", "count=-"},
        {"host/", R"({"query_status":"ok","url_count":""})", "!cannot parse integer from empty string"},
        {"host/", R"({"query_status":"ok","url_count":"-5"})", "!invalid digit found in string"},
        {"host/", R"({"query_status":"ok","url_count":"12a"})", "!invalid digit found in string"},
        {"host/", R"({"query_status":"ok","url_count":"18446744073709551616"})",
         "!number too large to fit in target type"},
        {"host/", R"({"query_status":"ok","url_count":-5})",
         "!data did not match any variant of untagged enum NumOrStr"},
        {"host/", R"({"query_status":"ok","url_count":2.5})",
         "!data did not match any variant of untagged enum NumOrStr"},
        {"host/", R"({"query_status":"ok","url_count":true})",
         "!data did not match any variant of untagged enum NumOrStr"},
        {"host/", R"({"query_status":"ok","url_count":[1]})",
         "!data did not match any variant of untagged enum NumOrStr"},
        {"host/", R"({"query_status":"no_results","url_count":"bad"})", "!invalid digit found in string"},
        {"host/", R"({"query_status":"ok","tags":"elf"})",
         "!invalid type: string \"elf\", expected a sequence"},
        {"host/", R"({"query_status":null})", "!invalid type: null, expected a string"},
        {"host/", R"(["ok","2021",1,"r"])", "!invalid length 4, expected struct HostResp with 5 elements"},
        {"url/", R"(["ok",null,null,null,null,null])", "count=-"},
        {"url/", R"("ok")", "!invalid type: string \"ok\", expected struct UrlResp"},
        {"payload/", R"(["ok",null,null,"2020",null,null,null,"4",null,{"any":1}])", "count=4"},
    };
    // Array bodies must have the endpoint's length, 5 for host/. A payload array reads its count
    // from the eighth element, so "4" gives count=4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string status;
        try {
            const EnrichmentResult r = parse_urlhaus_reply(c.endpoint, c.body, status);
            EXPECT_EQ("count=" + (r.url_count ? std::to_string(*r.url_count) : std::string("-")), c.outcome);
        } catch (const std::exception& e) {
            EXPECT_EQ("!" + std::string(e.what()), c.outcome);
        }
    }
}

TEST(Urlhaus, HostTagsAreTheUnionOfItsUrlsAndTheStatusKeyMaySayStaus) {
    // Prints tags the way describe does, "-" when absent.
    auto tags_of = [](const EnrichmentResult& r) {
        if (!r.urlhaus_tags) return std::string("-");
        std::string out = "[";
        for (std::size_t i = 0; i < r.urlhaus_tags->size(); ++i) out += (i ? "," : "") + (*r.urlhaus_tags)[i];
        return out + "]";
    };
    // Host tags are the top-level list followed by each URL entry's tags, with repeats dropped in
    // first-seen order. Non-object entries, non-list tags and non-string items are passed over,
    // and nothing left gives "-"; no_results keeps no tags. Without query_status, query_staus is
    // read on every endpoint, and a non-string value or neither key throws.
    struct Case {
        std::string endpoint, body, status, tags;
    } cases[] = {
        {"host/",
         R"({"query_status":"ok","urls":[{"tags":["Loki","exe"]},{"tags":null},{"tags":["exe","AZORult"]}]})",
         "ok", "[Loki,exe,AZORult]"},
        // A top-level list comes first; repeats across both are dropped.
        {"host/", R"({"query_status":"ok","tags":["elf","exe"],"urls":[{"tags":["exe","Mozi"]}]})", "ok",
         "[elf,exe,Mozi]"},
        // Odd entries inside the list are passed over.
        {"host/", R"({"query_status":"ok","urls":[7,{"tags":"x"},{"tags":[1,"ok-tag"]},{}]})", "ok",
         "[ok-tag]"},
        {"host/", R"({"query_status":"ok","urls":[{"tags":null}]})", "ok", "-"},
        {"host/", R"({"query_status":"ok","urls":[]})", "ok", "-"},
        {"host/", R"({"query_status":"no_results","urls":[{"tags":["x"]}]})", "no_results", "-"},
        {"host/", R"({"query_staus":"ok","urls":[{"tags":["x"]}]})", "ok", "[x]"},
        // The proper key wins when both are there.
        {"host/", R"({"query_status":"no_results","query_staus":"ok","tags":["x"]})", "no_results", "-"},
        {"url/", R"({"query_staus":"ok","tags":["y"]})", "ok", "[y]"},
        {"payload/", R"({"query_staus":"ok"})", "ok", "-"},
        {"host/", R"({"query_staus":5})", "!invalid type: integer `5`, expected a string", "-"},
        {"host/", R"({"firstseen":"x"})", "!missing field `query_status`", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string status;
        try {
            const EnrichmentResult r = parse_urlhaus_reply(c.endpoint, c.body, status);
            // On a throw, the message is compared with the status column, which then holds "!"
            // plus the expected text.
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(tags_of(r), c.tags);
        } catch (const std::exception& e) {
            EXPECT_EQ("!" + std::string(e.what()), c.status);
        }
    }
}

TEST(Urlhaus, ClientFromEnvironment) {
    EnvGuard env;
    SiteSettings s = default_site_settings();
    // The site setting gives the base used when URLHAUS_BASE is unset.
    s.urlhaus_api_base = "http://127.0.0.1:9";
    set_site_settings(s);
    {
        // The key is kept with its blanks, and with a key present no notice is printed; the HTTP
        // client has the same 30 second time-out as make_urlhaus_http_client.
        env.set("URLHAUS_AUTH_KEY", " key-with-blanks ");
        env.set("URLHAUS_BASE", std::nullopt);
        Captured captured;
        const UrlhausClient c = urlhaus_client_from_env();
        EXPECT_EQ(c.key, " key-with-blanks ");
        EXPECT_EQ(c.base_url, "http://127.0.0.1:9");
        EXPECT_EQ(captured.err, "");
        ASSERT_TRUE(c.http);
        EXPECT_EQ(c.http->options().timeout, std::chrono::seconds(30));
    }
    {
        // A URLHAUS_BASE set to the empty string is used as it is, without falling back to the
        // site setting.
        env.set("URLHAUS_BASE", "");
        Captured captured;
        EXPECT_EQ(urlhaus_client_from_env().base_url, "");
    }
    {
        // The test accepts a blank key whether it is kept or cleared; only when it is cleared must
        // the INFO notice be the whole of stderr.
        env.set("URLHAUS_AUTH_KEY", "  ");
        env.set("URLHAUS_BASE", "http://mirror.example");
        Captured captured;
        const UrlhausClient c = urlhaus_client_from_env();
        EXPECT_EQ(c.base_url, "http://mirror.example");
        if (c.key.empty()) {
            EXPECT_EQ(
                captured.err,
                "[urlhaus] INFO: No URLHAUS auth key configured; some endpoints may return 401/limited data\n");
        }
    }
    // Site settings are restored so later tests see the defaults.
    set_site_settings(default_site_settings());
}

}  // namespace
}  // namespace orvik::ioc

namespace orvik::ioc {
namespace {

// The whole run with both real providers against one fake API.
struct EnrichAgainstFakes : testing::IocDb {
    // One fake serves both providers: VirusTotal GETs are keyed by target and URLhaus POSTs by
    // value, so both answer tables share one map.
    FakeApi api;
    EnvGuard env;
    // The pauses between lookups are recorded by this clock and read back at the end of the run.
    testing::FakeClockScope clock;
    void SetUp() override {
        IocDb::SetUp();
        SiteSettings s = default_site_settings();
        s.virustotal_api_base = api.srv.url("");
        set_site_settings(s);
        // Keys come from the environment. URLHAUS_API_KEY is unset so the run sees only
        // URLHAUS_AUTH_KEY, and URLHAUS_BASE adds the "/uh" prefix that every POST is checked for.
        env.set("VT_API_KEY", "vt-key-123");
        env.set("URLHAUS_AUTH_KEY", "uh-key-456");
        env.set("URLHAUS_API_KEY", std::nullopt);
        env.set("URLHAUS_BASE", api.srv.url("/uh"));
    }
    void TearDown() override { set_site_settings(default_site_settings()); }
};

TEST_F(EnrichAgainstFakes, RowsLinesAndPauses) {
    // Four rows cover each outcome. The ip is enriched by both providers and the url only by
    // URLhaus; the domain fails on both with 401, and the hash is throttled by one provider and
    // unknown to the other.
    add_ioc(1, "md5", "00112233445566778899aabbccddeeff");
    add_ioc(1, "domain", "locked.example");
    add_ioc(1, "url", "http://u.example/x");
    add_ioc(1, "ip", "1.2.3.4");
    // 3 malicious plus 1 suspicious give score 20 and 4 hits, read back as the first two
    // enrichment fields.
    api.answers["/api/v3/ip_addresses/1.2.3.4"] = {200, vt_stats(R"({"malicious":3,"suspicious":1})")};
    api.answers["1.2.3.4"] = {200,
                              R"({"query_status":"ok","firstseen":"2019-01-01 00:00:00 UTC","url_count":"3",)"
                              R"("tags":["mirai","elf"]})"};
    api.answers["http://u.example/x"] = {200, R"({"query_status":"ok","url_status":"offline",)"
                                              R"("date_added":"2024-01-01 00:00:00 UTC","tags":["x"]})"};
    api.answers["/api/v3/domains/locked.example"] = {401, "{}"};
    api.answers["locked.example"] = {401, "{}"};
    api.answers["/api/v3/files/00112233445566778899aabbccddeeff"] = {429, "{}"};
    api.answers["00112233445566778899aabbccddeeff"] = {200, R"({"query_status":"no_results"})"};

    Captured captured;
    enrich_iocs(conn);
    // Nothing goes to standard output; progress and failures all go to standard error.
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(enrichment("1.2.3.4", "ip"), "20|4|2019-01-01 00:00:00 UTC|1|mirai,elf");
    EXPECT_EQ(enrichment("http://u.example/x", "url"), "-|-|2024-01-01 00:00:00 UTC|1|x");
    EXPECT_EQ(enrichment("locked.example", "domain"), "(none)");
    EXPECT_EQ(enrichment("00112233445566778899aabbccddeeff", "md5"), "(none)");

    // Each line must appear somewhere in stderr. Failure lines number the providers: src#0 for
    // VirusTotal and src#1 for URLhaus.
    const std::string vt_base = api.srv.url("");
    for (const std::string& line : std::vector<std::string>{
             "[vt] ip 1.2.3.4 -> http_status=200 OK\n",
             "[vt] ip 1.2.3.4 -> vt_score=Some(20) vt_hits=Some(4)\n",
             "[urlhaus] ip 1.2.3.4 -> query_status=ok\n",
             "[urlhaus] url http://u.example/x -> query_status=ok\n",
             "[vt] domain locked.example -> http_status=401 Unauthorized\n",
             "Enrich failed for (domain locked.example), src#0: http error: VT 401 Unauthorized " + vt_base +
                 "/api/v3/domains/locked.example\n",
             "Enrich failed for (domain locked.example), src#1: bad http status: 401 Unauthorized (check "
             "URLHAUS_AUTH_KEY)\n",
             "[vt] md5 00112233445566778899aabbccddeeff -> http_status=429 Too Many Requests\n",
         })
        EXPECT_NE(captured.err.find(line), std::string::npos) << line << "\n--- in ---\n" << captured.err;
    // The pace before the first lookup, the count after the last: the hash
    // that VirusTotal throttled and URLhaus does not know is neither.
    EXPECT_TRUE(
        captured.err.starts_with("[enrich] 4 IOC(s) to look up, about 2 min at one lookup per 16 s\n"))
        << captured.err;
    // The failures of each provider are counted; neither failed all it sent.
    EXPECT_TRUE(captured.err.ends_with(
        "\n[enrich] 4 looked up: 2 enriched, 1 failed; VirusTotal: 1 of 2 lookups failed: 401 Unauthorized; URLhaus: "
        "1 of 4 lookups failed: 401 Unauthorized (check URLHAUS_AUTH_KEY)\n"))
        << captured.err;
    // The throttled hash and the URL produce no failure line, and no text of either key appears.
    EXPECT_EQ(captured.err.find("Enrich failed for (md5"), std::string::npos);
    EXPECT_EQ(captured.err.find("Enrich failed for (url"), std::string::npos);
    EXPECT_EQ(captured.err.find("key-"), std::string::npos);

    // The url was not sent to VirusTotal; every other row went to both.
    std::size_t gets = 0, posts = 0;
    // Three GETs, one per row except the URL, and four POSTs, one per row, each carry their own
    // key header, and every POST goes under "/uh/v1/".
    for (const auto& r : api.requests()) {
        if (r.method == "GET") {
            ++gets;
            EXPECT_EQ(r.headers.find("x-apikey")->second, "vt-key-123");
        } else {
            ++posts;
            EXPECT_EQ(r.path.rfind("/uh/v1/", 0), 0u) << r.path;
            EXPECT_EQ(r.headers.find("Auth-Key")->second, "uh-key-456");
        }
    }
    EXPECT_EQ(gets, 3u);
    EXPECT_EQ(posts, 4u);
    // One 16 s pause per row, four in all, as recorded by the fake clock.
    EXPECT_EQ(clock.clock->sleeps(), std::vector<std::chrono::nanoseconds>(4, std::chrono::seconds(16)));
}

// The service's documented host answer: its tags only inside `urls`, its
// status under the key "query_staus".
TEST_F(EnrichAgainstFakes, DocumentedHostAnswerKeepsItsTagsAndFirstSeen) {
    // Both rows get the same fixture body. VirusTotal answers 404, which is a skip, so only
    // URLhaus fields are set and no failure is reported.
    add_ioc(1, "domain", "vektorex.example");
    add_ioc(1, "ip", "192.0.2.9");
    const std::string host = testing::read_file(testing::fixtures_dir() / "ioc" / "urlhaus_host.json");
    api.answers["vektorex.example"] = {200, host};
    api.answers["192.0.2.9"] = {200, host};
    api.answers["/api/v3/domains/vektorex.example"] = {404, "{}"};
    api.answers["/api/v3/ip_addresses/192.0.2.9"] = {404, "{}"};

    Captured captured;
    enrich_iocs(conn);
    for (const char* ioc : {"vektorex.example", "192.0.2.9"}) {
        SCOPED_TRACE(ioc);
        const std::string type = std::string(ioc) == "192.0.2.9" ? "ip" : "domain";
        // The first-seen time and tags come from the fixture's answer, the tags gathered from its
        // urls entries.
        EXPECT_EQ(enrichment(ioc, type), "-|-|2019-01-15 07:09:01 UTC|1|AZORult,exe,Loki");
        EXPECT_NE(captured.err.find("[urlhaus] " + type + " " + ioc + " -> query_status=ok\n"),
                  std::string::npos)
            << captured.err;
    }
    EXPECT_EQ(captured.err.find("Enrich failed"), std::string::npos) << captured.err;
}

}  // namespace
}  // namespace orvik::ioc
