// The X settings file: untyped YAML with plain/quoted scalar typing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/error.h"
#include "base/regex.h"
#include "ingest/x_search.h"
#include "ingest/x_settings.h"
#include "support/support.h"

namespace orvik::ingest {
namespace {

using Strings = std::vector<std::string>;

// Only text scalars survive in a list: plain numbers, true, null, nested lists and maps are
// dropped, while quoted text, yes and !!str 99 are kept as written, spaces included. A key whose
// value is not a list gives an empty list.
TEST(XSettings, ListsKeepOnlyTextElementsAsWritten) {
    const XSettings s = parse_x_settings(
        "hashtags: [threatintel, '#dfir', 1234, \"5678\", true, yes, ~, [a], {k: v}, !!str 99, 3.5]\n"
        "accounts:\n  - ' spaced '\n  - '@handle'\n"
        "users: not-a-list\n");
    EXPECT_EQ(s.hashtags, (Strings{"threatintel", "#dfir", "5678", "yes", "99"}));
    EXPECT_EQ(s.accounts, (Strings{" spaced ", "@handle"}));
    EXPECT_TRUE(s.users.empty());
}

// A typed value comes only from a plain scalar or an explicit tag: quoted '20' and 'false' are
// ignored, -3 and 2.5 are rejected, and 0x1F reads as 31 but +0x1F does not. True is a boolean
// while no and off are not, and an integer too large saturates at UINT64_MAX.
TEST(XSettings, ScalarTypeRules) {
    struct Case {
        const char* yaml;
        std::optional<std::uint64_t> max_results;
        std::optional<bool> exclude_retweets;
        std::optional<std::string> lang;
    };
    const Case cases[] = {
        {"max_results: 20\nexclude_retweets: false\nlang: de\n", 20, false, "de"},
        {"max_results: '20'\nexclude_retweets: 'false'\nlang: 12\n", {}, {}, {}},
        {"max_results: -3\nexclude_retweets: no\nlang: 'fr'\n", {}, {}, "fr"},
        {"max_results: 2.5\nexclude_retweets: off\nlang: true\n", {}, {}, {}},
        {"max_results: +0x1F\n", {}, {}, {}},  // a sign is not allowed before hex
        {"max_results: 0x1F\nexclude_retweets: True\n", 31, true, {}},
        {"max_results: !!int '7'\nexclude_retweets: !!bool 'true'\nlang: !!str 42\n", 7, true, "42"},
        {"max_results: 300\n", 300, {}, {}},
        {"max_results: 99999999999999999999999\n", UINT64_MAX, {}, {}},
        {"max_results:\nlang: null\n", {}, {}, {}},
        {"- max_results: 20\n", {}, {}, {}},  // top level is not a mapping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaml);
        const XSettings s = parse_x_settings(c.yaml);
        EXPECT_EQ(s.max_results, c.max_results);
        EXPECT_EQ(s.exclude_retweets, c.exclude_retweets);
        EXPECT_EQ(s.lang, c.lang);
    }
}

// The file's value is used when set, otherwise the default, and it is clamped to 255 rather than
// truncated.
TEST(XSettings, MaxResultsClampedNotWrapped) {
    XSettings s;
    EXPECT_EQ(x_max_results(s, 50), 50);
    s.max_results = 20;
    EXPECT_EQ(x_max_results(s, 50), 20);
    s.max_results = 300;  // would be 44 if cut to its low 8 bits
    EXPECT_EQ(x_max_results(s, 50), 255);
    s.max_results = 256;
    EXPECT_EQ(x_max_results(s, 50), 255);
}

// A missing file and a YAML syntax error both throw Error; an empty quoted bearer is read as an
// empty string, not as absent.
TEST(XSettings, BadFilesThrowTheirMessages) {
    testing::TempDir dir;
    EXPECT_THROW(read_x_settings_file((dir / "missing.yaml").string()), Error);
    testing::write_file(dir / "bad.yaml", "hashtags: [a, b\n");
    EXPECT_THROW(read_x_settings_file((dir / "bad.yaml").string()), Error);
    testing::write_file(dir / "ok.yaml", "bearer: ''\n");
    EXPECT_EQ(read_x_settings_file((dir / "ok.yaml").string()).bearer, "");
}

// Precedence runs CLI, then file, then TWITTER_BEARER; when none of the three is present the
// result is nullopt.
TEST(XSettings, BearerPrecedence) {
    XSettings file;
    file.bearer = "from-file";
    ::setenv("TWITTER_BEARER", "from-env", 1);
    EXPECT_EQ(twitter_bearer_from_env(twitter_bearer_from_config("from-cli", file)), "from-cli");
    EXPECT_EQ(twitter_bearer_from_env(twitter_bearer_from_config(std::nullopt, file)), "from-file");
    EXPECT_EQ(twitter_bearer_from_env(twitter_bearer_from_config(std::nullopt, XSettings{})), "from-env");
    EXPECT_EQ(twitter_bearer_from_env(twitter_bearer_from_config(std::string(), file)), "");  // empty counts
    ::unsetenv("TWITTER_BEARER");
    EXPECT_EQ(twitter_bearer_from_env(twitter_bearer_from_config(std::nullopt, XSettings{})), std::nullopt);
}

// The settings file shipped in config/: the searches it makes are the ones
// it means. A "#" or "@" written in the file would be doubled in the query
// ("##threatintel", "from:@CISAgov") and find nothing.
TEST(XSettings, ShippedFileSendsTheIntendedQueries) {
    // The config directory sits two levels above the fixtures directory.
    const XSettings s = read_x_settings_file(
        (orvik::testing::fixtures_dir().parent_path().parent_path() / "config" / "twitter.yaml").string());
    ASSERT_FALSE(s.hashtags.empty());
    ASSERT_FALSE(s.accounts.empty());
    ASSERT_FALSE(s.users.empty());
    // Hashtag jobs come first, then account jobs, one for each entry; lang defaults to en when the
    // file sets none.
    const std::vector<XSearchJob> jobs = x_search_jobs(s.hashtags, s.accounts, s.lang.value_or("en"));
    ASSERT_EQ(jobs.size(), s.hashtags.size() + s.accounts.size());
    const orvik::Regex hashtag_query(R"(^#[A-Za-z0-9_]+ lang:en$)");
    const orvik::Regex account_query(R"(^from:[A-Za-z0-9_]{1,15} lang:en$)");
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].query);
        const bool is_hashtag = i < s.hashtags.size();
        EXPECT_TRUE((is_hashtag ? hashtag_query : account_query).is_match(jobs[i].query));
    }
    EXPECT_EQ(jobs.front().query, "#" + s.hashtags.front() + " lang:en");
    // users produce no search jobs, so each one is checked by building its from: query by hand.
    for (const auto& user : s.users) EXPECT_TRUE(account_query.is_match("from:" + user + " lang:en")) << user;
    EXPECT_FALSE(s.bearer.has_value());  // no token is shipped
}

}  // namespace
}  // namespace orvik::ingest

// A stray comma at document level once made the YAML library loop for ever:
// the parse returns, with the reader's error or with no settings at all.
TEST(XSettingsHostile, StrayCommaEndsWithAnErrorOrNothing) {
    // Each input must end either in an Error with a non-empty message or in settings whose every
    // field is empty.
    for (const char* text : {",", "[a],", ", x", "users: [a],\n,"}) {
        SCOPED_TRACE(text);
        try {
            const orvik::ingest::XSettings s = orvik::ingest::parse_x_settings(text);
            EXPECT_TRUE(s.hashtags.empty() && s.accounts.empty() && s.users.empty());
            EXPECT_FALSE(s.lang || s.max_results || s.exclude_retweets || s.exclude_replies || s.bearer);
        } catch (const orvik::Error& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
    }
}
