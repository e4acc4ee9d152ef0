/*
 * Tests the sentence splitter, the whitespace scanner and summarize through case tables, where
 * each case's name gives the rule it pins. Sentence splitting is checked against abbreviations,
 * decimals, quotes, continuations and Unicode spacing. The summarize cases cover the heading
 * shortcut, the top-up that brings an earlier paragraph back without repeating sentences, removal
 * of boilerplate lines, and the byte cap. Every summary must also stay within max_bytes and be
 * valid UTF-8, and one extra test sweeps several small caps over multibyte text.
 */
#include "summarizer/summarize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace orvik::summarizer {
namespace {

// Appends s n times; a zero or negative n gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> sentences;
};

TEST(SplitSentences, CaseTable) {
    // The table shows how splits are made: a full stop followed by a lower-case letter on the same
    // line does not split, but one on the next line does. A period between digits never splits,
    // even with a blank after it ("2024. 2025"), while a digit after a word does start a sentence.
    // Closing quotes stay with their sentence; no-break and ideographic spaces count as blanks,
    // and zero-width characters and BOMs are dropped.
    const std::vector<SplitCase> cases = {
        {"empty", "", {}},
        {"only whitespace", " \t\n\u3000 ", {}},
        {"no terminator", "No terminator at all", {"No terminator at all"}},
        {"two sentences", "First one. Second one.", {"First one.", "Second one."}},
        {"title abbreviation", "Dr. Smith arrived. He left.", {"Dr. Smith arrived.", "He left."}},
        {"figure abbreviation",
         "See Fig. 3 for details. Then more.",
         {"See Fig. 3 for details.", "Then more."}},
        {"decimal", "Version 2.5 was released. Upgrade now.", {"Version 2.5 was released.", "Upgrade now."}},
        {"decimal with blanks", "The 2024. 2025 plan", {"The 2024. 2025 plan"}},
        {"lower-case continuation", "It failed. then it worked.", {"It failed. then it worked."}},
        {"line feed before lower case", "It failed.\nthen it worked.", {"It failed.", "then it worked."}},
        {"closing quote stays", "He said \"stop.\" Then left.", {"He said \"stop.\"", "Then left."}},
        {"curly closing quote", "Ends here.\u201D Next one.", {"Ends here.\u201D", "Next one."}},
        {"ellipsis", "Wait... What happened?", {"Wait...", "What happened?"}},
        {"mixed marks", "Really?! Yes.", {"Really?!", "Yes."}},
        {"non-ASCII capital", "\u00C7a va. \u00C9lan vital.", {"\u00C7a va.", "\u00C9lan vital."}},
        {"digit starts a sentence", "It ended. 2024 was bad.", {"It ended.", "2024 was bad."}},
        {"dotted abbreviation kept whole",
         "U.S. officials said so. Others disagreed.",
         {"U.S. officials said so.", "Others disagreed."}},
        {"dotted abbreviation before a hyphen, quote or bracket",
         "A U.S.-based security firm found the flaw. The U.K.’s agency agreed (see U.S.) today.",
         {"A U.S.-based security firm found the flaw.", "The U.K.’s agency agreed (see U.S.) today."}},
        {"e.g. inside a sentence",
         "Tools e.g. Mimikatz were used. Done.",
         {"Tools e.g. Mimikatz were used.", "Done."}},
        {"no-break space and zero-width characters",
         "Alpha.\u00A0Beta\u200B done.\uFEFF",
         {"Alpha.", "Beta done."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_sentences(c.text), c.sentences) << c.name;
    }
}

TEST(NextNonSpaceChar, FindsTheCharacterAndItsIndex) {
    // Starting at byte 1, the scan skips a space (1 byte), U+00A0 (2 bytes) and U+2003 (3 bytes),
    // so it finds É at byte 1 + 1 + 2 + 3 = 7 and returns the code point together with that byte
    // index.
    auto found = next_non_space_char("a \u00A0\u2003\u00C9x", 1);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, U'\u00C9');
    EXPECT_EQ(found->second, 1u + 1 + 2 + 3);
    // No value is returned when only whitespace remains, or when the start index is at or past the
    // end of the string.
    EXPECT_FALSE(next_non_space_char("ab  \n", 2).has_value());
    EXPECT_FALSE(next_non_space_char("ab", 2).has_value());
    EXPECT_FALSE(next_non_space_char("ab", 7).has_value());
}

struct SummaryCase {
    const char* name;
    std::string title;
    std::string content;
    std::string summary;
    // By default a case uses {8, 5, 1800}; the last field is max_bytes, and the case names below
    // give the first two as max_sentences and min_sentences.
    SummaryOptions options = {8, 5, 1800};
};

TEST(Summarize, CaseTable) {
    // The long-heading case expects 333 copies of "é ", which is 999 bytes ending in a blank: the
    // cut stops before a split character and the trailing space is kept, unlike the final byte
    // cap, which trims.
    const std::vector<SummaryCase> cases = {
        {"empty content", "Some title", "", ""},
        {"heading with a colon", "",
         "Intro line\nSummary: Attackers abused a signed driver to disable defenses. More text follows here.\n",
         ": Attackers abused a signed driver to disable defenses."},
        {"heading alone, sentence on the next line", "",
         "Overview\nThe campaign targeted several banks in Europe.\nOther text.",
         "The campaign targeted several banks in Europe."},
        {"line that merely begins with a heading word, no full stop", "",
         "In brief the group returned with new tooling after a long break",
         "the group returned with new tooling after a long break"},
        {"short heading is rejected, later heading never tried", "",
         "Summary: Too short.\n\nThe intrusion began with a phishing email. It spread.\n\n"
         "Overview: This second heading has plenty of words in it.\n\nFinal paragraph sentence.",
         "The intrusion began with a phishing email. Overview: This second heading has plenty of words "
         "in it. Final paragraph sentence. Summary: Too short."},
        {"long heading candidate is cut on a character boundary and not trimmed", "",
         "Summary\n" + repeat("\u00E9 ", 400), repeat("\u00E9 ", 333)},
        {"three one-sentence paragraphs: the top-up brings the first back, no sentence repeats", "",
         "Alpha team found the first loader.\n\nBeta team found the second loader.\n\n"
         "Gamma team found the third loader.",
         "Beta team found the second loader. Gamma team found the third loader. Alpha team found the first "
         "loader."},
        {"one short paragraph keeps its first sentence", "",
         "Microsoft patched the critical Exchange flaw CVE-2024-1234 on Tuesday. Update now.",
         "Microsoft patched the critical Exchange flaw CVE-2024-1234 on Tuesday. Update now."},
        {"a repeated first sentence is not taken again", "",
         "Same opening line here.\n\nSame  OPENING line here.\n\nAnother paragraph here.",
         "Same  OPENING line here. Another paragraph here."},
        {"a text that reads as one sentence is not doubled", "", "Key findings\nShort line here",
         "Key findings\nShort line here"},
        {"a sentence that reappears once the summary is read again is not repeated", "",
         "Alpha story sentence one here.\n\nRead More\n\nBravo sentence two here.\n\n"
         "Charlie sentence three here.",
         "Read More Bravo sentence two here. Charlie sentence three here. Alpha story sentence one here."},
        {"a line of symbols only is dropped", "",
         "First para sentence here.\n\n* * * * * * *\n\nSecond para sentence here.\n\nThird para sentence here.",
         "Second para sentence here. Third para sentence here. First para sentence here."},
        {"a list line already inside a sentence ending with a colon is not appended again", "",
         "First paragraph here.\n\nThe loader steps\n- drops a file:\n\nThird paragraph here.",
         "The loader steps\n- drops a file: Third paragraph here. First paragraph here."},
        {"single sentence is kept", "", "Only one sentence in this whole article body.",
         "Only one sentence in this whole article body."},
        {"leading title removed in any ASCII case, then top-up", "Big Breach Hits Bank",
         "BIG BREACH HITS BANK\n\nThe bank confirmed the breach on Monday. Attackers stole data.\n\n"
         "Regulators are investigating the incident now.",
         "Regulators are investigating the incident now. The bank confirmed the breach on Monday. Attackers "
         "stole data."},
        {"byline, share and date lines vanish without splitting the paragraph", "",
         "Researchers found a new botnet spreading fast.\nBy John Smith\nShare\n12 March 2024\n"
         "It infects routers worldwide.\n\nThe second paragraph starts here. It has more.\n\n"
         "Third paragraph is short but real.",
         "The second paragraph starts here. Third paragraph is short but real. Researchers found a new "
         "botnet spreading fast. It infects routers worldwide."},
        {"short social line dropped, long one kept", "",
         "Follow us on Twitter\n\nAttackers coordinated the campaign through a private Twitter group.\n\n"
         "Second paragraph sentence here.\n\nThird paragraph closes the story.",
         "Second paragraph sentence here. Third paragraph closes the story. Attackers coordinated the "
         "campaign through a private Twitter group."},
        {"leading byline and date removed", "",
         "By Jane Doe | 03/14/2024 \u2013 in Threat Research \u2013 Read More\n"
         "The attackers used a new loader. It was fast.\n\nSecond paragraph sentence here.\n\n"
         "Third paragraph sentence here.",
         "Second paragraph sentence here. Third paragraph sentence here. The attackers used a new loader. "
         "It was fast."},
        {"max_sentences caps the collection, no top-up above min_sentences",
         "",
         "Alpha one. Alpha two.\n\nBravo one. Bravo two.\n\nCharlie one. Charlie two.\n\nDelta one.",
         "Bravo one. Charlie one.",
         {3, 2, 1800}},
        {"top-up takes the body's sentences in order until they run out",
         "",
         "Alpha one. Alpha two. Alpha three.",
         "Alpha one. Alpha two. Alpha three.",
         {8, 4, 1800}},
        {"byte cap falls back to a character boundary and trims",
         "",
         "Erste Zeile hier.\n\n\u00DCber gr\u00F6\u00DFere \u00C4nderungen berichtet.\n\nDritter Absatz folgt.",
         "\u00DCber gr\u00F6\u00DFere",
         {8, 5, 17}},
        {"invalid UTF-8 is repaired", "", "Broken \xff byte in this only sentence.",
         "Broken \uFFFD byte in this only sentence."},
    };
    // Besides the exact summary, each result must fit within its byte cap and be valid UTF-8,
    // whatever path produced it.
    for (const auto& c : cases) {
        std::string got = summarize(c.title, c.content, c.options);
        EXPECT_EQ(got, c.summary) << c.name;
        EXPECT_LE(got.size(), c.options.max_bytes) << c.name;
        EXPECT_TRUE(text::is_valid_utf8(got)) << c.name;
    }
}

TEST(Summarize, NeverExceedsTheByteCapOrSplitsACharacter) {
    // Forty paragraphs mixing 2-byte ä and 3-byte CJK characters, so small or odd caps such as 1,
    // 2, 3 and 101 can land inside a character.
    std::string content;
    for (int i = 0; i < 40; ++i)
        content +=
            "Paragraph " + std::to_string(i) + " m\u00E4ldet \u65E5\u672C\u8A9E text. Zweiter Satz.\n\n";
    for (std::size_t cap : {1u, 2u, 3u, 50u, 101u, 1800u}) {
        std::string got = summarize("", content, {8, 5, cap});
        EXPECT_LE(got.size(), cap);
        EXPECT_TRUE(text::is_valid_utf8(got)) << cap;
    }
}

}  // namespace
}  // namespace orvik::summarizer
