/*
 * Checks what page_metadata pulls from a page's HTML: the publication time, the title and the
 * author. Each test runs a table of cases through page_metadata and compares fields, tagging a
 * failure with the case's HTML or name. Publication times are compared after format_rfc3339, so
 * every accepted form must come out as the same UTC instant, and a missing time is written "-".
 * Title and author are compared as optionals, so an empty string and no value are different
 * results.
 */
#include <gtest/gtest.h>

#include "base/time.h"
#include "ingest/single.h"

namespace orvik::ingest {
namespace {

TEST(PageMetadata, PublicationTimesInTheFormsPagesWrite) {
    // Each form is converted to UTC: 12:00 at +02:00 gives 10:00, 12:00 CET (+01:00) gives 11:00,
    // and 12:00 at -0500 gives 17:00. A date with no time, or text that is no date, leaves
    // published empty.
    const std::pair<std::string, std::string> cases[] = {
        {"<meta property=\"article:published_time\" content=\"2025-03-10T12:00:00+02:00\">",
         "2025-03-10T10:00:00+00:00"},
        {"<meta property='article:published_time' content='Mon, 10 Mar 2025 12:00:00 CET'>",
         "2025-03-10T11:00:00+00:00"},
        {"<script>{\"datePublished\": \"2025-03-10 12:00:00 -0500\"}</script>", "2025-03-10T17:00:00+00:00"},
        {"<script>{\"datePublished\":\"Mon Mar 10 2025 12:00:00 GMT+0100 (CET)\"}</script>",
         "2025-03-10T11:00:00+00:00"},
        {"<meta property=\"article:published_time\" content=\"2025-03-10\">", "-"},  // a date alone
        {"<meta property=\"article:published_time\" content=\"soon\">", "-"},
    };
    for (const auto& [html, want] : cases) {
        const PageMetadata m = page_metadata(html);
        // Mapping an empty published to "-" lets both outcomes compare as plain strings.
        EXPECT_EQ(m.published ? format_rfc3339(*m.published) : "-", want) << html;
    }
}

// The head is read as the HTML parser reads it.
TEST(PageMetadata, TitleAndAuthorAsTheParserReadsThem) {
    // std::nullopt means the page must give no value; an engaged empty string means it must give
    // the empty title.
    struct Case {
        const char* name;
        std::string html;
        std::optional<std::string> title;
        std::optional<std::string> author;
    };
    // An empty og:title falls through to the next source, but a blank one is trimmed to "" and
    // still wins. An empty head title lets a later title inside svg be used.
    const Case cases[] = {
        {"apostrophe inside a double-quoted value",
         "<meta property=\"og:title\" content=\"Ivanti's zero-day: what defenders should do\">",
         "Ivanti's zero-day: what defenders should do", std::nullopt},
        {"references decoded",
         "<meta property=\"og:title\" content=\"Patch &amp; pray &#8211; what&#39;s next\">",
         "Patch & pray \u2013 what's next", std::nullopt},
        {"content written first",
         "<meta content=\" First \" property=\"og:title\"><meta content=\"Ann\" name=\"author\">", "First",
         "Ann"},
        {"unquoted values and upper-case names",
         "<META PROPERTY=og:title CONTENT=Bare><META NAME=author CONTENT='O&#39;Neil'>", "Bare", "O'Neil"},
        {"og:title wins over the title element",
         "<title>Site</title><meta property=\"og:title\" content=\"OG\">", "OG", std::nullopt},
        {"title element with references, trimmed", "<title>\n  Tom &amp; Jerry&#x27;s  </title>",
         "Tom & Jerry's", std::nullopt},
        {"an empty og:title counts as none",
         "<meta property=\"og:title\" content=\"\"><title>Fallback</title>", "Fallback", std::nullopt},
        {"a blank og:title gives the empty title",
         "<meta property=\"og:title\" content=\"  \"><title>Not this</title>", "", std::nullopt},
        {"the first non-empty og:title",
         "<meta property=\"og:title\" content=\"\"><meta property=\"og:title\" content=\"Two\">", "Two",
         std::nullopt},
        {"an empty title element counts as none",
         "<title></title><body><svg><title>Icon</title></svg></body>", "Icon", std::nullopt},
        {"other properties and names do not count",
         "<meta property=\"og:site_name\" content=\"S\"><meta name=\"twitter:title\" content=\"T\">"
         "<meta name=\"Author\" content=\"case matters\"><meta property=\"og:title\">",
         std::nullopt, std::nullopt},
        {"nothing", "<p>No head at all</p>", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const PageMetadata m = page_metadata(c.html);
        EXPECT_EQ(m.title, c.title) << c.name;
        EXPECT_EQ(m.author, c.author) << c.name;
    }
    // With both a meta published_time and a JSON datePublished present, the meta value, written
    // first here, is kept: 12:00Z, not the 2020 date.
    const PageMetadata first = page_metadata(
        "<meta content=\"2025-03-10T12:00:00Z\" property=\"article:published_time\">"
        "<script>{\"datePublished\": \"2020-01-01T00:00:00Z\"}</script>");
    EXPECT_EQ(first.published ? format_rfc3339(*first.published) : "-", "2025-03-10T12:00:00+00:00");
}

}  // namespace
}  // namespace orvik::ingest
