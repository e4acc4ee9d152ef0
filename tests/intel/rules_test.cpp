#include "intel/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "store/db.h"
#include "support/support.h"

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

TEST(FindRules, YaraHeadersChunksAndAcceptance) {
    struct Case {
        const char* what;
        std::string text;
        Strings yara;
    };
    const std::string hex_rule =
        "rule Hex\n{\n\tstrings:\n\t\t$h = {\n\t\t\t4D 5A\n}\n\tcondition:\n\t\t$h\n}";
    const std::vector<Case> cases = {
        {"rule in prose", "Intro text.\n\n" + kDemo + "\n\nMore prose.", {kDemo}},
        {"a lone closing brace of a hex string does not end the rule", hex_rule, {hex_rule}},
        // Without a brace that closes the body, the first line holding just
        // "}" ends the rule, else the next header or the text's end does.
        {"a block comment never closed",
         "rule Open\n{\n\tstrings:\n\t\t$a = \"x\" /* never closed\n}\nMore text.",
         {"rule Open\n{\n\tstrings:\n\t\t$a = \"x\" /* never closed\n}"}},
        {"no brace at all",
         "rule Bare\n\tstrings:\n\t\t$a = \"x\"\n\tcondition:\n\t\t$a",
         {"rule Bare\n\tstrings:\n\t\t$a = \"x\"\n\tcondition:\n\t\t$a"}},
        {"the closing brace after the condition, then prose",
         "rule Tail\n{\n\tcondition:\n\t\ttrue }\nProse after the rule, with no strings attached.",
         {"rule Tail\n{\n\tcondition:\n\t\ttrue }"}},
        {"same rule twice", kDemo + "\n\n" + kDemo, {kDemo}},
        {"carriage returns and trailing blanks",
         "rule Crlf   \r\n{\r\n\tstrings:  \r\n\t\t$s1 = \"a\"\r\n\tcondition:\r\n\t\t$s1\r\n}\r\n",
         {"rule Crlf\n{\n\tstrings:\n\t\t$s1 = \"a\"\n\tcondition:\n\t\t$s1\n}"}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_rules(c.text).yara, c.yara) << c.what;
}

// Rules laid out as the public rule sets write them, each inside article
// prose, and prose that talks about rules: the rows stored for each.
TEST(FindRules, YaraLayoutsOfPublicRuleSets) {
    const std::string four_blanks =
        "rule APT_Loader_Strings : apt loader {\n"
        "    meta:\n"
        "        author = \"Threat Research\"\n"
        "        date = \"2024-03-01\"\n"
        "    strings:\n"
        "        $api = \"VirtualAllocEx\" ascii wide\n"
        "        $mz = { 4D 5A 90 00 }\n"
        "        $re = /cmd\\.exe \\/c [a-z]{4,8}/ nocase\n"
        "    condition:\n"
        "        uint16(0) == 0x5A4D and 2 of them\n"
        "}";
    const std::string two_blanks =
        "rule webshell_generic_eval {\n"
        "  meta:\n"
        "    description = \"eval of request data\"\n"
        "  strings:\n"
        "    $eval = \"eval($_POST\"\n"
        "  condition:\n"
        "    filesize < 100KB and $eval\n"
        "}";
    const std::string brace_alone_blanks =
        "rule Ransom_Note\n"
        "{\n"
        "    strings:\n"
        "        $note = \"Your files are encrypted\"\n"
        "    condition:\n"
        "        $note\n"
        "}";
    const std::string tabs_and_brace = "rule Tabbed {\n\tstrings:\n\t\t$a = \"x\"\n\tcondition:\n\t\t$a\n}";
    const std::string private_rule = "private rule IsPE\n{\n    condition:\n        uint16(0) == 0x5A4D\n}";
    const std::string global_rule = "global rule SmallFile {\n  condition:\n    filesize < 2MB\n}";
    const std::string both_modifiers = "global private rule Quiet {\n  condition:\n    true\n}";
    const std::string one_line = "rule Dummy { condition: false }";
    const std::string one_line_strings = "rule OneLiner : tag { strings: $a = \"}{\\\"}\" condition: $a }";
    const std::string imports = "import \"pe\"\n\nrule PE_Export {\n  condition:\n    pe.exports(\"Run\")\n}";
    // Braces where YARA does not count them: in meta values, regular
    // expressions (in strings and after "matches"), hex strings with jumps
    // and alternatives, one closed by a line of its own, and comments.
    const std::string braces_in_values =
        "rule MAL_Stealer_Config : stealer {\n"
        "    meta:\n"
        "        description = \"config blob with {guid} placeholders }\"\n"
        "    strings:\n"
        "        $cfg = /\\{[0-9a-f]{8}-[0-9a-f]{4}\\}/ nocase\n"
        "        $jmp = { 4D 5A [2-4] ( 90 | 00 ) ?? 50 45 }\n"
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
    const std::string regex_in_condition =
        "import \"pe\"\nrule Section_Name {\n  condition:\n    pe.sections[0].name matches /\\.text\\}?/\n}";
    const std::string prose_after = "\n\nThe rule above matches the loader; its condition is strict.";
    struct Row {
        std::string name, content;
        bool operator==(const Row&) const = default;
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<Row> rows;
    };
    const std::vector<Case> cases = {
        {"brace on the rule line, tags, 4-blank indent",
         "Analysis follows.\n\n" + four_blanks + prose_after,
         {{"APT_Loader_Strings", four_blanks}}},
        {"brace on the rule line, 2-blank indent",
         two_blanks + prose_after,
         {{"webshell_generic_eval", two_blanks}}},
        {"brace alone, 4-blank indent",
         brace_alone_blanks + prose_after,
         {{"Ransom_Note", brace_alone_blanks}}},
        {"brace on the rule line, tab indent", tabs_and_brace, {{"Tabbed", tabs_and_brace}}},
        {"brace alone, tab indent", kDemo, {{"Demo", kDemo}}},
        {"tags with the brace on the next line",
         "rule Tagged : apt x\n{\n\tstrings:\n\t\t$a = \"b\"\n\tcondition:\n\t\t$a\n}",
         {{"Tagged", "rule Tagged : apt x\n{\n\tstrings:\n\t\t$a = \"b\"\n\tcondition:\n\t\t$a\n}"}}},
        {"private, global and both",
         private_rule + "\n\n" + global_rule + "\n" + both_modifiers,
         {{"Quiet", both_modifiers}, {"SmallFile", global_rule}, {"IsPE", private_rule}}},
        {"one-line rules, then prose",
         one_line + "\n" + one_line_strings + prose_after,
         {{"Dummy", one_line}, {"OneLiner", one_line_strings}}},
        {"an import line before the rule", imports, {{"PE_Export", imports.substr(13)}}},
        {"two rules whose headers carry the brace",
         two_blanks + "\n\n" + tabs_and_brace,
         {{"Tabbed", tabs_and_brace}, {"webshell_generic_eval", two_blanks}}},
        {"braces in meta values, regular expressions and hex strings",
         braces_in_values + prose_after,
         {{"MAL_Stealer_Config", braces_in_values}}},
        {"braces in comments",
         braces_in_comments + prose_after,
         {{"SUSP_Commented_Braces", braces_in_comments}}},
        {"a regular expression after matches",
         regex_in_condition + prose_after,
         {{"Section_Name", regex_in_condition.substr(12)}}},
        // Prose that names rules, strings and conditions is no rule.
        {"prose: a rule line with a colon", "Rule update: the strings: and condition: sections changed.", {}},
        {"prose: braces on the rule line",
         "Rule Beta {draft}\nThe strings: section lists patterns; the condition: decides.",
         {}},
        {"prose: a section word without its colon",
         "rule Gamma {\n  conditions apply to every customer\n}",
         {}},
        {"prose: rule in the middle of a line",
         "Our detection rule Foo { condition: true } fired twice.",
         {}},
        {"prose: a heading, then an indented condition",
         "Rule Updates\nThe vendor shipped fixes this week.\n  Condition: the patch is applied.",
         {}},
        {"prose: a heading, then indented strings", "Rule Engine\n    Strings: none were found.", {}},
        {"prose: braces closed on the rule line, then a line on conditions",
         "rule Number_one {always patch} says the team.\nconditions vary.",
         {}},
        {"prose: section words only in a string",
         "rule Config {\"enabled\": true, \"condition\": \"strings:\"}",
         {}},
        {"prose: a brace header with strings but no condition",
         "rule Draft {\n\tstrings:\n\t\t$s1 = \"to be written\"\n}",
         {}},
    };
    for (const Case& c : cases) {
        std::vector<Row> rows;
        for (const ItemRule& r : item_rules(c.text)) {
            if (std::string(r.kind) == "yara") rows.push_back({r.name, r.content});
        }
        EXPECT_EQ(rows, c.rows) << c.what;
    }
}

TEST(FindRules, SigmaFencesAndLineScan) {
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
    };
    for (const Case& c : cases) EXPECT_EQ(find_rules(c.text).sigma, c.sigma) << c.what;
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
    EXPECT_TRUE(looks_like_yara("RULE X\n\tSTRINGS:"));
    EXPECT_TRUE(looks_like_yara("intro\nrule X { sha256 }"));
    EXPECT_FALSE(looks_like_yara("a rule X\nstrings"));
    // Sections indented by blanks count only inside the rule's braces.
    EXPECT_FALSE(looks_like_yara("rule X\n  strings:\n  condition:"));
    EXPECT_TRUE(looks_like_yara("rule X\n{\n  condition: true\n}"));
    EXPECT_TRUE(looks_like_yara("private rule X { condition: true }"));
    EXPECT_FALSE(looks_like_yara("rule X { // condition: in a comment\n}"));
    EXPECT_FALSE(looks_like_yara("rule X\n  conditions apply"));
    EXPECT_TRUE(looks_like_sigma("detection:\n  a: b\nlogsource: {}"));
    EXPECT_FALSE(looks_like_sigma("title: x\ndetection:\n  a: b\n---\ntitle: y"));  // two documents
    EXPECT_FALSE(looks_like_sigma("- detection: x"));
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
        EXPECT_EQ(rules.yara, Strings{kDemo});
        EXPECT_EQ(rules.sigma, Strings{kSigma});
    })));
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
    Strings rows() {
        Strings out;
        conn.query(
            "SELECT kind, name, content FROM artifacts ORDER BY kind, content", {},
            [&](const store::Row& r) { out.push_back(r.text(0) + "|" + r.text(1) + "|" + r.text(2)); });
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

TEST_F(RuleDb, UnknownItemFailsOnTheFirstInsert) {
    EXPECT_THROW(extract_rules_from_item(conn, item + 1, kDemo), store::DbError);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(extract_rules_from_item(conn, item + 1, "no rules here"), 0u);
}

}  // namespace
