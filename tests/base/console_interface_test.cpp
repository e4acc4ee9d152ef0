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

}  // namespace
}  // namespace orvik::console
