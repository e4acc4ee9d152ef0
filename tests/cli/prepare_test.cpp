// What run preparation derives from the configuration files: the keyed
// source metadata and the de-duplicated feed list.
#include <gtest/gtest.h>

#include "commands/prepare.h"
#include "commands/source_meta.h"

namespace orvik {
namespace {

// Checks what run preparation derives from the configuration: confidence words are reduced to
// High, Medium or Low, and source metadata is keyed by normalised host. It also checks that the
// feed list loses only exact duplicates, and sets the shared user agent and request timeout. Each
// test calls one commands function directly and compares its result with literal expectations.
TEST(SourceMetaMap, ConfidenceWordsBecomeHighMediumOrLow) {
    // Unrecognised or empty words give Medium, and leading and trailing Unicode spaces are
    // trimmed. An absent value stays absent.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"  HIGH  ", "High"},         {"Hi", "High"},    {"lo", "Low"},  {"Low ", "Low"},
        {"medium", "Medium"},         {"hgh", "Medium"}, {"", "Medium"}, {"\u00a0high\u3000", "High"},
        {"HİGH", "Medium"},  // only ASCII letters are lower-cased
        {std::nullopt, std::nullopt},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in.value_or("<absent>"));
        EXPECT_EQ(commands::normalize_confidence(in), want);
    }
}

TEST(SourceMetaMap, HostsAreNormalisedAndCollapse) {
    config::SourceMetaMap loaded;
    loaded["WWW.Example.COM"] = {"Pub", "DE", "hi"};
    loaded["example.com"] = {"Pub", "DE", "hi"};
    loaded[" www.www.other.org\t"] = {std::nullopt, "US", std::nullopt};
    const config::SourceMetaMap map = commands::build_source_meta_map(loaded);
    // Two entries remain because the first two hosts collapse to example.com.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("example.com"), (config::SourceMeta{"Pub", "DE", "High"}));
    EXPECT_EQ(map.at("other.org"), (config::SourceMeta{std::nullopt, "US", std::nullopt}));
}

TEST(RunPreparation, FeedListKeepsFirstOccurrencesByteForByte) {
    const std::vector<std::string> in = {"https://a/rss",  "https://b/rss", "https://a/rss",
                                         "https://a/rss/", "https://A/rss", "https://a/rss"};
    // Only byte-identical URLs drop, so a trailing slash or an upper-case host keeps its entry.
    EXPECT_EQ(commands::dedupe_exact(in), (std::vector<std::string>{"https://a/rss", "https://b/rss",
                                                                    "https://a/rss/", "https://A/rss"}));
}

TEST(RunPreparation, SharedClientSettings) {
    const std::string ua = commands::shared_user_agent();
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(ua.rfind("-OrvikCTI/v1.1 (+", 0), 0u) << ua;
    EXPECT_EQ(ua.back(), ')');
    // For example, 30 seconds becomes 30000 ms.
    EXPECT_EQ(commands::request_timeout(30), std::chrono::milliseconds(30000));
    // A huge --timeout stays a valid, positive duration.
    EXPECT_GT(commands::request_timeout(std::numeric_limits<std::uint64_t>::max()).count(), 0);
}

}  // namespace
}  // namespace orvik
