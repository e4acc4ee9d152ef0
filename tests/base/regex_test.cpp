/*
 * Pins down the Regex wrapper around PCRE2. It covers the Unicode meanings of \w, \s, \d and \b
 * inside and outside classes, the compile options and anchors, iteration with groups, replacement
 * templates, splitting and compile-error text. It also checks escaping of literals and tolerance
 * of invalid UTF-8. A runaway backtracking search must end as no match, and one compiled Regex
 * must be usable from several threads.
 */
#include "base/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/error.h"
#include "base/line_writer.h"

namespace orvik {
namespace {

// The class and boundary rewrites, pinned against PCRE2's own UCP meanings.
TEST(Regex, UnicodeClassesFollowTheWordDefinition) {
    struct Case {
        std::string pattern;
        std::string subject;
        bool matches;
    };
    // The class cases guard how a rewrite combines with negation: [\Wa] must accept any non-word
    // character or "a", and [^\Wa] only word characters other than "a". A leading ']' or a POSIX
    // class must survive, and escaped backslashes, \Q...\E and (?#...) comments must keep \w as
    // literal text.
    const std::vector<Case> cases = {
        {"^#\\w+$", "#tag", true},
        {"^#\\w+$", "#\xC2\xB2", false},   // "²" is no word character
        {"^\\w+$", "cafe\xCC\x81", true},  // combining acute is part of the word
        {"^\\w+$",
         "a_b\xE2\x80\x8D"
         "c",
         true},                                // connector and zero-width joiner
        {"^\\w+$", "\xD9\xA3\xD9\xA4", true},  // Arabic-Indic digits
        {"^\\W$", "\xC2\xB2", true},
        {"^\\s$", "\xE1\xA0\x8E", false},  // U+180E is not white space
        {"^\\s$", "\xC2\x85", true},
        {"^\\S$", "\xE1\xA0\x8E", true},
        {"^\\d$", "\xC2\xB2", false},
        {"^\\d$", "\xD9\xA3", true},
        {"^\\D$", "x", true},
        {"#\\w+\\b", "#\xC2\xB2", false},
        {"\\bcafe\\b", "cafe\xCC\x81", false},  // no boundary before the mark
        {"\\bcafe\xCC\x81\\b", "le cafe\xCC\x81!", true},
        {"a\\Bb", "ab", true},
        {"a\\Bb", "a b", false},
        // Inside classes.
        {"^[\\w.]+$", "x.cafe\xCC\x81", true},
        {"^[\\w.]+$", "x\xC2\xB2", false},
        {"^[^\\w]$", "\xC2\xB2", true},
        {"^[\\s,]+$", " ,\xE2\x80\x83", true},
        {"^[\\S]$", "\xE1\xA0\x8E", true},
        {"^[\\d]+$", "12\xD9\xA3", true},
        {"^[\\W]$", "\xC2\xB2", true},
        {"^[\\W]$", "a", false},
        {"^[\\Wa]$", "a", true},
        {"^[\\Wa]$", "b", false},
        {"^[\\Wa]$", "-", true},
        {"^[^\\W]$", "b", true},
        {"^[^\\W]$", "-", false},
        {"^[^\\Wa]$", "a", false},
        {"^[^\\Wa]$", "b", true},
        {"^[\\W^]$", "^", true},
        {"^[]\\w]+$", "]a", true},
        {"^[[:alpha:]\\d]+$", "a1", true},
        // Escapes that must stay as written.
        {"^\\\\w$", "\\w", true},
        {"^\\\\w$", "a", false},
        {"^\\Q\\w\\E$", "\\w", true},
        {"^[\\\\w]+$", "\\w", true},
        {"^a(?#\\w)b$", "ab", true},
        {"^\\x{41}\\p{Lu}$", "AB", true},
        {"^\\bx$", "x", true},
    };
    for (const auto& c : cases) {
        const Regex re(c.pattern);
        EXPECT_EQ(re.is_match(c.subject), c.matches) << c.pattern << " on " << c.subject;
    }
}

TEST(Regex, OptionsAndAnchors) {
    EXPECT_TRUE(Regex("straße", {.caseless = true}).is_match("STRAßE"));
    EXPECT_TRUE(Regex("^b$", {.multiline = true}).is_match("a\nb\nc"));
    EXPECT_FALSE(Regex("^b$").is_match("a\nb\nc"));
    EXPECT_FALSE(Regex("a$").is_match("a\n"));  // dollar only at the very end
    EXPECT_TRUE(Regex("a.b", {.dotall = true}).is_match("a\nb"));
    EXPECT_FALSE(Regex("a.b").is_match("a\nb"));
    EXPECT_TRUE(Regex("a.b").is_match("a\rb"));  // only LF is a newline
    // In extended mode, blanks and a # comment up to the line end are ignored, even when the
    // comment holds an unclosed [. In the inline (?x) form, "[ ]" is a class holding a blank,
    // which is how a literal space still matches.
    const Regex x("a \\w+ # [not a class\n b", {.extended = true});
    EXPECT_TRUE(x.is_match("awordb"));
    EXPECT_TRUE(Regex("(?x) a [ ] # \\W [\n b").is_match("a b"));
}

TEST(Regex, FindGroupsAndIteration) {
    // Group 2 is optional. In "b=" it takes no part, so has(2) is false and group() gives an empty
    // string. The named group k still counts, giving group_count 2.
    const Regex re("(?<k>\\w+)=(\\d+)?");
    const std::string s = "a=1 b= c=33";
    const auto all = re.find_all(s);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].group(s, 1), "a");
    EXPECT_EQ(all[0].group(s, 2), "1");
    EXPECT_FALSE(all[1].has(2));
    EXPECT_EQ(all[1].group(s, 2), "");
    EXPECT_EQ(all[2].group(s), "c=33");
    EXPECT_EQ(re.group_count(), 2u);
    // Starting at byte 1 skips "a=1". The "1" at byte 2 has no "=" after it, so the next match is
    // "b=" at 4. A start past the end gives no match rather than an error.
    const auto second = re.find(s, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->start(), 4u);
    EXPECT_FALSE(re.find(s, s.size() + 1));
    // Empty matches advance one whole character.
    const Regex empty("x*");
    // The subject is é (two bytes) then x. x* matches empty at 0, then moves one whole character
    // to byte 2 rather than byte 1, where it takes x (2 to 3), and matches empty again at the end,
    // 3.
    const std::string e = "\xC3\xA9x";
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& m : empty.find_all(e)) spans.emplace_back(m.start(), m.end());
    EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {2, 3}, {3, 3}}));
}

TEST(Regex, ReplaceSplitAndFullMatch) {
    const Regex re("(?<word>\\w+)@(\\w+)");
    // $2 and ${1} are numbered groups, ${word} is the named one, $$ is a dollar sign, and $9,
    // which names no group, expands to nothing. So "a@b" becomes "b:a:$::a".
    EXPECT_EQ(re.replace_all("x a@b y c@d", "$2:${word}:$$:$9:${1}"), "x b:a:$::a y d:c:$::c");
    EXPECT_EQ(re.replace_all("no match", "z"), "no match");
    EXPECT_EQ(Regex("\\d").replace_all("a1b22", [](const Match&) { return std::string("#"); }), "a#b##");
    using V = std::vector<std::string_view>;
    // A trailing separator leaves an empty last piece, and splitting empty text gives one empty
    // piece.
    EXPECT_EQ(Regex(",\\s*").split("a, b,c,"), (V{"a", "b", "c", ""}));
    EXPECT_EQ(Regex(",").split(""), (V{""}));
    // The whole subject must match: the first alternative "a" would leave "b", so "ab" passes only
    // if the other branch is tried.
    EXPECT_TRUE(Regex("a|ab").full_match("ab"));
    EXPECT_FALSE(Regex("a").full_match("ab"));
}

TEST(Regex, CompileErrorsNameTheOffset) {
    try {
        // The pattern is 6 bytes, and the error must report offset 6, its end, counted in the
        // pattern as written even though \w is rewritten.
        Regex bad("ab\\w(c");
        FAIL() << "compiled";
    } catch (const Error& e) {
        EXPECT_NE(e.message().find("offset 6"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("missing closing parenthesis"), std::string::npos) << e.message();
    }
    EXPECT_THROW(Regex("[a"), Error);
    EXPECT_THROW(Regex("\\C"), Error);
}

TEST(Regex, EscapeMakesLiterals) {
    const std::string lit = "a.b*c?(d)[e]{f}|g^h$i\\j+k-l#m n";
    // Extended mode is on, so the escape must also cover the blank and the #, which would
    // otherwise be dropped or start a comment.
    const Regex re("^" + regex_escape(lit) + "$", {.extended = true});
    EXPECT_TRUE(re.is_match(lit));
    EXPECT_FALSE(re.is_match("aXb*c?(d)[e]{f}|g^h$i\\j+k-l#m n"));
}

TEST(Regex, InvalidUtf8SubjectsDoNotFail) {
    // Invalid bytes neither throw nor join a word: the lone lead byte 0xC3 separates "abc" from
    // "def".
    const Regex re("\\w+");
    const std::string s =
        "\xFF\xFE"
        "abc\xC3"
        "def";
    const auto all = re.find_all(s);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].group(s), "abc");
    EXPECT_EQ(all[1].group(s), "def");
}

TEST(Regex, RunawaySearchEndsAsNoMatchWithADiagnostic) {
    std::vector<std::string> err;
    set_line_sinks({}, [&](std::string_view l) { err.emplace_back(l); });
    // A group that repeats \w+ with an optional blank, over 5000 words and a final "!", makes
    // backtracking explode. The search must give up as no match and write exactly one line
    // starting "[!] " to the error sink.
    const Regex re("^(\\w+\\s?)*$");
    std::string hostile;
    for (int i = 0; i < 5000; ++i) hostile += "word ";
    hostile += "!";
    EXPECT_FALSE(re.is_match(hostile));
    set_line_sinks({}, {});
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].rfind("[!] ", 0), 0u) << err[0];
}

TEST(Regex, SharedAcrossThreads) {
    const Regex re("(\\d+)-(\\d+)");
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // Four threads each run 500 finds on the same const Regex. A result mixed up between threads
    // would lower the total below 2000.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string s = std::to_string(t) + "-" + std::to_string(t * 7);
            for (int i = 0; i < 500; ++i) {
                auto m = re.find(s);
                if (m && m->group(s, 2) == std::to_string(t * 7)) ++good;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 2000);
}

}  // namespace
}  // namespace orvik
