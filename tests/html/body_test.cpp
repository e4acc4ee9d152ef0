/*
 * Tests the html layer's article-body helpers against fixtures and inline markup.
 * extract_article_body is checked in four areas: the host rule driven by the global site settings,
 * the order of generic containers, the sixty-word threshold and the fallback to root text.
 * clean_article_html is checked on its summary path (a section headed "Executive Summary") and on
 * its general path, including the 1500-byte cut. Two table tests pin the is_script_noise and
 * looks_like_prose heuristics case by case. The fixture changes the process-wide settings in SetUp
 * and puts them back in TearDown, so the tests do not leak settings into each other.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "base/url.h"
#include "config/site_settings.h"
#include "html/body.h"
#include "support/support.h"

namespace orvik::html {
namespace {

// Builds an https URL with a fixed article path, so tests that compare hosts differ only in the
// host and its kind.
Url page_url(const std::string& host, HostKind kind = HostKind::Domain) {
    Url u;
    u.scheme = "https";
    u.host = host;
    u.host_kind = kind;
    u.path = "/2025/03/story/";
    return u;
}

// Joins n copies of word with single spaces, e.g. words(3) is "word word word". An n of zero or
// less gives an empty string, which lets tests land exactly on word and letter thresholds.
std::string words(int n, const std::string& word = "word") {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
    return out;
}

// Site settings are global, so each test saves them, points selector_news_host at news.example,
// and relies on TearDown to restore the saved copy even when an expectation fails.
class ArticleBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = site_settings();
        SiteSettings s = saved_;
        s.selector_news_host = "news.example";
        set_site_settings(s);
    }
    void TearDown() override { set_site_settings(saved_); }

private:
    // Snapshot taken before SetUp changes anything; TearDown writes it back unchanged.
    SiteSettings saved_;
};

// The newline inside each paragraph constant is part of the expected output, not line wrapping.
constexpr const char* kNewsP1 =
    "Police in four countries arrested eleven suspects linked to a phishing kit service that sold templates\n"
    "for banks, parcel companies and tax offices to more than two thousand paying criminal customers worldwide.";
constexpr const char* kNewsP2 =
    "Buyers paid a monthly fee in cryptocurrency and received hosting, templates and a panel that relayed\n"
    "stolen one-time codes to them in real time, which let them bypass text message checks.";

// On the configured host the body ends before the TAGS line; the other host runs the same page
// through the generic path and keeps everything after it. The www host is not equal to the
// setting, so its result must differ from the host-specific one.
TEST_F(ArticleBodyTest, SelectorNewsHostStopsAtTags) {
    const std::string html = orvik::testing::read_fixture("html", "selector_news.html");
    const std::string before_tags = std::string(kNewsP1) + "\nHow the service worked\n" + kNewsP2;
    EXPECT_EQ(extract_article_body(page_url("news.example"), html), before_tags);
    // Elsewhere the same container is a generic one, and "TAGS" is a paragraph like any other.
    EXPECT_EQ(extract_article_body(page_url("other.example"), html),
              before_tags +
                  "\nTAGS phishing, arrests, Europol\n"
                  "This paragraph comes after the tags line and belongs to the related posts block.");
    // The host must be a domain name equal to the setting.
    EXPECT_NE(extract_article_body(page_url("www.news.example"), html), before_tags);
}

// The host-specific body of the short fixture is too small, so extraction falls back to generic
// containers; the TAGS line then sits inside the text instead of ending it.
TEST_F(ArticleBodyTest, ShortSelectorNewsBodyFallsBackToGenericContainers) {
    const std::string got = extract_article_body(
        page_url("news.example"), orvik::testing::read_fixture("html", "selector_news_short.html"));
    EXPECT_TRUE(
        got.starts_with("Police arrested eleven suspects linked to a phishing kit service.\n"
                        "TAGS phishing, arrests, Europol\nBuyers paid"))
        << got;
}

TEST_F(ArticleBodyTest, FirstElementOfEachContainerAndItsParagraphs) {
    // article holds 13 words; the first .entry-content holds enough; the second is never read.
    // The list item holding a paragraph gives its text twice.
    const std::string got = extract_article_body(
        page_url("blog.example"), orvik::testing::read_fixture("html", "body_containers.html"));
    // Expected twice because the list item and the paragraph inside it are each collected as a
    // piece.
    const std::string li = "They staged data in password protected archives before sending it out.";
    EXPECT_EQ(
        got,
        "The group behind the intrusion set used stolen VPN credentials to enter the network of a logistics firm\n"
        "and then moved laterally with remote management software that was already installed on many hosts.\n" +
            li + "\n" + li +
            "\nResponse\n"
            "The firm reset every account, rebuilt its domain controllers and brought in outside responders to "
            "hunt for\npersistence mechanisms across the environment during the following two weeks.");
}

// Sixty words in one paragraph meet the threshold. In the second page 30 words in a p plus 29 in
// an li make 59, so no container qualifies and the root's pieces are joined with single spaces.
// The no-container fixture shows that style and script text are part of that fallback, and empty
// input yields empty output.
TEST_F(ArticleBodyTest, SixtyWordThresholdAndRootTextFallback) {
    const std::string sixty = "<html><body><article><p>" + words(60) + "</p></article></body></html>";
    EXPECT_EQ(extract_article_body(page_url("a.example"), sixty), words(60));
    const std::string fifty_nine =
        "<html><body><article><p>" + words(30) + "</p><li>" + words(29) + "</li></article></body></html>";
    // Below the threshold no container qualifies: the root element's pieces joined with blanks.
    EXPECT_EQ(extract_article_body(page_url("a.example"), fifty_nine), words(30) + " " + words(29));
    EXPECT_EQ(extract_article_body(page_url("a.example"),
                                   orvik::testing::read_fixture("html", "body_no_container.html")),
              "Tiny .a{b:c} Only a few words here. var x = 1;");
    EXPECT_EQ(extract_article_body(page_url("a.example"), ""), "");
}

// Only the prose paragraphs of the summary section are kept, and the entity &amp; stays escaped in
// the result.
TEST(CleanArticleHtmlTest, SummaryPathTakesProseParagraphs) {
    EXPECT_EQ(
        clean_article_html(orvik::testing::read_fixture("html", "clean_summary.html")),
        "Researchers observed a financially motivated group deploying a new backdoor against manufacturers "
        "in Europe &amp; Asia. The backdoor talks to its servers over DNS tunnelling and persists through "
        "tasks named after updaters.");
}

// Once a summary heading is found, the result comes from that section alone: the 80-word paragraph
// under Details is never used, even when the summary yields nothing.
TEST(CleanArticleHtmlTest, SummaryPathNeverFallsThrough) {
    const std::string rest = "<h2>Details</h2><p>" + words(80, "Long") + " text.</p>";
    // No prose in the section.
    EXPECT_EQ(clean_article_html("<h3>Executive Summary</h3><p>KEY FINDINGS</p>" + rest), "");
    // Prose, but under 120 letters.
    EXPECT_EQ(clean_article_html("<h3>Executive Summary</h3><p>A short sentence.</p>" + rest), "");
    // Without paragraph elements the section's blocks are used.
    const std::string block = "The actors sent invoices with " + words(30, "lure") + " attached.";
    // The section's div is taken as a block; the text after the br is not part of the result.
    EXPECT_EQ(clean_article_html("<h1>Executive Summary</h1><div>" + block + "</div><br>more" + rest), block);
    // A long first paragraph gets no second one.
    const std::string long_p = "The group " + words(60, "acted") + ".";
    // A paragraph long enough on its own ends collection, so the second prose line is dropped.
    EXPECT_EQ(clean_article_html("<h4>Executive Summary</h4><p>" + long_p + "</p><p>Second prose line.</p>"),
              long_p);
}

// The paragraph is grown from two- and three-byte UTF-8 sequences to at least 1600 bytes. A cut at
// 1500 may back off to the start of a sequence, so the result lies between 1497 and 1500 bytes,
// stays valid UTF-8 and remains a prefix of the input.
TEST(CleanArticleHtmlTest, SummaryCutAt1500BytesOnACharacterBoundary) {
    std::string para = "R\xC3\xA9sum\xC3\xA9.";
    while (para.size() < 1600) para += " \xE2\x82\xAC\xC3\xA9t\xC3\xA9";
    const std::string got = clean_article_html("<h2>Executive Summary</h2><p>" + para + "</p>");
    EXPECT_LE(got.size(), 1500u);
    EXPECT_GE(got.size(), 1497u);
    EXPECT_TRUE(text::is_valid_utf8(got));
    EXPECT_TRUE(para.starts_with(got));
}

// Headings and paragraphs come out in page order, separated by blank lines, with &amp; left
// escaped.
TEST(CleanArticleHtmlTest, GeneralPathHeadingsAndParagraphsInPageOrder) {
    EXPECT_EQ(
        clean_article_html(orvik::testing::read_fixture("html", "clean_general.html")),
        "Indicators\n\nCampaign overview\n\n"
        "The operators rotated their infrastructure every week and reused TLS certificates across servers."
        "\n\nDefenders can hunt for the certificate serial &amp; the beacon interval in proxy logs.");
}

// 25 copies of "plain" give 125 letters, enough for the whole-text fallback: the tab is dropped
// and the pieces are joined with a blank. Ten copies give 50 letters, too few, so the result is
// empty.
TEST(CleanArticleHtmlTest, GeneralPathFallsBackToWholeText) {
    const std::string long_text = words(25, "plain");  // 125 letters
    EXPECT_EQ(clean_article_html("<div>\t" + long_text + "</div><p>tiny</p>"), long_text + " tiny");
    EXPECT_EQ(clean_article_html("<div>" + words(10, "plain") + "</div>"), "");
    EXPECT_EQ(clean_article_html(""), "");
}

// The rows show three rules. A marker is required, and it is case-sensitive. Text that is mostly
// letters is not noise even with a marker. Only the head of the text is scanned, so a marker
// placed after 900 characters is missed.
TEST(ScriptNoiseTest, Table) {
    const std::string prose =
        "Attackers used document. files and a long explanation of the intrusion written in plain words.";
    std::string late_marker(900, 'x');
    late_marker += "var ";
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"{}[];;()", false},  // no marker, however few letters
        {"var a=[1,2,3];var b={};(function(){})();", true},
        {prose, false},  // marker but mostly letters
        {"navigator.a=[0,1,2,3,4,5];", true},
        {"VAR a=1;", false},   // markers are case-sensitive
        {late_marker, false},  // only the head counts
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_script_noise(c.text), c.expected);
    }
}

// The all-caps sentence and "KEY POINTS." fail, and so does a line of digits and stops. A line
// with no full stop passes at twelve words but not at eleven.
TEST(LooksLikeProseTest, Table) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"Patch this now.", true},
        {"THE COMPANY SAID IN A STATEMENT ON MONDAY THAT IT HAD FOUND NO EVIDENCE OF MISUSE", false},
        {"eleven words and no full stop at the end of it", false},
        {"twelve words and no full stop at the end of it ok", true},
        {"KEY POINTS.", false},
        {"1234. 5678.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looks_like_prose(c.text), c.expected);
    }
}

}  // namespace
}  // namespace orvik::html
