/*
 * Tests extract_article_text, comparison_key and html_summary_section against fixture pages and
 * inline HTML. extract_article_text takes the blocks of a chosen container, or of the body when no
 * container is known. It drops short, noisy and repeated text and joins the remaining blocks with
 * blank lines. html_summary_section returns the text after a standalone summary heading. It stops
 * at an end marker, at more than three sentence marks or at 1200 bytes, and returns nullopt when
 * nothing qualifies.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "html/article_text.h"
#include "support/support.h"

namespace orvik::html {
namespace {

// The paragraphs expected from article_container.html, in the order they must come out.
constexpr const char* kP1 = "Researchers found a new loader spreading through poisoned search results.";
constexpr const char* kP2 =
    "The loader drops a remote access tool after checking the victim's locale settings.";
constexpr const char* kDiv = "A division without inner blocks is taken whole as one block of text.";
constexpr const char* kLi = "Indicators were shared with national CERT teams the same week.";

TEST(ExtractArticleTextTest, FirstContainerInOrderWithWrappersLeadBlocksAndRepeatsHandled) {
    // article wins over main and .entry-content even though they come first;
    // the category line (under 7 words), the short label and the date go;
    // the wrapper division is skipped for its paragraphs; the case- and
    // spacing-variant of the first paragraph is dropped; the second article is never read.
    EXPECT_EQ(extract_article_text(orvik::testing::read_fixture("html", "article_container.html")),
              std::string(kP1) + "\n\n" + kP2 + "\n\n" + kDiv + "\n\n" + kLi);
}

// With no known container the body's blocks are used. A frameset page has no body, so it gives "".
TEST(ExtractArticleTextTest, FallsBackToBodyAndToNothing) {
    EXPECT_EQ(extract_article_text(orvik::testing::read_fixture("html", "article_body_fallback.html")),
              "Without any known container the blocks of the page body are used.\n\n"
              "Copyright notice of the publisher, kept because it is long enough.");
    // A frameset document has no body element.
    EXPECT_EQ(extract_article_text("<html><frameset><frame src=\"a.html\"></frameset></html>"), "");
    EXPECT_EQ(extract_article_text(""), "");
}

TEST(ExtractArticleTextTest, NoiseLinesAndShortLabelsLeaveTheirBlock) {
    EXPECT_EQ(extract_article_text(orvik::testing::read_fixture("html", "article_noise_lines.html")),
              "Attackers abused a signed driver to disable endpoint protection tools. "
              "The driver was revoked by its vendor two days after the first report.");
}

TEST(ExtractArticleTextTest, RepeatedLeadSentenceIsRemoved) {
    EXPECT_EQ(extract_article_text(orvik::testing::read_fixture("html", "article_repeated_lead.html")),
              "A new ransomware strain has hit three regional hospitals. Staff reverted to paper records.");
}

// Each body is wrapped in html, body and article tags, so these cases test only the block rules,
// not the choice of container.
TEST(ExtractArticleTextTest, BlockRules) {
    struct Case {
        const char* name;
        const char* body;  // inside <article>
        const char* expected;
    };
    // In the 40-byte case, the short paragraph has seven words but only 37 bytes, so it goes on
    // size alone. A newline inside a paragraph becomes a space, and no-break spaces come out as
    // plain spaces.
    const Case cases[] = {
        {"no block reaches seven words: all are kept",
         "<p>Supplementary infrastructure characteristics observed</p>"
         "<p>Additional telemetry correlation methodology</p>",
         "Supplementary infrastructure characteristics observed\n\nAdditional telemetry correlation methodology"},
        {"blocks under 40 bytes go",
         "<p>Fewer than forty bytes in this block.</p><p>"
         "This block has enough words and bytes to be kept here.</p>",
         "This block has enough words and bytes to be kept here."},
        {"a long single-word line stays",
         "<p>Supercalifragilisticexpialidocious-and-even-longer-token-here-xx\nand it goes on with more words</p>",
         "Supercalifragilisticexpialidocious-and-even-longer-token-here-xx and it goes on with more words"},
        {"list items holding a paragraph appear once (same key)",
         "<ul><li><p>Each indicator was checked against three sandboxes.</p></li></ul>",
         "Each indicator was checked against three sandboxes."},
        {"three marks, first two sentences differ",
         "<p>One sentence here. Another one there! And a third?</p>",
         "One sentence here. Another one there! And a third?"},
        {"repeat over a paragraph break keeps the rest verbatim",
         "<p>The flaw is critical and easy to exploit.</p><p>the flaw is CRITICAL and easy to exploit. "
         "Patch within a day.</p>",
         "The flaw is critical and easy to exploit. Patch within a day."},
        {"nbsp counts as a blank", "<p>Words\u00A0joined\u00A0by\u00A0no-break\u00A0spaces make a block.</p>",
         "Words joined by no-break spaces make a block."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            extract_article_text(std::string("<html><body><article>") + c.body + "</article></body></html>"),
            c.expected);
    }
}

// Runs of whitespace, including the em space U+2003, become one space. Ends are trimmed, and
// letters are lowercased beyond ASCII, so É becomes é. Text that is all blank gives "".
TEST(ComparisonKeyTest, TrimsLowersAndJoinsRuns) {
    EXPECT_EQ(comparison_key("  Hello\t\n  WORLD\xE2\x80\x83!  "), "hello world !");
    EXPECT_EQ(comparison_key("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(comparison_key(" \n "), "");
}

// Entities such as &amp; and &nbsp; come out as written, not decoded.
TEST(HtmlSummarySectionTest, ExecutiveSummaryWinsAndEndsAtMarker) {
    EXPECT_EQ(html_summary_section(orvik::testing::read_fixture("html", "summary_section.html")),
              "Researchers tracked a smishing &amp; vishing campaign. It relies on two&nbsp;loaders "
              "Victims were in finance and retail!");
}

// Sentence marks are counted across paragraphs, and the section stops after the paragraph that
// takes the count past three. Of the tag lines, "TAGS: x" is kept, while "tags malware" and a lone
// "Tags" end the section. A comment is cut at its first >, so its tail "b -->" stays in the text.
TEST(HtmlSummarySectionTest, Cases) {
    struct Case {
        const char* name;
        const char* html;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"no heading", "<p>Plain page.</p><p>Nothing labelled.</p>", std::nullopt},
        {"heading followed only by end markers",
         "<h2>Executive Summary</h2><p>About Unit 42</p><p>More text.</p>", std::nullopt},
        {"heading must stand alone", "<p>Executive summary of the week</p><p>Text.</p>", std::nullopt},
        {"takeaway used without executive summary", "<h3>The  Takeaway</h3><p>Patch now.</p>",
         std::string("Patch now.")},
        {"stops once more than three sentence marks",
         "<h2>executive summary</h2><p>One. Two.</p><p>Three. Four.</p><p>Five.</p>",
         std::string("One. Two. Three. Four.")},
        {"exactly three marks go on",
         "<h2>Executive Summary</h2><p>One. Two. Three.</p><p>Four</p><p>Tags</p>",
         std::string("One. Two. Three. Four")},
        {"tags with a blank ends", "<h2>Executive Summary</h2><p>Kept</p><p>TAGS: x</p><p>tags malware</p>",
         std::string("Kept TAGS: x")},
        {"about unit42 ends", "<h2>Executive Summary</h2><p>Kept</p><p>About Unit42 research</p>",
         std::string("Kept")},
        {"br splits paragraphs; lines of one paragraph join",
         "<h2>Executive Summary</h2>line one\nline\t\ttwo<br>next one",
         std::string("line one line two next one")},
        {"style and script content removed, comment cut at its first >",
         "<h2>Executive Summary</h2><style>p{}</style><script type=x>a.b()</script><!-- a > b -->kept",
         std::string("b -->kept")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_summary_section(c.html), c.expected);
    }
}

// Each paragraph is about 33 bytes and has no sentence mark, so only the 1200-byte cap ends the
// section. Since é takes two bytes, the cut may back off one byte to stay on a character boundary,
// which is why 1199 is allowed.
TEST(HtmlSummarySectionTest, CutsAt1200BytesOnACharacterBoundary) {
    std::string html = "<h2>Executive Summary</h2>";
    for (int i = 0; i < 60; ++i)
        html += "<p>\xC3\xA9t\xC3\xA9 sans point final num\xC3\xA9ro " + std::to_string(i) + "</p>";
    const auto section = html_summary_section(html);
    ASSERT_TRUE(section);
    EXPECT_LE(section->size(), 1200u);
    EXPECT_GE(section->size(), 1199u);
    EXPECT_TRUE(text::is_valid_utf8(*section));
    EXPECT_TRUE(section->starts_with("\xC3\xA9t\xC3\xA9 sans point final num\xC3\xA9ro 0 \xC3\xA9t\xC3\xA9"));
}

}  // namespace
}  // namespace orvik::html
