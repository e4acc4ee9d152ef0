/*
 * Pins down the shared text helpers by exact input and output. UTF-8 input is validated, and
 * invalid parts are repaired or escaped. White space is exactly the Unicode set, and trimming,
 * splitting, cutting and case mapping all respect character boundaries. One test compares
 * is_word_char with the regex engine's \w on every scalar value, because hand-written boundary
 * checks rely on the two agreeing. The last tests fix the two escapers that make outside text safe
 * to print on a terminal.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/regex.h"

namespace orvik::text {
namespace {

TEST(Utf8, ValidationAndRepair) {
    struct Case {
        std::string in;
        bool valid;
        std::string repaired;
    };
    // Repair writes one U+FFFD for each maximal invalid subpart. The truncated "\xE2\x82" is one
    // subpart, so it gives one. In the overlong, surrogate and too-large cases the second byte is
    // not allowed after the first, so every byte stands alone, giving 2, 3 and 4 replacements.
    const std::vector<Case> cases = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two bad bytes
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"x\xE2\x82", false, "x\xEF\xBF\xBD"},                            // truncated: one maximal subpart
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xE2\x82"
         "a",
         false,
         "\xEF\xBF\xBD"
         "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(repair_utf8(c.in), c.repaired) << c.in;
        // Whatever the input, the repaired text must validate.
        EXPECT_TRUE(is_valid_utf8(repair_utf8(c.in)));
    }
}

TEST(WhiteSpace, ExactlyTheUnicodeSet) {
    const std::u32string ws =
        U"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005"
        U"\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
    // The count checks the literal itself: 25 code points from tab to U+3000.
    ASSERT_EQ(ws.size(), 25u);
    for (char32_t c : ws) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // Zero-width and format characters such as U+200B, U+FEFF and U+2060 are outside the set, so
    // trims and splits leave them in place.
    for (char32_t c : {U'\u180E', U'\u200B', U'\uFEFF', U'\u0000', U'a', U'\u001C', U'\u2060'})
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim("\u3000\t a b \u00A0\u2029"), "a b");
    EXPECT_EQ(trim_start("  x "), "x ");
    EXPECT_EQ(trim_end("  x \u0085"), "  x");
    // U+180E is not white space, so a string bounded by it comes back whole.
    EXPECT_EQ(trim("\u180Ex\u180E"), "\u180Ex\u180E");
    EXPECT_EQ(trim(" \xFF "), "\xFF");  // invalid bytes are content
    EXPECT_TRUE(is_blank(" \u2003\n"));
    EXPECT_TRUE(is_blank(""));
    EXPECT_FALSE(is_blank(" \u200B "));
    // Every run of white space, Unicode kinds included, becomes one ASCII space and the ends are
    // dropped. Text that is only white space becomes empty.
    EXPECT_EQ(collapse_whitespace("\u3000 Two\n\t words\u00A0 here  "), "Two words here");
    EXPECT_EQ(collapse_whitespace(" \u2003\n"), "");
}

TEST(Cut, NeverSplitsACharacter) {
    const std::string s = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €  (bytes 0,1,2-3,4-6)
    // Each pair is a limit and the expected boundary. A limit inside é (3) or € (5, 6) falls back
    // to the start of that character, and a limit past the end clamps to the size, 7.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {{0, 0}, {2, 2}, {3, 2}, {4, 4},
                                                                    {5, 4}, {6, 4}, {7, 7}, {100, 7}};
    for (auto [max, expected] : cases) {
        EXPECT_EQ(floor_char_boundary(s, max), expected) << max;
        // cut_at_boundary keeps exactly as many bytes as floor_char_boundary returns.
        EXPECT_EQ(cut_at_boundary(s, max).size(), expected) << max;
    }
    // A stray continuation byte is a character of its own.
    EXPECT_EQ(floor_char_boundary("a\x80\x80z", 2), 2u);
}

TEST(Case, FullUnicodeMapping) {
    // Mapping is full, not one character to one. İ lowercases to i plus a combining dot, a final
    // sigma becomes ς and the others σ, and ß uppercases to SS, so the byte length can change.
    EXPECT_EQ(to_lower("ÄBC İ ΣΑΣ"), "äbc i̇ σας");
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    // Invalid bytes are repaired to U+FFFD along the way.
    EXPECT_EQ(to_lower("a\xFF"
                       "B"),
              "a\xEF\xBF\xBD"
              "b");
    // The ASCII variants change only A to Z and a to z and copy every other byte, so Ä and ä stay
    // as they are.
    EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
    EXPECT_EQ(ascii_upper("äbc"), "äBC");
    EXPECT_TRUE(iequals_ascii("Content-Type", "content-type"));
    // Texts of different lengths are never equal, and a prefix longer than the text never matches.
    EXPECT_FALSE(iequals_ascii("abc", "abcd"));
    EXPECT_TRUE(starts_with_ascii_ci("HTTPS://x", "https://"));
    EXPECT_FALSE(starts_with_ascii_ci("ht", "http"));
}

TEST(Properties, AlphabeticAndNumeric) {
    EXPECT_TRUE(is_alphabetic(U'é'));
    EXPECT_TRUE(is_alphabetic(U'\u0345'));  // combining ypogegrammeni is Alphabetic
    EXPECT_FALSE(is_alphabetic(U'\u0301'));
    // Numeric covers any character with a numeric value, so superscript two passes here although
    // \d rejects it.
    EXPECT_TRUE(is_numeric(U'²'));
    EXPECT_TRUE(is_numeric(U'\u0663'));
    EXPECT_FALSE(is_numeric(U'a'));
    EXPECT_TRUE(is_uppercase(U'Ä'));
    EXPECT_TRUE(is_lowercase(U'ß'));
    EXPECT_TRUE(is_alphanumeric(U'7'));
    // Underscore is a word character for \w but not alphanumeric.
    EXPECT_FALSE(is_alphanumeric(U'_'));
}

TEST(Properties, WordCharactersAreTheRegexEnginesOnEveryCodePoint) {
    // Matchers written by hand decide word boundaries with is_word_char; they
    // must agree with the engine's \w (and so \b) everywhere.
    std::string all;
    std::vector<std::size_t> at;
    std::vector<char32_t> cps;
    // Builds one string of every scalar value from U+0001 to U+10FFFF, skipping surrogates, which
    // UTF-8 cannot hold, and records each one's byte offset in at.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        at.push_back(all.size());
        cps.push_back(c);
        append_utf8(all, c);
    }
    std::vector<bool> engine(cps.size(), false);
    std::size_t k = 0;
    // Each \w match is one character, so moving k forward to the first offset not before the match
    // start finds the code point it covers. k never moves back, so the scan is linear.
    Regex(R"(\w)").for_each(all, [&](const Match& m) {
        while (at[k] < m.start()) ++k;
        engine[k] = true;
    });
    std::size_t differences = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        // Only the first ten disagreements are reported one by one; the total is checked
        // afterwards.
        if (engine[i] != is_word_char(cps[i]) && ++differences <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cps[i]) << " engine "
                          << engine[i];
    }
    EXPECT_EQ(differences, 0u);
}

TEST(Codec, DecodeEncodeAndStepping) {
    // decode turns the truncated sequence into one U+FFFD. encode turns a lone surrogate, which
    // UTF-8 cannot carry, into U+FFFD.
    EXPECT_EQ(decode("a\xC3\xA9\xF0\x9F\x98\x80"), U"aé😀");
    EXPECT_EQ(decode("a\xE2\x82"), U"a\uFFFD");
    EXPECT_EQ(encode(U"aé😀"), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(encode(std::u32string(1, char32_t{0xD800})), "\xEF\xBF\xBD");
    const std::string s = "\xC3\xA9\xFFx";
    std::size_t i = 0;
    // next_char moves i past what it read: two bytes for é, then one for the invalid 0xFF, which
    // comes back as U+FFFD.
    EXPECT_EQ(next_char(s, i), U'é');
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(next_char(s, i), U'\uFFFD');
    EXPECT_EQ(i, 3u);
    EXPECT_EQ(next_char(s, i), U'x');
    // The 6 bytes hold 3 characters.
    EXPECT_EQ(char_count("a\xC3\xA9\xE2\x82\xAC"), 3u);
}

TEST(Split, LinesAndWords) {
    using V = std::vector<std::string_view>;
    // Lines end at LF or CRLF, and a final CR is dropped. A trailing line ending adds no empty
    // line, but blank lines inside the text are kept.
    EXPECT_EQ(split_lines("a\r\nb\n\nc\r"), (V{"a", "b", "", "c"}));
    EXPECT_EQ(split_lines("a\n"), (V{"a"}));
    EXPECT_EQ(split_lines(""), V{});
    // A CR with no LF after it splits nothing inside the text.
    EXPECT_EQ(split_lines("a\rb"), (V{"a\rb"}));
    // Splitting uses the same Unicode white-space set, so ideographic and em spaces separate
    // words.
    EXPECT_EQ(split_whitespace("\u3000one  two\u2003three\n"), (V{"one", "two", "three"}));
    EXPECT_EQ(split_whitespace(" \t "), V{});
}

TEST(Width, WideAndCombining) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("日本"), 4u);
    // Wide CJK characters take two columns each, and a combining mark takes none.
    EXPECT_EQ(display_width("e\u0301"), 1u);
}

TEST(Replace, AllOccurrences) {
    EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
    // Matches are found left to right without overlap: "aaa" holds one "aa" at 0, which leaves
    // "a". An empty pattern changes nothing.
    EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

TEST(Replace, WholeTokensOnly) {
    struct Case {
        std::string text, token, out;
    };
    // Per these cases, letters, digits, '_', '.' and a letter such as é next to a token join it,
    // so SECRET2, v1.SECRET.x, SECRET_x and caféSECRET stay. Characters such as '=', '&', '"',
    // '(', '?', ':', '@' and blanks end a token. A run such as "00000" holds no whole "00", and an
    // empty token changes nothing.
    const std::vector<Case> cases = {
        {"Operation timed out after 2001 milliseconds", "0", "Operation timed out after 2001 milliseconds"},
        {"url (http://admin:0@h/?0) after 2001 ms", "0", "url (http://admin:...@h/?...) after 2001 ms"},
        {"0 at the start and the end 0", "0", "... at the start and the end ..."},
        {"key=SECRET&x=SECRET2 SECRET", "SECRET", "key=...&x=SECRET2 ..."},
        {"v1.SECRET.x SECRET_x xSECRET", "SECRET", "v1.SECRET.x SECRET_x xSECRET"},
        {"caf\xC3\xA9SECRET \"SECRET\"", "SECRET", "caf\xC3\xA9SECRET \"...\""},
        // A token's edge that is no token character needs no boundary there.
        {"http://alice:pw@h/ and alice:pw@", "alice:pw@", "http://...h/ and ..."},
        {"xx:pw@h", ":pw@", "xx...h"},
        {"00000", "00", "00000"},
        {"abc", "", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(replace_token(c.text, c.token, "..."), c.out) << c.text;
}

TEST(ByteSizeText, WholeUnitsElseBytes) {
    // A size is shown in the largest unit that divides it exactly. 1 MiB plus 1 KiB is no whole
    // MiB, so it reads 1025 KiB. 1000 is below 1 KiB, so it stays in bytes, as does zero.
    const std::pair<std::size_t, const char*> cases[] = {
        {std::size_t(16) << 20, "16 MiB"},
        {307200, "300 KiB"},
        {102400, "100 KiB"},
        {(std::size_t(1) << 20) + 1024, "1025 KiB"},
        {std::size_t(1) << 30, "1 GiB"},
        {1000, "1000 bytes"},
        {0, "0 bytes"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

TEST(HexValue, DigitsOfEitherCaseElseMinusOne) {
    // The neighbours of the hex ranges, 'g', 'G', '/', ':', '@' and '`', give -1, as do a blank
    // and a byte above 0x7F.
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
        {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\xC1', -1},
    };
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(hex_value(c), value) << c;
        EXPECT_EQ(is_ascii_hex(c), value >= 0) << c;
    }
}

TEST(DurationText, WholeSecondsElseMilliseconds) {
    using std::chrono::milliseconds;
    // Whole seconds, zero included, are shown in s; anything else is shown in ms.
    const std::pair<milliseconds, const char*> cases[] = {
        {milliseconds(60000), "60 s"}, {milliseconds(1000), "1 s"}, {milliseconds(1500), "1500 ms"},
        {milliseconds(250), "250 ms"}, {milliseconds(0), "0 s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(duration_text(d), text) << d.count();
}

TEST(TerminalSafe, ControlAndBidiCharactersBecomeVisible) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"plain text, 東京, e\u0301, tabs? no", "plain text, 東京, e\u0301, tabs? no"},
        {"line\nfeed stays", "line\nfeed stays"},
        {"\x1b]0;owned\x07 \x1b[2J", "\\x1b]0;owned\\x07 \\x1b[2J"},
        {std::string("nul\0tab\tcr\r", 11), "nul\\x00tab\\x09cr\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"c1 \u0085 \u009b", "c1 \\u{85} \\u{9b}"},
        {"bidi \u202a\u202e \u2066\u2069", "bidi \\u{202a}\\u{202e} \\u{2066}\\u{2069}"},
        // Neighbours of the ranges are ordinary text.
        {"\u00a0\u2029\u202f\u2065\u206a", "\u00a0\u2029\u202f\u2065\u206a"},
        // Invalid UTF-8: each byte of the bad sequence; a real U+FFFD is kept.
        {"a\x9b"
         "b\xe2\x80"
         "c\xef\xbf\xbd",
         "a\\x9bb\\xe2\\x80c\xef\xbf\xbd"},
        // Edges of the two- and three-byte forms: the last C1 control, a box
        // character, a surrogate, an overlong form, a cut-off sequence.
        {"\u009f\u2500\xed\xa0\x80\xe0\x80\x80\xe2\x94",
         "\\u{9f}\u2500\\xed\\xa0\\x80\\xe0\\x80\\x80\\xe2\\x94"},
        // Controls at the last byte of an eight-byte stretch and past it.
        {"abcdefg\x01ijklmnopqrstu\x7fwxyz0123456789", "abcdefg\\x01ijklmnopqrstu\\x7fwxyz0123456789"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The output holds only printable text and backslash escapes, so a second pass must return
        // it unchanged.
        const std::string shown = terminal_safe(c.in);
        EXPECT_EQ(shown, c.out);
        EXPECT_EQ(terminal_safe(shown), shown);  // escaping twice changes nothing
    }
}

// Quoted peer text keeps to its line: no control character of any kind
// stays, and what the terminal would not show is named.
TEST(PrintablePeerText, NoControlCharacterStaysAndACutSaysSo) {
    struct Case {
        std::string in;
        std::size_t cap;
        std::string out;
    };
    // The largest size_t serves as a cap no input reaches, so nothing is cut.
    constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
    const std::vector<Case> cases = {
        {"a\nb\tc\x7f\xff", kWhole, "a\\nb\\tc\\u{7F}\xef\xbf\xbd"},
        {"title\r\n[+] Pulled 999 objects", kWhole, "title\\r\\n[+] Pulled 999 objects"},
        {"\xe2\x80\xae"
         "abc\u0085",
         kWhole, "\\u{202E}abc\\u{85}"},
        {"plain, 東京 \u00a0", kWhole, "plain, 東京 \u00a0"},
        {"abcdef", 3, "abc... (6 bytes in all)"},
        // A cut never splits a character.
        {"ab\u00e9", 3, "ab... (4 bytes in all)"},
        {"", kWhole, ""},
    };
    for (const Case& c : cases) {
        const std::string shown = printable_peer_text(c.in, c.cap);
        EXPECT_EQ(shown, c.out) << c.in;
        // This output must already be terminal-safe.
        EXPECT_EQ(terminal_safe(shown), shown) << c.in;
    }
}

}  // namespace
}  // namespace orvik::text
