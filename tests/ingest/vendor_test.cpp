#include <gtest/gtest.h>

#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/url.h"
#include "config/site_settings.h"
#include "ingest/vendor.h"
#include "net/http.h"
#include "support/support.h"

namespace orvik::ingest {
namespace {

using orvik::testing::LoopbackServer;

// Reads a page from the html folder of the shared fixtures directory, for pages too long to write
// inline.
std::string fixture(const std::string& name) {
    return orvik::testing::read_file(orvik::testing::fixtures_dir() / "html" / name);
}

// A URL that fails to parse is reported with its text as a non-fatal failure, and a default Url is
// returned so the test goes on to report its other expectations.
Url parse_url(const std::string& text) {
    auto u = Url::parse(text);
    EXPECT_TRUE(u) << text;
    return u.value_or(Url{});
}

// The site settings are global, so SetUp saves them and TearDown writes them back; without this
// one test's vendor domain and research host would leak into the next.
class VendorSettings : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = site_settings();
        SiteSettings s = saved_;
        s.vendor_domain = "vendor.example";
        // research_host is virtual and is called from SetUp, after construction has finished, so a
        // derived fixture's override is the one used.
        s.vendor_research_host = research_host();
        set_site_settings(s);
    }
    void TearDown() override { set_site_settings(saved_); }
    virtual std::string research_host() const { return "research.vendor.example"; }

private:
    SiteSettings saved_;
};

using VendorHostTest = VendorSettings;

// From the cases: domain matching is a plain suffix test, so notvendor.example passes, while a
// host that only contains vendor.example, or a URL with it in the path, fails. The research host
// must match exactly or follow a dot, is compared case-sensitively, and an empty or missing host
// is rejected.
TEST_F(VendorHostTest, DomainAndResearchHostTests) {
    EXPECT_TRUE(is_vendor_domain(parse_url("https://www.vendor.example/blog/")));
    EXPECT_TRUE(is_vendor_domain(parse_url("https://research.vendor.example/x")));
    EXPECT_TRUE(is_vendor_domain(parse_url("https://notvendor.example/x")));  // plain suffix test
    EXPECT_FALSE(is_vendor_domain(parse_url("https://vendor.example.org/x")));
    EXPECT_FALSE(is_vendor_domain(parse_url("http://10.0.0.1/vendor.example")));

    const struct {
        std::optional<std::string_view> host;
        bool expected;
    } cases[] = {
        {"research.vendor.example", true},
        {"cdn.research.vendor.example", true},
        {"xresearch.vendor.example", false},  // no dot before the research host
        {"www.vendor.example", false},
        {"RESEARCH.vendor.example", false},  // bytes compared exactly
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host.value_or("<none>")));
        EXPECT_EQ(is_vendor_research_host(c.host), c.expected);
    }
}

// A loopback "research site": /post answers the AMP candidates as configured.
class AmpServer {
public:
    // What one candidate answers; the default 404 with an empty body makes any candidate a test
    // leaves unset fail.
    struct Answer {
        int status = 404;
        std::string body;
    };
    // Tests set these after construction and before the call under test makes its requests.
    Answer amp_path, amp_query, output_query;

    AmpServer() {
        // Serves the path form of the candidate from amp_path.
        server_.server().Get("/post/amp/", [this](const httplib::Request& req, httplib::Response& res) {
            hit(req);
            reply(amp_path, res);
        });
        // Both query forms share /post and are told apart by parameter, with output checked first.
        // A request carrying neither gets 500, so a plain fetch of the article is never mistaken
        // for an AMP answer.
        server_.server().Get("/post", [this](const httplib::Request& req, httplib::Response& res) {
            hit(req);
            if (req.has_param("output")) {
                reply(output_query, res);
            } else if (req.has_param("amp")) {
                reply(amp_query, res);
            } else {
                res.status = 500;
            }
        });
        // Each case starts its own server while the client keeps its
        // connections open: one request per connection lets the server stop
        // at once instead of waiting out its keep-alive.
        server_.server().set_keep_alive_max_count(1);
        // Listens from construction on, so url() can be used at once.
        server_.start();
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    // Recorded by the handlers themselves, before they answer.
    std::vector<std::string> targets() const {
        std::lock_guard<std::mutex> lock(mu_);
        return targets_;
    }

private:
    // Stores the raw target, path and query together, so ?amp and ?output=amp stay distinct.
    void hit(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(mu_);
        targets_.push_back(req.target);
    }
    static void reply(const Answer& a, httplib::Response& res) {
        res.status = a.status;
        res.set_content(a.body, "text/html");
    }
    mutable std::mutex mu_;
    std::vector<std::string> targets_;
    // The handlers capture this and use mu_ and targets_, so the server must shut down before
    // those members are destroyed.
    LoopbackServer server_;  // last: stopped before the handlers' state goes
};

// The candidates in the order fetch_amp_page tries them; a case that stops after n requests is
// compared with the first n.
const std::vector<std::string> kAllCandidates = {"/post/amp/", "/post?amp", "/post?output=amp"};

// A fresh client with a 5 second timeout.
HttpClient test_client() {
    HttpClientOptions options;
    options.user_agent = "orvik-test";
    options.timeout = std::chrono::milliseconds(5000);
    return HttpClient(options);
}

// From the cases: a candidate is accepted only on status 200 when its body holds the exact bytes
// <html amp or <amp-, or when it is longer than 5000 bytes. A 404 or 500 is passed over even when
// it carries a marker, and the first accepted candidate ends the search.
TEST(FetchAmpPageTest, CandidatesInOrderUntilOneIsAccepted) {
    const HttpClient client = test_client();
    struct Case {
        const char* name;
        AmpServer::Answer amp_path, amp_query, output_query;
        std::optional<std::string> expected;
        std::size_t requests;
    };
    // 5001 bytes, one more than the 5000 that is still too small.
    const std::string big(5001, 'x');
    const Case cases[] = {
        {"all fail", {404, ""}, {500, "<html amp>"}, {200, "small page"}, std::nullopt, 3},
        {"amp html marker",
         {200, "<!doctype html><html amp lang=en>"},
         {},
         {},
         "<!doctype html><html amp lang=en>",
         1},
        {"amp element marker after a 404",
         {404, "<html amp>"},
         {200, "<p><amp-img src=a></p>"},
         {},
         "<p><amp-img src=a></p>",
         2},
        {"markers are case-sensitive",
         {200, "<HTML AMP><AMP-IMG>"},
         {200, "<html  amp>"},
         {503, ""},
         std::nullopt,
         3},
        {"exactly 5000 bytes is too small", {200, std::string(5000, 'x')}, {200, big}, {}, big, 2},
        {"third candidate accepted", {404, ""}, {404, ""}, {200, "<html amp>"}, "<html amp>", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so the recorded targets start empty.
        AmpServer server;
        server.amp_path = c.amp_path;
        server.amp_query = c.amp_query;
        server.output_query = c.output_query;
        EXPECT_EQ(fetch_amp_page(client, parse_url(server.url("/post"))), c.expected);
        // For example, requests = 2 expects /post/amp/ then /post?amp.
        const std::vector<std::string> want(kAllCandidates.begin(), kAllCandidates.begin() + c.requests);
        EXPECT_EQ(server.targets(), want);
    }
}

// A URL ending in // still yields /post/amp/, /post?amp and /post?output=amp, so every trailing
// slash is stripped before the candidates are built. All three fail here with their default 404,
// and nothing is returned.
TEST(FetchAmpPageTest, TrailingSlashesAreRemovedAndFailuresAreSilent) {
    const HttpClient client = test_client();
    AmpServer server;
    EXPECT_EQ(fetch_amp_page(client, parse_url(server.url("/post//"))), std::nullopt);
    EXPECT_EQ(server.targets(), kAllCandidates);
    // Nothing listens: every candidate fails to connect, and nothing is thrown.
    int port = 0;
    {
        // Starting a server and letting it go out of scope yields a port with no listener behind
        // it.
        LoopbackServer closed;
        closed.start();
        port = closed.port();
    }
    EXPECT_EQ(fetch_amp_page(client, parse_url("http://127.0.0.1:" + std::to_string(port) + "/post")),
              std::nullopt);
}

class ArticleTextVendorTest : public VendorSettings {
protected:
    std::string research_host() const override { return "127.0.0.1"; }
    const HttpClient client_ = test_client();
};

// Prose that the cases below treat as usable text.
constexpr const char* kGoodText =
    "The ordinary extraction produced a sound article text with several sentences of prose.";
// Script-like text that the cases below treat as unusable.
constexpr const char* kScriptText = "var a=[1,2,3];var b={};(function(){})();";
constexpr const char* kSectionPage =
    "<html><body><h2>Executive Summary</h2><p>The labelled summary of the page.</p></body></html>";
constexpr const char* kAmpSectionPage =
    "<html amp><body><h2>Executive Summary</h2><p>The summary of the AMP page.</p></body></html>";

// Changing the research host back makes the loopback URL an ordinary page: the given text, even
// empty or script-like, comes back unchanged and the server sees no request.
TEST_F(ArticleTextVendorTest, OtherHostsKeepTheirTextWithoutRequests) {
    AmpServer server;
    const Url url = parse_url(server.url("/post"));
    SiteSettings s = site_settings();
    s.vendor_research_host = "research.vendor.example";
    set_site_settings(s);
    EXPECT_EQ(article_text_vendor("", client_, url, kSectionPage), "");
    EXPECT_EQ(article_text_vendor(kScriptText, client_, url, kSectionPage), kScriptText);
    EXPECT_TRUE(server.targets().empty());
}

// With usable text, a labelled Executive Summary section in the given page wins with no request at
// all. Failing that, the AMP page's section is used; the second block takes two requests, the 404
// path form and then ?amp. When neither page has a section, the original text stays after one AMP
// fetch.
TEST_F(ArticleTextVendorTest, UsableTextPrefersThePageSectionThenAmpSection) {
    {
        AmpServer server;
        EXPECT_EQ(article_text_vendor(kGoodText, client_, parse_url(server.url("/post")), kSectionPage),
                  "The labelled summary of the page.");
        EXPECT_TRUE(server.targets().empty());
    }
    {
        AmpServer server;
        server.amp_query = {200, kAmpSectionPage};
        EXPECT_EQ(
            article_text_vendor(kGoodText, client_, parse_url(server.url("/post")), "<p>no section</p>"),
            "The summary of the AMP page.");
        EXPECT_EQ(server.targets().size(), 2u);
    }
    {
        // No section anywhere: the text stays, although the cleaner would find the page's prose.
        AmpServer server;
        server.amp_path = {200, "<html amp><body><p>" + std::string(200, 'a') + "</p></body></html>"};
        EXPECT_EQ(article_text_vendor(kGoodText, client_, parse_url(server.url("/post")),
                                      fixture("clean_general.html")),
                  kGoodText);
        EXPECT_EQ(server.targets().size(), 1u);
    }
}

TEST_F(ArticleTextVendorTest, UnusableTextTriesAmpThenThePage) {
    // Given as the page in the case where every AMP candidate fails, so its cleaned text is the
    // result.
    const std::string clean_page = fixture("clean_general.html");
    const std::string cleaned_amp_prose =
        "The AMP copy of the report says that the operators reused certificates across many servers for months. "
        "It also names the hosting providers that were used and the dates of each change.";
    struct Case {
        const char* name;
        std::string text;
        AmpServer::Answer amp_path;
        std::string page;
        std::string expected;
        std::size_t requests;
    };
    // A request count of 1 means the path candidate was accepted; 3 means every candidate failed.
    // The expected cleaned text of the fixture joins its blocks with blank lines and keeps &amp;
    // as written.
    const Case cases[] = {
        {"AMP section", "", {200, kAmpSectionPage}, kSectionPage, "The summary of the AMP page.", 1},
        {"AMP cleaned",
         "  \n",
         {200, std::string("<html amp><p>") + cleaned_amp_prose + "</p>"},
         kSectionPage,
         cleaned_amp_prose,
         1},
        {"AMP fails: page section",
         kScriptText,
         {404, ""},
         kSectionPage,
         "The labelled summary of the page.",
         3},
        {"AMP fails: page cleaned",
         kScriptText,
         {404, ""},
         clean_page,
         "Indicators\n\nCampaign overview\n\n"
         "The operators rotated their infrastructure every week and reused TLS certificates across servers."
         "\n\nDefenders can hunt for the certificate serial &amp; the beacon interval in proxy logs.",
         3},
        {"nothing found: the script text itself", kScriptText, {404, ""}, "<p>tiny</p>", kScriptText, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AmpServer server;
        server.amp_path = c.amp_path;
        // Empty, blank or script-like text triggers an AMP fetch first: its section, else its
        // cleaned prose. Only when all candidates fail does the given page's section, then its
        // cleaned text, take over, and a page that yields nothing leaves the text as it was.
        EXPECT_EQ(article_text_vendor(c.text, client_, parse_url(server.url("/post")), c.page), c.expected);
        EXPECT_EQ(server.targets().size(), c.requests);
    }
}

}  // namespace
}  // namespace orvik::ingest
