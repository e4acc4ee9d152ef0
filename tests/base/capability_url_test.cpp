// URLs that are credentials themselves (webhooks): what of them is printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/url.h"

namespace orvik {
namespace {

TEST(CapabilityUrl, ShowsOnlyItsOriginAndMarksTheRest) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const std::vector<Case> cases = {
        // The forms services hand out: the path or the query is the secret.
        {"https://hooks.example.com/services/T0AAAA/B0BBBB/XsEcReTxYz", "https://hooks.example.com/…"},
        {"https://chat.example.com/api/webhooks/1122334455/AbC-d3F_gHi", "https://chat.example.com/…"},
        {"https://collector.example.com/?k=S3CRET", "https://collector.example.com/…"},
        {"https://collector.example.com/#S3CRET", "https://collector.example.com/…"},
        {"https://collector.example.com/?", "https://collector.example.com/…"},
        {"http://127.0.0.1:8088/services/collector", "http://127.0.0.1:8088/…"},
        {"http://[::1]:9000/hook", "http://[::1]:9000/…"},
        // Nothing after the authority: nothing to mark.
        {"https://hooks.example.com/", "https://hooks.example.com"},
        {"https://hooks.example.com", "https://hooks.example.com"},
        {"HTTPS://Hooks.Example.COM:443/", "https://hooks.example.com"},
        {"http://127.0.0.1:8088/", "http://127.0.0.1:8088"},
        // A user-info is marked, whatever it holds.
        {"https://user:pa%2Fss@hooks.example.com/x", "https://***@hooks.example.com/…"},
        {"https://T0KEN@hooks.example.com/", "https://***@hooks.example.com"},
        // Not read as a URL with a host: the scheme alone.
        {"http://host:1;jsessionid=S3CRET/feed.xml", "http:…"},
        {"http://u:pw@bad host/hook", "http:…"},
        {"http://", "http:…"},
        {" HTTP://bad host/S3CRET", "http:…"},
        {"file:///tmp/hook", "file:…"},
        {"mailto:ops@example.com", "mailto:…"},
        {"not a url", "…"},
        {"//127.0.0.1/hook", "…"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_capability_url(c.url), c.shown) << c.url;
}

// The client's texts quote the URL as redacted_url shows it; each URL they
// quote takes the capability form, the rest of the text stays.
TEST(CapabilityUrl, InTheTextsOfTheHttpClient) {
    struct Case {
        const char* what;
        std::string url, message, shown;
    };
    const std::string hook = "http://127.0.0.1:9/services/T0AAAA/B0BBBB/XsEcReT";
    const std::vector<Case> cases = {
        {"sending", hook,
         "error sending request for url (http://127.0.0.1:9/services/T0AAAA/B0BBBB/XsEcReT): Failed to "
         "connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         "error sending request for url (http://127.0.0.1:9/…): Failed to connect to 127.0.0.1 port 9 after "
         "0 ms: Couldn't connect to server"},
        {"time-out", "https://chat.example.com/api/webhooks/11/T0K",
         "error sending request for url (https://chat.example.com/api/webhooks/11/T0K): Operation timed out "
         "after 1000 milliseconds with 0 bytes received",
         "error sending request for url (https://chat.example.com/…): Operation timed out after 1000 "
         "milliseconds with 0 bytes received"},
        // The text has no query: the mark comes from the URL it was about.
        {"a query the text dropped", "https://h.example/?k=S3CRET",
         "error sending request for url (https://h.example/): Couldn't resolve host name",
         "error sending request for url (https://h.example/…): Couldn't resolve host name"},
        {"a user-info the text marked", "https://user:pw@h.example/x",
         "error sending request for url (https://***@h.example/x): x",
         "error sending request for url (https://***@h.example/…): x"},
        // A redirect's target as the text shows it.
        {"refused redirect", hook,
         "error sending request for url (" + hook +
             "): redirect to url (http://10.1.2.3/hooks/OTHER) refused: from a loopback address into a "
             "private address",
         "error sending request for url (http://127.0.0.1:9/…): redirect to url (http://10.1.2.3/…) refused: "
         "from a loopback address into a private address"},
        {"refused redirect to an origin", hook,
         "error sending request for url (" + hook + "): redirect to url (http://10.1.2.3/) refused: x",
         "error sending request for url (http://127.0.0.1:9/…): redirect to url (http://10.1.2.3) refused: "
         "x"},
        // The URL whole, though its path ends as a sentence would.
        {"a path ending in punctuation", "https://h.example/hook/T0K).",
         "error sending request for url (https://h.example/hook/T0K).): x",
         "error sending request for url (https://h.example/…): x"},
        {"a text that is no URL", "http://host:1;jsessionid=S3CRET/feed.xml",
         "invalid URL (http://host:1;jsessionid=***/feed.xml)", "invalid URL (http:…)"},
        {"no URL in the text", hook, "could not create an HTTP request handle",
         "could not create an HTTP request handle"},
    };
    for (const Case& c : cases) EXPECT_EQ(with_capability_urls_shown(c.message, c.url), c.shown) << c.what;
}

// A webhook's error page may quote the path it was asked for: wherever the
// URL's tail, its path or a long segment of it stands as a token, in any of
// the forms a page writes it in, it is "…"; the rest of the page stays.
TEST(CapabilityUrl, InTheReplyOfTheService) {
    struct Case {
        const char* what;
        std::string url, reply, shown;
    };
    const std::string hook = "https://hooks.example.com/api/webhooks/1122334455/AbC-d3F_gHi";
    const std::vector<Case> cases = {
        {"the path", hook, "Cannot POST /api/webhooks/1122334455/AbC-d3F_gHi", "Cannot POST \u2026"},
        {"before a sentence's end", hook, "No route for /api/webhooks/1122334455/AbC-d3F_gHi.",
         "No route for \u2026."},
        {"as JSON writes it", hook, R"({"path":"\/api\/webhooks\/1122334455\/AbC-d3F_gHi","code":7})",
         R"({"path":"…","code":7})"},
        {"percent-encoded", hook, "login?next=%2Fapi%2Fwebhooks%2F1122334455%2FAbC-d3F_gHi&x=1",
         "login?next=\u2026&x=1"},
        {"in the whole URL", hook, "POST " + hook + " refused",
         "POST https://hooks.example.com\u2026 refused"},
        {"long segments alone", hook, "token AbC-d3F_gHi of 1122334455 is revoked",
         "token \u2026 of \u2026 is revoked"},
        // Short segments and words are the page's own; so is a longer token.
        {"the word api", hook, "the api said: /api/ is closed; see api docs",
         "the api said: /api/ is closed; see api docs"},
        {"a longer token", hook, "XAbC-d3F_gHi and AbC-d3F_gHi.html", "XAbC-d3F_gHi and AbC-d3F_gHi.html"},
        // The target as sent, with its query; decoded as a page shows it.
        {"a query", "https://collector.example.com/?k=S3CRET#frag", "bad request /?k=S3CRET, and / stays",
         "bad request \u2026, and / stays"},
        {"decoded", "https://h.example/hooks/My%20Secret%20Hook", "hook /hooks/My Secret Hook failed",
         "hook \u2026 failed"},
        {"nothing to hide", "https://h.example/", "/ is all there is", "/ is all there is"},
        {"no URL with a host", "not a url", "not a url", "not a url"},
    };
    for (const Case& c : cases) EXPECT_EQ(with_capability_url_tail_hidden(c.reply, c.url), c.shown) << c.what;
}

}  // namespace
}  // namespace orvik
