#include "intel/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "store/artifacts.h"
#include "store/db.h"
#include "support/support.h"
#include "support/yarac.h"

using namespace orvik;
using namespace orvik::intel;
using orvik::testing::TempDir;

namespace {

using Strings = std::vector<std::string>;

const std::string kDemo =
    "rule Demo\n"
    "{\n"
    "\tmeta:\n"
    "\t\tauthor = \"analyst\"\n"
    "\tstrings:\n"
    "\t\t$a = \"evil\"\n"
    "\tcondition:\n"
    "\t\t$a\n"
    "}";

const std::string kSigma =
    "title: Suspicious Child\n"
    "logsource:\n"
    "  product: windows\n"
    "detection:\n"
    "  selection:\n"
    "    Image: 'x.exe'\n"
    "  condition: selection";

TEST(NormalizeNewlines, CanonicalLineEnds) {
    EXPECT_EQ(normalize_newlines("  a  \r\nb\t\rc \n\n d \n"), "a\nb\nc\n\n d");
    EXPECT_EQ(normalize_newlines("\n\n"), "");
}

struct Row {
    std::string name, content;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.name << ", <<" << r.content << ">>}";
}

std::vector<Row> yara_rows(std::string_view text) {
    std::vector<Row> rows;
    for (const YaraRule& r : find_rules(text).yara) rows.push_back({r.name, r.content});
    return rows;
}

// Rules laid out as the public rule sets and write-ups write them, each as
// YARA reads it: stored from the header to the brace that closes the body,
// with the import lines of its block above it. yarac compiles every stored
// rule on its own.
TEST(FindRules, YaraAsRuleSetsWriteIt) {
    const std::string four_blanks =
        "rule APT_Loader_Strings : apt loader {\n"
        "    meta:\n"
        "        author = \"Threat Research\"\n"
        "        version = 2\n"
        "        active = true\n"
        "    strings:\n"
        "        $api = \"VirtualAllocEx\" ascii wide\n"
        "        $mz = { 4D 5A 90 00 }\n"
        "        $re = /cmd\\.exe \\/c [a-z]{4,8}/ nocase\n"
        "    condition:\n"
        "        uint16(0) == 0x5A4D and 2 of them\n"
        "}";
    const std::string brace_alone_blanks =
        "rule Ransom_Note\n"
        "{\n"
        "    strings:\n"
        "        $note = \"Your files are encrypted\"\n"
        "    condition:\n"
        "        $note\n"
        "}";
    const std::string line_comment =
        "rule LoaderX // the loader's marker\n"
        "{\n"
        "    strings:\n"
        "        $m = \"loader-x\"\n"
        "    condition:\n"
        "        $m\n"
        "}";
    const std::string comments_between =
        "rule /* name */ Commented_Header : /* tags */ apt\n"
        "    // the body follows\n"
        "    /* after a comment\n"
        "       of two lines */\n"
        "{\n"
        "    condition: filesize < 100KB // small files only\n"
        "}";
    const std::string private_rule = "private rule IsPE\n{\n    condition:\n        uint16(0) == 0x5A4D\n}";
    const std::string global_rule = "global rule SmallFile {\n  condition:\n    filesize < 2MB\n}";
    const std::string both_modifiers = "global private rule Quiet {\n  condition:\n    true\n}";
    const std::string pe_rule =
        "rule PE_Many_Sections\n{\n    condition:\n"
        "        pe.number_of_sections > 8 and math.entropy(0, filesize) > 7.5\n}";
    // Braces where YARA does not count them: in meta values, regular
    // expressions, hex strings (one closed by a line of its own) and comments.
    const std::string braces_in_values =
        "rule MAL_Stealer_Config : stealer {\n"
        "    meta:\n"
        "        description = \"config blob with {guid} placeholders }\"\n"
        "    strings:\n"
        "        $cfg = /\\{[0-9a-f]{8}-[0-9a-f]{4}\\}/ nocase\n"
        "        $jmp = { 4D 5A [2-4] ( 90 | 00 ?? ) [-] 50 45 }\n"
        "        $hex = { 4D 5A\n"
        "                 90 00 // the DOS stub }\n"
        "        }\n"
        "    condition:\n"
        "        uint16(0) == 0x5A4D and any of them\n"
        "}";
    const std::string braces_in_comments =
        "rule SUSP_Commented_Braces\n"
        "{\n"
        "    /* The loader writes\n"
        "}\n"
        "       into its config. */\n"
        "    strings:\n"
        "        $a = \"cfg\" // the closing } of the config\n"
        "    condition:\n"
        "        $a\n"
        "}";
    // The condition grammar at large: loops, quantifiers, sets, offsets,
    // lengths, counts, ranges, calls, string operators and arithmetic.
    const std::string conditions =
        "rule Conditions_All_Kinds\n"
        "{\n"
        "    strings:\n"
        "        $a = \"alpha\" xor(1-255)\n"
        "        $b = \"beta\" base64(\"!@#$%^&*(){}[].,|ABCDEFGHIJ\\x09LMNOPQRSTUVWXYZabcdefghijklmnopqrstu\")\n"
        "        $c = { 4D 5A } private\n"
        "        $d = /ab+c/is wide ascii\n"
        "        $e = \"q\\\"uote\\\\d\\x41\" nocase fullword\n"
        "    condition:\n"
        "        (50% of them or any of ($a, $b*) in (0..filesize)) and\n"
        "        for all i in (1..#a) : ( @a[i] < 100 and !a[i] == 5 ) and\n"
        "        for any s in pe.sections : ( s.name iequals \".text\" ) and\n"
        "        for 2 of ($c, $d) : ( $ at pe.entry_point ) and\n"
        "        for any k in (1, 2, 3) : ( k \\ 2 == 1 ) and\n"
        "        #e in (0..100) > 2 and $e in (0..1024) and not $b at 0 and\n"
        "        pe.exports(/Run/i) and \"abc\" startswith \"a\" and \"x\" matches /x/ and\n"
        "        -(1 << 2) + ~0 * 3 % 2 != (0x10 | 0o7) ^ 1 & 2 and uint32be(0) >= 10MB\n"
        "}";
    const std::string prose_after = "\n\nThe rule above matches the loader; its condition is strict.";
    const std::string lead_in = "Rule below:\n\nThe loader hides its configuration in the overlay.\n\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<Row> rows;
    };
    const std::vector<Case> cases = {
        {"brace alone, tab indent, in prose",
         "Intro text.\n\n" + kDemo + "\n\nMore prose.",
         {{"Demo", kDemo}}},
        {"brace on the rule line, tags, 4-blank indent",
         "Analysis follows.\n\n" + four_blanks + prose_after,
         {{"APT_Loader_Strings", four_blanks}}},
        {"brace alone, 4-blank indent",
         brace_alone_blanks + prose_after,
         {{"Ransom_Note", brace_alone_blanks}}},
        {"a comment ends the header line", line_comment + prose_after, {{"LoaderX", line_comment}}},
        {"comments between the header's words and before the brace",
         comments_between,
         {{"Commented_Header", comments_between}}},
        {"tags with the brace on the next line",
         "rule Tagged : apt x\n{\n\tstrings:\n\t\t$a = \"b\"\n\tcondition:\n\t\t$a\n}",
         {{"Tagged", "rule Tagged : apt x\n{\n\tstrings:\n\t\t$a = \"b\"\n\tcondition:\n\t\t$a\n}"}}},
        {"private, global and both",
         private_rule + "\n\n" + global_rule + "\n" + both_modifiers,
         {{"Quiet", both_modifiers}, {"SmallFile", global_rule}, {"IsPE", private_rule}}},
        {"one-line rules, two on one line, then prose",
         "rule Dummy { condition: false } rule OneLiner : tag { strings: $a = \"}{\\\"}\" condition: $a }" +
             prose_after,
         {{"Dummy", "rule Dummy { condition: false }"},
          {"OneLiner", "rule OneLiner : tag { strings: $a = \"}{\\\"}\" condition: $a }"}}},
        {"the import lines of the block stand above the rule",
         "import \"pe\"\n// the math module too\nimport \"math\"\nimport \"pe\"\n\n" + pe_rule + prose_after,
         {{"PE_Many_Sections", "import \"pe\"\nimport \"math\"\n\n" + pe_rule}}},
        {"imports apply to the rules after them, and only in their block",
         "rule Before { condition: true }\nimport \"pe\"\nrule After { condition: pe.is_dll() }\n"
         "A line of prose.\nrule Later { condition: false }",
         {{"After", "import \"pe\"\n\nrule After { condition: pe.is_dll() }"},
          {"Before", "rule Before { condition: true }"},
          {"Later", "rule Later { condition: false }"}}},
        {"braces in meta values, regular expressions and hex strings",
         braces_in_values + prose_after,
         {{"MAL_Stealer_Config", braces_in_values}}},
        {"braces in comments",
         braces_in_comments + prose_after,
         {{"SUSP_Commented_Braces", braces_in_comments}}},
        {"the condition grammar",
         "import \"pe\"\n" + conditions,
         {{"Conditions_All_Kinds", "import \"pe\"\n\n" + conditions}}},
        {"a prose lead-in is not part of the rule",
         lead_in + brace_alone_blanks,
         {{"Ransom_Note", brace_alone_blanks}}},
        {"a rule after a closed comment on its line",
         "/* retired */ rule Kept { condition: true }",
         {{"Kept", "rule Kept { condition: true }"}}},
        {"the closing brace after the condition, then prose",
         "rule Tail\n{\n\tcondition:\n\t\ttrue }\nProse after the rule, with no strings attached.",
         {{"Tail", "rule Tail\n{\n\tcondition:\n\t\ttrue }"}}},
        {"same rule twice", kDemo + "\n\n" + kDemo, {{"Demo", kDemo}}},
        {"carriage returns and trailing blanks",
         "rule Crlf   \r\n{\r\n\tstrings:  \r\n\t\t$s1 = \"a\"\r\n\tcondition:\r\n\t\t$s1\r\n}\r\n",
         {{"Crlf", "rule Crlf\n{\n\tstrings:\n\t\t$s1 = \"a\"\n\tcondition:\n\t\t$s1\n}"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(yara_rows(c.text), c.rows) << c.what;
        for (const Row& row : c.rows)
            EXPECT_EQ(orvik::testing::yara_compile_errors(row.content), "") << c.what << ": " << row.name;
    }
}

// Texts that mention rules, rules of other languages and rules commented
// out: nothing is stored. yarac refuses each of them but the commented ones.
TEST(FindRules, OnlyYaraIsYara) {
    struct Case {
        const char* what;
        std::string text;
        bool commented_out = false;
    };
    const std::vector<Case> cases = {
        {"a detection rule of another language",
         "rule suspicious_login {\n  meta:\n    author = \"soc\"\n  events:\n    $e.metadata.event_type = "
         "\"USER_LOGIN\"\n  match:\n    $user over 10m\n  outcome:\n    $risk = 10\n  condition:\n    $e\n}"},
        {"a firewall rule block",
         "rule allow_web {\n  from: any\n  to: dmz\n  action: accept\n  condition: port 443\n}"},
        {"prose in braces", "rule Number_one {always patch your servers}"},
        {"section words in prose",
         "rule Britannia\n{\nmeta and strings of the song \u2026\ncondition of the singer: fine\n}"},
        {"a condition in prose", "rule Patch_Status\n{\n    condition:\n        the patch is applied\n}"},
        {"a section word without its colon", "rule Gamma {\n  conditions apply to every customer\n}"},
        {"a prose header with a hash", "Rule update: d41d8cd98f00b204e9800998ecf8427e\nstrings: none"},
        {"a lower-case prose header", "rule changes: the new version adds detection for the loader."},
        {"keywords are lower case", "RULE Upper { condition: true }\nRule Mixed { condition: true }"},
        {"rule in the middle of a line", "Our detection rule Foo { condition: true } fired twice."},
        {"no braces at all", "rule Bare\n\tstrings:\n\t\t$a = \"x\"\n\tcondition:\n\t\t$a"},
        {"strings but no condition", "rule Draft {\n\tstrings:\n\t\t$s1 = \"to be written\"\n}"},
        {"a block comment never closed", "rule Open\n{\n\tcondition: /* never closed\n true\n}"},
        {"an unknown escape", "rule Escape { strings: $a = \"C:\\Windows\" condition: $a }"},
        {"a modifier of another kind of string",
         "rule Hexcase { strings: $h = { 4D 5A } nocase condition: $h }"},
        {"a block comment around rules",
         "/*\nrule Old_One\n{\n    condition:\n        true\n}\n\nrule Old_Two { condition: false }\n*/",
         true},
        {"rules behind line comments", "// rule Old_Three\n// {\n//     condition: true\n// }", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(yara_rows(c.text), std::vector<Row>{}) << c.what;
        if (!c.commented_out) {
            EXPECT_NE(orvik::testing::yara_compile_errors(c.text), "") << c.what;
        }
    }
}

TEST(FindRules, SigmaFencesAndLineScan) {
    const std::string escaped_title =
        "\"ti\\x74le\": Escaped\nid: 1\nstatus: test\ndetection:\n  sel:\n    a: b\n  condition: sel";
    const std::string no_title =
        "logsource:\n  product: linux\ndetection:\n  sel:\n    a: b\n  condition: sel";
    const std::string indented =
        "  detection:\n    sel:\n      a: b\n    condition: sel\n  logsource:\n    x: y";
    struct Case {
        const char* what;
        std::string text;
        Strings sigma;
    };
    const std::vector<Case> cases = {
        {"yml fence", "Some words.\n```yml\n" + kSigma + "\n```\nEnd.", {kSigma}},
        {"YAML fence in capitals is no fence", "```YAML\n" + kSigma + "\n```", {}},
        {"unfenced at the start, ended by two blank lines",
         kSigma + "\n\n\nAfter the rule: prose, with: colons.",
         {kSigma}},
        {"too few colons", "detection:\n  sel: a\n  condition: sel\ntitle: x", {}},
        {"no title and no logsource",
         "detection:\n  sel:\n    a: b\n    c: d\n    e: f\n  condition: sel",
         {}},
        {"not YAML", "detection: [\n a: b: c: d: e: f: g", {}},
        // What the scan tests before it parses never passes over a rule.
        {"a title written with escapes", escaped_title + "\n\n\n", {escaped_title}},
        {"a logsource and no title", no_title + "\n\n\nAfter.", {no_title}},
        {"the marker indented on the first line", "\n" + indented, {normalize_newlines(indented)}},
        {"two unfenced rules in one window: no row for the two",
         kSigma + "\n\n" + kSigma.substr(0, kSigma.find('\n')) + " Again" + kSigma.substr(kSigma.find('\n')),
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_rules(c.text).sigma, c.sigma) << c.what;
}

// Every rule found is a whole rule as written: a fence of several rules
// gives a row to each, and no row is a part of another row or of a rule a
// fence holds whole (a rule longer than the line scan's window, a rule whose
// key comes twice, a rule opened by "action: global", none of whose parts is
// a rule of its own).
TEST(FindRules, EveryRuleFoundIsWhole) {
    const auto titled = [](const std::string& title) { return "title: " + title + kSigma.substr(kSigma.find('\n')); };
    // A rule whose detection stands more than 40 lines below its title, so
    // that a window of the line scan starts inside it at a key of its own.
    std::string keys;
    for (int i = 1; i <= 44; ++i) keys += "field_" + std::to_string(i) + ": value " + std::to_string(i) + "\n";
    const std::string tall_noted = "title: Tall\nnote:\n  detection: of a launch\n" + keys.substr(keys.find("field_3")) +
                                   kSigma.substr(kSigma.find("logsource"));
    // The same with a long list below its detection line, so that a window
    // lies inside the rule.
    std::string list = "logsource:\n  product: windows\ndetection:\n  selection:\n    Image:\n";
    for (int i = 0; i < 210; ++i) list += "      - 'x" + std::to_string(i) + ".exe'\n";
    list += "  condition: selection";
    const std::string long_tall = "title: Tall\n" + keys + list;
    const std::string twice = "title: Twice\ntags: [a]\n" + keys + "tags: [b]\n" + list;
    const std::string global = "title: G\naction: global\n---\n" + kSigma.substr(kSigma.find("logsource")) +
                               "\n---\n" + kSigma.substr(kSigma.find("logsource"));
    struct Case {
        const char* what;
        std::string text;
        Strings sigma;
    };
    const std::vector<Case> cases = {
        {"a fence of three documents", "```yaml\n" + titled("A") + "\n---\n" + titled("B") + "\n...\n" +
                                           titled("C") + "\n```",
         {titled("A"), titled("B"), titled("C")}},
        {"a fence of two rules, one after the other", "```yml\n" + titled("A") + "\n# the next\n" + titled("B") + "\n```",
         {"# the next\n" + titled("B"), titled("A")}},
        {"a long rule in a fence", "Prose.\n```yaml\n" + long_tall + "\n```\n", {long_tall}},
        {"a tall rule whose key comes twice, in a fence", "```yaml\n" + twice + "\n```\n", {}},
        {"a global rule in a fence", "```yaml\n" + global + "\n```\n", {}},
        {"a global rule among others", "```yaml\n" + titled("A") + "\n---\n" + global + "\n---\n" + titled("B") +
                                           "\n```\n",
         {titled("A"), titled("B")}},
        {"a tall rule as text, and a window inside it", tall_noted + "\n\n\n", {tall_noted}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_rules(c.text).sigma, c.sigma) << c.what;
}

// Lines of a log before a rule cannot spend the line scan's parses: a rule
// after 64 KB of marker lines with a title in every window still is found.
TEST(FindRules, ALogBeforeARuleLeavesItsParses) {
    std::string log;
    for (int i = 0; log.size() < 64000; ++i)
        log += i % 30 == 0 ? "title: alert " + std::to_string(i) + "\n"
                           : "detection: host ws" + std::to_string(i) + " flagged\n";
    EXPECT_EQ(find_rules(log + std::string(45, '\n') + kSigma + "\n").sigma, Strings{kSigma});
}

// A page of rules leaves the line scan room to read every window: the
// windows of five hundred short fenced rules, which their fences make
// fail, still leave it a rule written unfenced at the end.
TEST(FindRules, ARulePageStaysWithinTheScanBudget) {
    std::string text;
    Strings expected;
    for (int i = 0; i < 500; ++i) {
        const std::string r = "title: Rule " + std::to_string(i) + kSigma.substr(kSigma.find('\n'));
        text +=
            "Rule " + std::to_string(i) + ", as the write-up shows it:\n\n\n```yaml\n" + r + "\n```\n\n\n";
        expected.push_back(r);
    }
    // Comment lines fill the window's 40 lines before the marker line.
    std::string last;
    for (int i = 0; i < 37; ++i)
        last += "# A rule that the analyst wrote out by hand, line " + std::to_string(i) + "\n";
    last += "title: Unfenced" + kSigma.substr(kSigma.find('\n'));
    text += "\n\n" + last + "\n";
    expected.push_back(last);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(find_rules(text).sigma, expected);
}

TEST(FindRules, FenceBodiesAgreeWithTheFencePattern) {
    const Regex fence("(?s)```(?:yaml|yml)\\s*(.*?)\\s*```");
    const std::vector<std::string> fragments = {"```", "```yml", "```yaml", "```YAML",      "`", "yml", " ",
                                                "\n",  "\t",     "a: b",    "\xE2\x80\x83", "x"};
    std::uint64_t state = 11;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const std::size_t pieces = 1 + next() % 20;
        for (std::size_t k = 0; k < pieces; ++k) text += fragments[next() % fragments.size()];
        std::vector<std::string_view> expected;
        fence.for_each(text, [&](const Match& m) { expected.push_back(text::trim(m.group(text, 1))); });
        ASSERT_EQ(sigma_fence_bodies(text), expected) << text;
    }
}

TEST(FindRules, LooksLikeTests) {
    EXPECT_TRUE(looks_like_yara("Prose.\nrule X { condition: true }"));
    EXPECT_FALSE(looks_like_yara("rule X { // condition: in a comment\n}"));
    EXPECT_TRUE(looks_like_sigma("detection:\n  a: b\nlogsource: {}"));
    EXPECT_FALSE(looks_like_sigma("title: x\ndetection:\n  a: b\n---\ntitle: y"));  // two documents
    EXPECT_FALSE(looks_like_sigma("- detection: x"));
    // YAML requires each key of a mapping once: two rules read as one
    // mapping are no rule. Keys repeated below the top level do not count.
    EXPECT_FALSE(looks_like_sigma(kSigma + "\n" + kSigma));
    EXPECT_FALSE(looks_like_sigma("title: a\ndetection: x\ndetection: y"));
    EXPECT_FALSE(looks_like_sigma("&t title: a\ndetection: x\n*t : b"));
    EXPECT_FALSE(looks_like_sigma("{title: a, detection: x, 'title': b}"));
    EXPECT_TRUE(looks_like_sigma("title: a\ndetection:\n  s: 1\n  s: 2\nother: {k: 1, k: 2}"));
    EXPECT_TRUE(looks_like_sigma("&t title: a\ndetection: *t\n? [title]\n: 1\n? [title]\n: 2"));
    // Texts on which the YAML library's multi-document loader never returns.
    EXPECT_FALSE(looks_like_sigma("[detection, logsource],\n"));
    EXPECT_FALSE(looks_like_sigma(","));
    EXPECT_TRUE(find_rules("```yaml\n,\ndetection:\n```\n").sigma.empty());
}

// Long runs of blank lines and near-miss headers and fences between a real
// Sigma rule and a real YARA rule, which must still be found: eight times
// the runs cost about eight times the time.
TEST(FindRules, LargeAdversarialTextStaysFast) {
    EXPECT_TRUE(orvik::testing::grows_linearly(orvik::testing::cpu_growth([](int k) {
        const std::size_t n = static_cast<std::size_t>(k);
        std::string text = "```yml\n" + kSigma + "\n```\n";
        for (int i = 0; i < 4; ++i) {
            text += std::string(6250 * n, '\n');
            text += "rule\n";
            text += std::string(2500 * n, ' ');
            text += "\n```yml";
            text += std::string(2500 * n, ' ');
            text += "detection:\n";
            text += "rule Near {";
            text += std::string(2500 * n, ' ');
            text += "\n";
        }
        text += "\n" + kDemo + "\n";
        const FoundRules rules = find_rules(text);
        EXPECT_EQ(rules.yara, (std::vector<YaraRule>{{"Demo", kDemo, kDemo}}));
        EXPECT_EQ(rules.sigma, Strings{kSigma});
    })));
}

// Texts made to make the line scan parse again and again: marker lines with
// a title in every window, marker lines between long lines, and flow
// collections nested deep. Each costs a few times what a page of real rules
// of its size costs, which the finder parses too (about ten times at most;
// without a bound on the scan's parses, 60 to 270 times).
TEST(FindRules, HostileSigmaScanCostsAFewTimesARulePage) {
    constexpr std::size_t kSize = 100000;
    const auto text_of = [&](const std::function<std::string(int)>& line) {
        std::string text;
        for (int i = 0; text.size() < kSize; ++i) text += line(i);
        return text;
    };
    const std::string rules = text_of([](int i) {
        return "Rule " + std::to_string(i) + ", as the write-up shows it:\n\n\n```yaml\ntitle: Rule " +
               std::to_string(i) + kSigma.substr(kSigma.find('\n')) + "\nlevel: high\n```\n\n\n";
    });
    const std::vector<std::pair<const char*, std::string>> hostile = {
        {"marker lines", text_of([](int i) { return i % 30 == 0 ? "title: t\n" : "detection: x\n"; })},
        {"long lines", text_of([](int i) {
             return i % 30 == 0 ? std::string("title: t\n")
                    : i % 2     ? std::string("detection: x\n")
                                : "k" + std::to_string(i) + ": " + std::string(200, 'v') + "\n";
         })},
        {"deep nesting", text_of([](int i) {
             return i % 30 == 0 ? "title: t\n"
                                : "detection: " + std::string(100, '[') + std::string(100, ']') + "\n";
         })},
    };
    const auto least = [](std::chrono::nanoseconds& t, const std::string& text) {
        const auto start = orvik::testing::thread_cpu_time();
        find_rules(text);
        t = std::min(t, orvik::testing::thread_cpu_time() - start);
    };
    auto base = std::chrono::nanoseconds::max();
    std::vector<std::chrono::nanoseconds> costs(hostile.size(), std::chrono::nanoseconds::max());
    for (int round = 0; round < 3; ++round) {
        least(base, rules);
        for (std::size_t k = 0; k < hostile.size(); ++k) least(costs[k], hostile[k].second);
    }
    for (std::size_t k = 0; k < hostile.size(); ++k)
        EXPECT_LE(costs[k], 40 * base) << hostile[k].first << ": " << costs[k].count() / 1e6
                                       << " ms, the rule page " << base.count() / 1e6 << " ms";
}

// Text made to make a rule reader read it again and again: rules whose
// comments run to a far close with a long condition after it, unclosed
// comments and strings, deep nesting, and a block of many imports before
// many rules: eight times as much of each costs about eight times the time.
TEST(FindRules, HostileYaraTakesTimeInProportion) {
    const auto hostile = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "rule\nr" + std::to_string(i) + " { condition: true and /*\n";
        text += "*/\n";
        for (int i = 0; i < n; ++i) text += " and true";
        text += " garbage\n";
        for (int i = 0; i < n; ++i) text += "rule q { strings: $a = \"x\" condition: $a and /* rule\n";
        for (int i = 0; i < n; ++i) text += "/* never closed\nrule y { strings: $a = \"open\n";
        text += "rule deep { condition: " + std::string(n, '(') + "\n";
        for (int i = 0; i < n; ++i) text += "import /* a comment never closed\n";
        for (int i = 0; i < n; ++i) text += "import \"i" + std::to_string(i) + "\"\n";
        for (int i = 0; i < n; ++i) text += "rule z" + std::to_string(i) + " { condition: true }\n";
        return text;
    };
    const std::string one = hostile(1000), eight = hostile(8000);
    EXPECT_TRUE(orvik::testing::grows_linearly(orvik::testing::cpu_growth([&](int k) {
        const FoundRules rules = find_rules(k == 1 ? one : eight);
        EXPECT_EQ(rules.yara.size(), k == 1 ? 1000u : 8000u);
    })));
}

// One block's imports above a great many rules: a rule repeated under them
// is stored once, and the import lines written into the rules' texts take
// no more bytes than the text, so the rules found stay of the page's size.
TEST(FindRules, ImportsAboveManyRulesDoNotMultiplyTheText) {
    const std::string long_import = "import \"" + std::string(100000, 'm') + "\"\n";
    std::string repeated = "import \"pe\"\n" + long_import;
    for (int i = 0; i < 20000; ++i) repeated += "rule same { condition: true }\n";
    FoundRules rules = find_rules(repeated);
    ASSERT_EQ(rules.yara.size(), 1u);
    EXPECT_EQ(rules.yara[0].content.substr(0, 12), "import \"pe\"\n");

    std::string distinct = "import \"pe\"\n" + long_import;
    for (int i = 0; i < 1000; ++i) distinct += "rule r" + std::to_string(i) + " { condition: true }\n";
    rules = find_rules(distinct);
    ASSERT_EQ(rules.yara.size(), 1000u);
    std::size_t bytes = 0, with_imports = 0;
    for (const auto& r : rules.yara) {
        bytes += r.content.size();
        with_imports += r.content.starts_with("import") ? 1 : 0;
    }
    EXPECT_LE(bytes, 2 * distinct.size());
    EXPECT_GE(with_imports, 1u);
}

struct RuleDb : ::testing::Test {
    TempDir dir;
    store::Connection conn = store::open_connection((dir / "ti.db").string());
    std::int64_t item = 0;
    void SetUp() override {
        store::apply_schema(conn);
        conn.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','u')");
        item = conn.last_insert_rowid();
    }
    // kind|name|content of the item's artifacts (of every item's, without one).
    Strings rows(std::optional<std::int64_t> of = std::nullopt) {
        Strings out;
        conn.query(
            "SELECT kind, name, content FROM artifacts WHERE ?1 IS NULL OR item_id = ?1 "
            "ORDER BY kind, content",
            {of ? store::SqlValue(*of) : store::SqlValue(nullptr)},
            [&](const store::Row& r) { out.push_back(r.text(0) + "|" + r.text(1) + "|" + r.text(2)); });
        return out;
    }
    // kind|name|content of the artifacts recorded as rule extraction's, by id.
    Strings extracted_rows() {
        Strings out;
        conn.query(
            "SELECT kind, name, content FROM artifacts JOIN extracted_artifacts ON artifact_id = id "
            "ORDER BY id",
            {}, [&](const store::Row& r) { out.push_back(r.text(0) + "|" + r.text(1) + "|" + r.text(2)); });
        return out;
    }
};

TEST_F(RuleDb, StoresNamedRulesOnce) {
    const std::string other_demo = "rule Demo\n{\n\tstrings:\n\t\t$s1 = \"other\"\n\tcondition:\n\t\t$s1\n}";
    const std::string number_title =
        "title: 42\nlogsource:\n  product: x\ndetection:\n  s:\n    a: b\n  condition: s";
    const std::string text = "Report.\n\n" + kDemo + "\n\n" + other_demo + "\n\n```yaml\n" + kSigma +
                             "\n```\n\n```yml\n" + number_title + "\n```\n";
    EXPECT_EQ(extract_rules_from_item(conn, item, text), 4u);
    EXPECT_EQ(extract_rules_from_item(conn, item, text), 0u);
    EXPECT_EQ(rows(), (Strings{"sigma|sigma_rule|" + number_title, "sigma|Suspicious Child|" + kSigma,
                               "yara|Demo|" + kDemo, "yara|Demo|" + other_demo}));
}

// Rows of an item stored again: rows that rule extraction recorded as its
// own and that a rule found now supersedes give way to it, and their records
// go with them. Rows it did not record (added by hand, or stored by a build
// that kept no record) stay whatever their names, as do rows of other items
// and rows nothing supersedes.
TEST_F(RuleDb, SupersededRowsGiveWayToTheRulesStoredNow) {
    conn.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s','f','other')");
    const std::int64_t other = conn.last_insert_rowid();
    const std::string loader = "rule LoaderX // the marker\n{\n    condition:\n        true\n}";
    const std::string pe = "rule PE_X : pe\n{\n    condition:\n        pe.is_dll()\n}";
    const std::string pe_with_import = "import \"pe\"\n\n" + pe;
    const std::string tagged = "rule Tagged : apt { condition: false }";
    const std::string merged = "Rule below:\n\nThe loader hides its configuration.\n\n" + loader;
    const std::string prose_rule = "rule Britannia\n{\nmeta and strings of the song\n}";
    const auto extracted = [&](std::int64_t id, const std::string& name, const std::string& content) {
        store::insert_extracted_artifact(conn, id, "yara", name, content);
    };
    const auto unrecorded = [&](std::int64_t id, const std::string& name, const std::string& content) {
        store::insert_artifact(conn, id, "yara", name, content);
    };
    extracted(item, "LoaderX", merged);        // a rule stored inside prose
    extracted(item, "PE_X", pe);               // without its block's import
    extracted(item, "yara_rule", tagged);      // named by an older finder
    extracted(item, "Britannia", prose_rule);  // nothing supersedes it
    const std::string noted = "// the analyst's note\n" + loader;
    const std::string seen = pe + "\n// seen twice";
    unrecorded(item, "LoaderX", noted);       // named after the rule
    unrecorded(item, "yara_rule", seen);      // named as the finder names
    unrecorded(item, "yara", merged + "\n");  // named after its kind
    unrecorded(item, "my loader", loader);    // the rule as it is found
    extracted(other, "PE_X", pe);             // another item's
    const std::string text =
        "Rule below:\n\n" + loader + "\n\nimport \"pe\"\n" + pe + "\n\nSee also:\n" + tagged;
    EXPECT_EQ(extract_rules_from_item(conn, item, text), 2u);  // the loader is stored by hand already
    EXPECT_EQ(rows(item),
              (Strings{"yara|LoaderX|" + noted, "yara|yara|" + merged + "\n", "yara|PE_X|" + pe_with_import,
                       "yara|Britannia|" + prose_rule, "yara|my loader|" + loader, "yara|yara_rule|" + seen,
                       "yara|Tagged|" + tagged}));
    EXPECT_EQ(rows(other), Strings{"yara|PE_X|" + pe});
    EXPECT_EQ(extract_rules_from_item(conn, item, text), 0u);
    EXPECT_EQ(extracted_rows(), (Strings{"yara|Britannia|" + prose_rule, "yara|PE_X|" + pe,
                                         "yara|PE_X|" + pe_with_import, "yara|Tagged|" + tagged}));
}

TEST_F(RuleDb, UnknownItemFailsOnTheFirstInsert) {
    EXPECT_THROW(extract_rules_from_item(conn, item + 1, kDemo), store::DbError);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(extract_rules_from_item(conn, item + 1, "no rules here"), 0u);
}

}  // namespace
