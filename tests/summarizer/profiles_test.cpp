#include "summarizer/profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summarizer/cleaners.h"
#include "summarizer/summarize.h"
#include "support/support.h"

namespace orvik::summarizer {
namespace {

using orvik::testing::fixtures_dir;
using orvik::testing::read_file;
using orvik::testing::read_fixture;

// Starts from default_site_settings and overrides only the host fields, so each test routes
// against these names while every other setting keeps its default.
SiteSettings test_settings() {
    SiteSettings s = default_site_settings();
    s.cyberscoop_host = "cyberscoop.test";
    s.securelist_host = "securelist.test";
    s.unit42_host = "unit42.vendor.test";
    s.fortinet_host = "fortinet.test";
    s.checkpoint_research_host = "research.checkpoint.test";
    s.socprime_host = "socprime.test";
    s.cisa_host = "cisa.test";
    s.welivesecurity_host = "welivesecurity.test";
    return s;
}

TEST(SiteProfiles, HostRouting) {
    const SiteSettings settings = test_settings();
    struct Case {
        const char* host;
        SiteProfile profile;
    };
    const std::vector<Case> cases = {
        {"cyberscoop.test", SiteProfile::CyberScoop},
        {"CyberScoop.TEST", SiteProfile::CyberScoop},
        {"www.cyberscoop.test", SiteProfile::Generic},
        {"securelist.test", SiteProfile::Securelist},
        {"www.securelist.test", SiteProfile::Generic},
        {"unit42.vendor.test", SiteProfile::Unit42},
        {"vendor.test", SiteProfile::Generic},
        {"fortinet.test", SiteProfile::Fortinet},
        {"www.fortinet.test", SiteProfile::Fortinet},
        {"blog.research.fortinet.test", SiteProfile::Fortinet},
        {"notfortinet.test", SiteProfile::Generic},
        {"fortinet.test.example", SiteProfile::Generic},
        {"research.checkpoint.test", SiteProfile::CheckPointResearch},
        {"checkpoint.test", SiteProfile::Generic},
        {"socprime.test", SiteProfile::SocPrime},
        {"www.socprime.test", SiteProfile::Generic},
        {"cisa.test", SiteProfile::Cisa},
        {"www.cisa.test", SiteProfile::Cisa},
        {"WWW.CISA.TEST", SiteProfile::Cisa},
        {"us-cert.cisa.test", SiteProfile::Generic},
        {"welivesecurity.test", SiteProfile::WeLiveSecurity},
        {"www.welivesecurity.test", SiteProfile::WeLiveSecurity},
        {"news.welivesecurity.test", SiteProfile::Generic},
        {"example.org", SiteProfile::Generic},
        {"", SiteProfile::Generic},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile_for_host(c.host, settings), c.profile) << c.host;
    }
    // An empty fortinet_host must not let a bare dot, or a name ending in a dot, count as a
    // subdomain match.
    SiteSettings empty = settings;
    empty.fortinet_host = "";
    EXPECT_EQ(profile_for_host(".", empty), SiteProfile::Generic);
    EXPECT_EQ(profile_for_host("x.", empty), SiteProfile::Generic);
}

TEST(SiteProfiles, SummaryForItemFollowsTheRoute) {
    const SiteSettings settings = test_settings();
    // A story with a Read More line between paragraphs; CyberScoop cleaning reduces it to its
    // first sentence alone.
    const std::string story =
        "Alpha story sentence one here.\n\nRead More\n\nBravo sentence two here.\n\n"
        "Charlie sentence three here.";
    // What the generic summary makes of the same story: the Read More line stays and the first
    // paragraph comes last, as the top-up.
    const std::string generic_story =
        "Read More Bravo sentence two here. Charlie sentence three here. Alpha story sentence one here.";
    // Below the Unit 42 size threshold the content comes back byte for byte, blank lines and edge
    // spaces included.
    const std::string short_unit42 = "Line one\n\n  Line two keeps its blanks  \n";
    // The expected Fortinet summary holds only text after the <H1> tag, so the cut is found
    // whatever the tag's case.
    const std::string fortinet_page =
        "<p>Attackers exploit routers in a campaign observed this week by our team of researchers.</p>"
        "<H1>Report</H1><p>The botnet spreads to new devices through weak passwords on exposed services today.</p>"
        "<p>It persists after reboot.</p>";
    struct Case {
        const char* name;
        std::string title;
        std::string url;
        std::string content;
        std::string expected;
    };
    // A URL with no scheme or no host falls back to the generic summary even when the text names a
    // profiled host, and blank Unit 42 content yields an empty summary even when there is a title.
    const std::vector<Case> cases = {
        {"CyberScoop content is cleaned first", "", "https://cyberscoop.test/news/a", story,
         "Alpha story sentence one here."},
        {"CyberScoop under www gets the generic summary", "", "https://www.cyberscoop.test/news/a", story,
         generic_story},
        {"a URL without a scheme gets the generic summary", "", "cyberscoop.test/news/a", story,
         generic_story},
        {"a URL without a host gets the generic summary", "", "mailto:desk@cyberscoop.test", story,
         generic_story},
        {"a short Unit 42 content is its own summary", "", "https://unit42.vendor.test/r", short_unit42,
         short_unit42},
        {"a long Unit 42 content goes through the section summary", "", "https://unit42.vendor.test/r",
         read_fixture("summarizer", "unit42.txt"), read_fixture("summarizer", "unit42.expected")},
        {"a blank Unit 42 content gives the empty summary", "T", "https://unit42.vendor.test/r", " \n\t ",
         ""},
        {"a Fortinet page is cut at an upper-case <H1 marker", "Unrelated title",
         "https://www.fortinet.test/blog/x", fortinet_page,
         "It persists after reboot. The botnet spreads to new devices through weak passwords on exposed services "
         "today."},
        {"a CISA advisory under www gives its own summary", "", "https://www.cisa.test/news/x",
         read_fixture("summarizer", "cisa.txt"), read_fixture("summarizer", "cisa.expected")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary_for_item(c.title, c.url, c.content, settings), c.expected) << c.name;
    }
}

TEST(SiteProfiles, Unit42LengthThresholdIs2000Bytes) {
    const SiteSettings settings = test_settings();
    std::string head =
        "Executive Summary\n\nThe actor abused a zero-day in the VPN appliance to reach the network.\n\n";
    // head plus enough x bytes to total exactly 2000; at that size the content is returned
    // unchanged.
    std::string at_limit = head + std::string(2000 - head.size(), 'x');
    ASSERT_EQ(at_limit.size(), 2000u);
    EXPECT_EQ(summary_for_item("", "https://unit42.vendor.test/r", at_limit, settings), at_limit);
    std::string over = at_limit + "x";
    // One byte more sends it through the section summary: the Executive Summary heading is dropped
    // and the remaining text is joined with a single space, keeping all 2001 - head.size() x
    // bytes.
    EXPECT_EQ(summary_for_item("", "https://unit42.vendor.test/r", over, settings),
              "The actor abused a zero-day in the VPN appliance to reach the network. " +
                  std::string(2001 - head.size(), 'x'));
}

TEST(SiteProfiles, FortinetSummaryReadsAtMost9000BytesOfCleanedText) {
    const SiteSettings settings = test_settings();
    // One huge technical start paragraph: the summary may only see its first 9000 bytes.
    std::string start =
        "Attackers exploit the router flaw in a campaign that we observed for many weeks now.";
    // start is 84 bytes, so the cleaned text has 84 + 1 + 8950 = 9035 bytes before " Tail", which
    // puts the tail sentence past the 9000-byte window.
    std::string page = "<p>" + start + " " + std::string(8950, 'a') + " Tail sentence beyond the cut.</p>";
    std::string summary = summary_for_item("", "https://fortinet.test/x", page, settings);
    EXPECT_EQ(summary.find("Tail sentence"), std::string::npos);
    EXPECT_FALSE(summary.empty());
}

}  // namespace
}  // namespace orvik::summarizer
