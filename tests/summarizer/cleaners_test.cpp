/*
 * Tests of the per-site cleaners and section summaries, each of which turns raw page or article
 * text into a shorter text. Fixture pairs from the summarizer fixture folder are compared byte for
 * byte. Empty and hostile input must give "" and valid UTF-8, and a page built to scale with k
 * must cost time roughly in proportion to k. Per-site tables then pin the paragraph-choice rules.
 * Helpers build pages whose paragraphs are known, so the expected slice can be computed from
 * indexes.
 */
#include "summarizer/cleaners.h"
#include "summarizer/summarize.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/support.h"

namespace orvik::summarizer {
namespace {

using orvik::testing::fixtures_dir;
using orvik::testing::read_file;
using orvik::testing::read_fixture;

// Puts sep only between parts, so an empty vector gives "" and one part gives itself.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// clean is a std::function so that plain cleaners and lambdas wrapping the optional-returning
// unit42_section_summary fit one table.
struct FixtureCase {
    const char* input;
    const char* expected;
    std::function<std::string(std::string_view)> clean;
};

TEST(SiteCleaners, EachSiteFixtureGivesItsExactOutput) {
    // An absent Unit 42 result is written as "<nothing>", so its expected file can tell it apart
    // from an empty summary.
    const std::vector<FixtureCase> cases = {
        {"fortinet.html", "fortinet.expected", clean_fortinet_article},
        {"checkpoint.html", "checkpoint.expected", clean_checkpoint_article},
        {"unit42.txt", "unit42.expected",
         [](std::string_view c) { return unit42_section_summary(c).value_or("<nothing>"); }},
        {"cisa.txt", "cisa.expected", cisa_advisory_summary},
        {"cyberscoop.txt", "cyberscoop.expected", clean_cyberscoop_article},
        {"securelist.txt", "securelist.expected", clean_securelist_article},
        {"welivesecurity.txt", "welivesecurity.expected", clean_welivesecurity_article},
        {"socprime.txt", "socprime.expected", clean_socprime_article},
    };
    for (const auto& c : cases) {
        // The whole cleaned text must equal the expected file byte for byte; the input name labels
        // a failure.
        EXPECT_EQ(c.clean(read_fixture("summarizer", c.input)), read_fixture("summarizer", c.expected))
            << c.input;
    }
}

TEST(SiteCleaners, EmptyAndHostileInputNeverFails) {
    // Here the Unit 42 wrapper maps an absent result to "", so every one of the eight must turn ""
    // into "".
    const std::vector<std::function<std::string(std::string_view)>> cleaners = {
        clean_fortinet_article,   clean_checkpoint_article,
        cisa_advisory_summary,    clean_cyberscoop_article,
        clean_securelist_article, clean_welivesecurity_article,
        clean_socprime_article,   [](std::string_view c) { return unit42_section_summary(c).value_or(""); },
    };
    // 20000 '<' with no '>', two invalid bytes, 5000 '{', then 200 unclosed script tags, each
    // followed by a blank line. Only the validity of the output's UTF-8 is checked, so the invalid
    // bytes must not come through unchanged.
    std::string hostile = "<p>" + std::string(20000, '<') + "\xff\xfe" + std::string(5000, '{') + "</p>";
    for (std::size_t i = 0; i < 200; ++i) hostile += "<script>" + std::to_string(i) + "\n\n";
    for (const auto& clean : cleaners) {
        EXPECT_EQ(clean(""), "");
        EXPECT_TRUE(text::is_valid_utf8(clean(hostile)));
    }
}

// ---- Page paragraphs of the vendor cleaners ----

TEST(VendorPageParagraphs, MarkupRemoval) {
    // A page of one paragraph: the Check Point cleaner then returns that paragraph.
    struct Case {
        const char* name;
        std::string page;
        std::string text;
    };
    // "<b<i>" is a single tag, because it ends at the first '>'. "<>" stays as text. An unclosed
    // script loses only its opening tag. A comment ends at "-->" even with a '>' inside it, and
    // "<!-- open text." has no '>' so it stays. Tabs, carriage returns and runs of spaces become
    // one space.
    const std::vector<Case> cases = {
        {"a tag runs from its first '<' to the next '>'", "<p>Alpha <b<i>beta.</p>", "Alpha beta."},
        {"an empty pair of angle brackets is no tag", "<p>x <> y.</p>", "x <> y."},
        {"scripts in any case with their content", "<SCRIPT type=x>var a;</Script>Left text.", "Left text."},
        {"an unclosed script only loses its tag", "<script>unclosed and text.", "unclosed and text."},
        {"comments up to their end, even holding a '>'", "<!-- a > b -->Kept text.", "Kept text."},
        {"an unclosed comment without '>' stays", "<!-- c1 --><!-- open text.", "<!-- open text."},
        {"styles with their content", "<style>p { x: 1 }</style><div>Styled away.</div>", "Styled away."},
        {"blank runs collapse", "<p>First   one\tand\r more.</p>", "First one and more."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_checkpoint_article(c.page), c.text) << c.name;
    }
}

TEST(SiteCleaners, AdversarialPagesStayFast) {
    // Many openers without closers, long runs without blanks, many years and
    // terminators: every cleaner and the summary must stay linear, eight
    // times the page costing about eight times the time.
    EXPECT_TRUE(testing::grows_linearly(testing::cpu_growth([](int k) {
        const std::size_t n = static_cast<std::size_t>(k);
        std::string page;
        // Each 25-byte piece of openers without closers repeats 1250·k times, which is 31250 bytes
        // for k = 1.
        for (std::size_t i = 0; i < 1250 * n; ++i) page += "<script <!-- <style 2024 ";
        // 12500·k dots with no blank, then 6250·k '<' with no '>'.
        page += std::string(12500 * n, '.') + std::string(6250 * n, '<') + " report";
        // 1250·k copies of the 9-byte abbreviation run, so with the lines above the page is
        // 61250·k + 7 bytes.
        for (std::size_t i = 0; i < 1250 * n; ++i) page += "U.S.e.g. ";
        EXPECT_TRUE(text::is_valid_utf8(clean_fortinet_article(page)));
        EXPECT_TRUE(text::is_valid_utf8(clean_checkpoint_article(page)));
        EXPECT_TRUE(text::is_valid_utf8(clean_welivesecurity_article(page)));
        EXPECT_TRUE(text::is_valid_utf8(clean_securelist_article(page)));
        EXPECT_TRUE(text::is_valid_utf8(clean_socprime_article(page)));
        EXPECT_TRUE(text::is_valid_utf8(clean_cyberscoop_article(page)));
        EXPECT_TRUE(text::is_valid_utf8(cisa_advisory_summary(page)));
        // Only the time is measured here; the result is discarded.
        unit42_section_summary(page);
        EXPECT_TRUE(text::is_valid_utf8(summarize("", page, {8, 5, 1800})));
    })));
}

// ---- Fortinet ----

TEST(FortinetCleaner, StartParagraphOfAtLeast1800BytesStandsAlone) {
    // 33 + 1800 + 1 = 1834 bytes, at least 1800, so this paragraph is returned without the one
    // that follows.
    std::string long_start = "Attackers exploit a router flaw. " + std::string(1800, 'x') + ".";
    std::string page = "<p>" + long_start + "</p><p>Next paragraph that follows the start one.</p>";
    EXPECT_EQ(clean_fortinet_article(page), long_start);
}

TEST(FortinetCleaner, WithoutATechnicalParagraphStartsAtTheFirstKept) {
    std::string page =
        "<p>First kept paragraph, plain words.</p><p>Second one, also plain.</p>"
        "<p>Third one here.</p><p>Fourth is left out.</p>";
    // With no technical paragraph, the first three kept paragraphs are returned, joined by a blank
    // line; the fourth is dropped.
    EXPECT_EQ(clean_fortinet_article(page),
              "First kept paragraph, plain words.\n\nSecond one, also plain.\n\nThird one here.");
    // A script and a lone "Share" leave no kept paragraph, so the result is "".
    EXPECT_EQ(clean_fortinet_article("<script>var a = 1;</script><p>Share</p>"), "");
}

// ---- Check Point ----

// n kept paragraphs; keyword paragraphs at the given indexes.
std::string checkpoint_page(std::size_t n, const std::vector<std::size_t>& keyword_at,
                            std::vector<std::string>* paragraphs) {
    std::string page;
    for (std::size_t i = 0; i < n; ++i) {
        bool kw = std::find(keyword_at.begin(), keyword_at.end(), i) != keyword_at.end();
        // Only the first word marks a keyword paragraph, and the number makes each paragraph
        // distinct, so a slice that starts or ends wrong shows in the output.
        std::string p = (kw ? "Exploit" : "Plain") + std::string(" paragraph number ") + std::to_string(i) +
                        " has enough words to count here.";
        paragraphs->push_back(p);
        page += "<p>" + p + "</p>\n";
    }
    return page;
}

TEST(CheckpointCleaner, SkipsTheFirst35PercentRoundedInSinglePrecision) {
    struct Case {
        std::size_t n;
        std::vector<std::size_t> keyword_at;
        std::size_t expected_start;
    };
    // In each case the start is the first keyword paragraph at or after round(0.35f · n): for n =
    // 10 the keyword at 3 lies before 3.5 → 4, so 4 is chosen; for n = 30, 10.5 rounds to 11,
    // passing over the keyword at 10.
    const std::vector<Case> cases = {
        {10, {3, 4}, 4},     // 3.5 rounds up to 4
        {3, {0, 1}, 1},      // 1.05 -> 1
        {1, {0}, 0},         // 0.35 -> 0
        {30, {10, 11}, 11},  // the single-precision product is exactly 10.5
    };
    for (const auto& c : cases) {
        std::vector<std::string> paragraphs;
        std::string page = checkpoint_page(c.n, c.keyword_at, &paragraphs);
        std::vector<std::string> expected;
        // Up to three paragraphs from the start, fewer where the page ends first: for n = 3 and
        // start 1, only paragraphs 1 and 2.
        for (std::size_t i = c.expected_start; i < paragraphs.size() && i < c.expected_start + 3; ++i)
            expected.push_back(paragraphs[i]);
        EXPECT_EQ(clean_checkpoint_article(page), join(expected, "\n\n")) << c.n;
    }
}

TEST(CheckpointCleaner, WithoutAKeywordParagraphReturnsThreeFromTheMiddle) {
    std::vector<std::string> paragraphs;
    std::string page = checkpoint_page(10, {}, &paragraphs);
    // With no keyword paragraph among ten, indexes 5, 6 and 7 are returned.
    EXPECT_EQ(clean_checkpoint_article(page), join({paragraphs[5], paragraphs[6], paragraphs[7]}, "\n\n"));
}

TEST(CheckpointCleaner, TitleLikeParagraphsAreDroppedOnlyUpTo64Bytes) {
    std::string long_title = "A Very Long Title Like Paragraph That Goes On And On For Words";  // 62 bytes
    std::string longer_title = long_title + " And";                                             // 66 bytes
    std::string page = "<p>" + long_title + "</p><p>" + longer_title + "</p>";
    // The 62-byte title-like paragraph is dropped; the 66-byte one, over the 64-byte bound, stays
    // and is all that is left.
    EXPECT_EQ(clean_checkpoint_article(page), longer_title);
}

// ---- Unit 42 ----

std::string blocks(const std::vector<std::string>& b) { return join(b, "\n\n"); }

TEST(Unit42Summary, Strategies) {
    const std::string s1 = "The actor abused a zero-day in the VPN appliance to reach the internal network.";
    const std::string s2 = "It then moved laterally with stolen credentials over several weeks.";
    const std::string prose =
        "This long paragraph explains the campaign in detail and has far more than twelve words in it.";
    // 300 + 41 = 341 bytes, so as a summary block it reaches the 300-byte bound and is returned
    // alone.
    const std::string long_block = std::string(300, 'a') + " and the rest of a long summary sentence.";
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> expected;
    };
    // The heading match ignores letter case and the width of inner blanks. In the fallback, prose
    // (over twelve words) is followed by s2, and the short "Conclusion" block ends the search
    // before s1.
    const std::vector<Case> cases = {
        {"heading in any letter case, short summary takes the next block",
         blocks({"EXECUTIVE   SUMMARY", s1, s2, "More text."}), s1 + " " + s2},
        {"a summary block of 300 bytes or more stands alone", blocks({"Executive Summary", long_block, s2}),
         long_block},
        {"a title-like block after the heading sends the search to the fallback",
         blocks({"Executive Summary", "Threat Brief: Operation Nightfall", "Short Title", prose}), prose},
        {"the takeaway heading",
         blocks({"Intro words only", "The Takeaway", "Cortex customers are protected.", s1, s2}),
         s1 + " " + s2},
        {"a block that merely contains the phrase is used when no heading block exists",
         blocks(
             {"In this executive summary we describe the campaign and the actor behind it at length.", s1}),
         s1},
        {"no heading and no block of twelve words gives nothing",
         blocks({"Short one.", "Another short block.", "Tags: malware"}), std::nullopt},
        {"fallback appends following blocks while under 300 bytes and stops at a short heading",
         blocks({"Menu", prose, s2, "Conclusion", s1}), prose + " " + s2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unit42_section_summary(c.content), c.expected) << c.name;
    }
}

TEST(Unit42Summary, LineTests) {
    // The phrase tests ignore letter case ("SEEKBAR"), as do the script tests ("VAR"); prose that
    // holds "variable" is not a script line.
    EXPECT_TRUE(is_boilerplate_phrase("Related Posts"));
    EXPECT_TRUE(is_boilerplate_phrase("Drag the SEEKBAR to move"));
    EXPECT_FALSE(is_boilerplate_phrase("The actor used nothing new."));
    EXPECT_TRUE(is_script_line("jQuery(function(){ run(); });"));
    EXPECT_TRUE(is_script_line("VAR x = 1"));
    EXPECT_FALSE(is_script_line("The variable name was random."));
}

// ---- CISA ----

TEST(CisaSummary, CaseTable) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    // Lines of one paragraph are joined with a space. In the last case "One. Two." gives two
    // sentence ends and "Three. Four." makes four, more than three, so "Five." is left out.
    // Navigation alone gives back the whole content, without its leading blanks and final newline.
    const std::vector<Case> cases = {
        {"empty content", "", ""},
        {"without a release line the text starts at the second line",
         "Heading line. Not used.\nFirst real sentence. Second one.\n\nThird here.",
         "First real sentence. Second one. Third here."},
        {"only navigation after the release line returns the whole content",
         "  Alert\nReleased March 1\nHome\nNews\nAbout CISA\n",
         "Alert\nReleased March 1\nHome\nNews\nAbout CISA"},
        {"stops at a line that is just tags",
         "Released\nToday we warn about X\nMore words\n\nTags\nIgnored sentence.",
         "Today we warn about X More words"},
        {"paragraphs stop once more than three sentence ends are collected",
         "Released\nOne. Two.\n\nThree. Four.\n\nFive.", "One. Two. Three. Four."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cisa_advisory_summary(c.content), c.expected) << c.name;
    }
}

// ---- CyberScoop ----

TEST(CyberscoopCleaner, CutsAtTheFirstMarkerEvenMidArticle) {
    std::string content =
        "First paragraph of the story goes here.\nTop Stories\nSecond paragraph is lost now.";
    // Everything from the "Top Stories" line on is cut, even the story's own second paragraph.
    EXPECT_EQ(clean_cyberscoop_article(content), "First paragraph of the story goes here.");
}

TEST(CyberscoopCleaner, ConsecutiveRepeatsOnlyAppearOnce) {
    std::string content =
        "Line one is here today.\nLine one is here today.\nOther line stays here.\n"
        "Line one is here today.";
    // Only a repeat that directly follows the same line is dropped; the third copy, after another
    // line, stays.
    EXPECT_EQ(clean_cyberscoop_article(content),
              "Line one is here today.\nOther line stays here.\nLine one is here today.");
}

// ---- Securelist ----

TEST(SecurelistCleaner, ParagraphChoice) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    // In the last case no paragraph qualifies, so the content comes back with its tab turned into
    // a space and its trailing newline removed.
    const std::vector<Case> cases = {
        {"the first dated paragraph wins over a longer one",
         "Mar. 3, 2025 short dated paragraph here\n\nA much longer paragraph with many more letters in it than the other",
         "Mar. 3, 2025 short dated paragraph here"},
        {"equal letter counts take the last paragraph",
         "Alpha beta gamma delta one\n\nAlpha beta gamma delta two", "Alpha beta gamma delta two"},
        {"no paragraph at all returns the flattened content", "Posted on today\n\tShare on x\n",
         "Posted on today\n Share on x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_securelist_article(c.content), c.expected) << c.name;
    }
}

// ---- WeLiveSecurity ----

TEST(WeLiveSecurityCleaner, WhenEveryLongParagraphHoldsAScriptMarkerTheLongestIsReturned) {
    std::string a = "window.aaaa runs " + std::string(60, 'x') +
                    " and twenty words follow here in this line of words to pass";
    std::string b = "short paragraph";
    std::string c = "window.bbbb runs " + std::string(60, 'y') +
                    " and twenty words follow here in this line of words to pass";
    // a and c have the same length and both hold a "window." marker; with that tie the later one,
    // c, is returned, and the short b is never chosen.
    EXPECT_EQ(clean_welivesecurity_article(a + "\n\n" + b + "\n\n" + c), c);
}

// ---- SOC Prime ----

TEST(SocPrimeCleaner, ProseTestsAndCuts) {
    std::string words20 =
        "one two three four five six seven eight nine ten eleven twelve thirteen "
        "fourteen fifteen sixteen seventeen eighteen nineteen twenty.";
    std::string style = ".a { x: 1 } .b { y: 2 } and " + words20 + " Done.";
    std::string prose = "Real prose starts here. And " + words20;
    // The style text holds twenty words as well, but its braces keep it from counting as prose, so
    // only the second paragraph is returned.
    EXPECT_EQ(clean_socprime_article(style + "\n\n" + prose), prose);

    std::string big =
        "Start. " + std::string(1992, 'w') + "\u00E9\u00E9";  // byte 2000 falls inside the first é
    std::string cut = clean_socprime_article(big + " " + words20);
    // "Start. " plus 1992 'w' is 1999 bytes; the cut at 2000 would split the first é, so it backs
    // up to 1999 and both é are dropped.
    EXPECT_EQ(cut, "Start. " + std::string(1992, 'w'));
    EXPECT_TRUE(text::is_valid_utf8(cut));

    // With no prose, the content is returned trimmed at both ends, with its inner blanks and blank
    // line kept.
    EXPECT_EQ(clean_socprime_article("  no prose here  \n\ncookie banner  "),
              "no prose here  \n\ncookie banner");
}

}  // namespace
}  // namespace orvik::summarizer
