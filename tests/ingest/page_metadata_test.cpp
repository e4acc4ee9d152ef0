#include <gtest/gtest.h>

#include "base/time.h"
#include "ingest/single.h"

namespace orvik::ingest {
namespace {

TEST(PageMetadata, PublicationTimesInTheFormsPagesWrite) {
    const std::pair<std::string, std::string> cases[] = {
        {"<meta property=\"article:published_time\" content=\"2025-03-10T12:00:00+02:00\">", "2025-03-10T10:00:00+00:00"},
        {"<meta property='article:published_time' content='Mon, 10 Mar 2025 12:00:00 CET'>", "2025-03-10T11:00:00+00:00"},
        {"<script>{\"datePublished\": \"2025-03-10 12:00:00 -0500\"}</script>", "2025-03-10T17:00:00+00:00"},
        {"<script>{\"datePublished\":\"Mon Mar 10 2025 12:00:00 GMT+0100 (CET)\"}</script>", "2025-03-10T11:00:00+00:00"},
        {"<meta property=\"article:published_time\" content=\"2025-03-10\">", "-"},  // a date alone
        {"<meta property=\"article:published_time\" content=\"soon\">", "-"},
    };
    for (const auto& [html, want] : cases) {
        const PageMetadata m = page_metadata(html);
        EXPECT_EQ(m.published ? format_rfc3339(*m.published) : "-", want) << html;
    }
}

}  // namespace
}  // namespace orvik::ingest
