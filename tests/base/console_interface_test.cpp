#include "base/console_interface.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace orvik::console {
namespace {

TEST(ConsoleInterface, OptionWords) {
    EXPECT_EQ(option_word(kIncludeJunkOption), "--include-junk");
    EXPECT_EQ(option_word(kDbOption), "--db");
}

// What the console prints is what the desktop recognises, and nothing else is.
TEST(ConsoleInterface, TheDesktopReadsTheLinesTheConsolePrints) {
    const std::string partly = unread_sources_text(1, 3, kSearchesNoun, "twitter:#x: HTTP 401");
    EXPECT_EQ(partly, "1 of 3 search(es) could not be read: twitter:#x: HTTP 401");
    for (const char* noun : {kFeedsNoun, kSearchesNoun, kAccountsNoun}) {
        const std::string text = unread_sources_text(2, 2, noun, "https://down.test/feed: HTTP 503");
        EXPECT_TRUE(is_unread_sources_line(kWarningPrefix + text)) << text;
        EXPECT_TRUE(is_unread_sources_line(kErrorPrefix + text)) << text;
        EXPECT_TRUE(is_unread_sources_line(text)) << text;
    }
    for (const char* other :
         {"[!] feed https://down.test/feed: HTTP 503", "2 of 2 items could not be read: x",
          "[ingest] 1 of 2 feed(s) could not be read: x", "1 of 2 feed(s) could not be read"})
        EXPECT_FALSE(is_unread_sources_line(other)) << other;

    EXPECT_EQ(stix_count_line(3), "[+] 3 indicator(s) in the bundle");
    EXPECT_EQ(stix_count_in(stix_count_line(3)), "3 indicator(s) in the bundle");
    EXPECT_EQ(stix_count_line(0), kNoIndicatorsLine);
    EXPECT_EQ(stix_count_in(stix_count_line(0)), std::nullopt);
    EXPECT_EQ(stix_count_in("[+] Exported STIX 2.1 bundle: exports/iocs_stix.json"), std::nullopt);
}

TEST(ConsoleInterface, ArticlePageAndEnrichmentLines) {
    const std::string pages = unfetched_pages_text(3, 60, "https://news.test/a: HTTP 404");
    EXPECT_EQ(pages, "3 of 60 article page(s) could not be fetched: https://news.test/a: HTTP 404");
    EXPECT_TRUE(is_unfetched_pages_line(kWarningPrefix + pages));
    EXPECT_TRUE(is_unfetched_pages_line(pages));
    EXPECT_FALSE(is_unfetched_pages_line("[!] 1 of 2 feed(s) could not be read: x"));
    EXPECT_FALSE(is_unread_sources_line(kWarningPrefix + pages));

    EXPECT_EQ(enrich_pace_line(17, 16), "[enrich] 17 IOC(s) to look up, about 5 min at one lookup per 16 s");
    EXPECT_EQ(enrich_pace_line(1, 16), "[enrich] 1 IOC(s) to look up, about 1 min at one lookup per 16 s");
    const std::string summary = enrich_summary_line(17, 15, 2);
    EXPECT_EQ(summary, "[enrich] 17 looked up: 15 enriched, 2 failed");
    EXPECT_TRUE(is_enrich_summary_line(summary));
    EXPECT_FALSE(is_enrich_summary_line(enrich_pace_line(17, 16)));
    // The IOCs' counts, then each provider's of its own requests.
    const std::string by_provider = enrich_summary_line(
        17, 15, 0,
        {{"VirusTotal", 17, 17, "401 Unauthorized"}, {"URLhaus", 1, 12, "500 Internal Server Error; x"}});
    EXPECT_EQ(
        by_provider,
        "[enrich] 17 looked up: 15 enriched, 0 failed; VirusTotal: 17 of 17 lookups failed: 401 Unauthorized; "
        "URLhaus: 1 of 12 lookups failed: 500 Internal Server Error; x");
    EXPECT_TRUE(is_enrich_summary_line(by_provider));
    EXPECT_FALSE(is_enrich_summary_line(summary + "; and more"));
}

}  // namespace
}  // namespace orvik::console
