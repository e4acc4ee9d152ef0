/*
 * Tests the technique-mapping path: technique_match_text cleans an item's content and keeps a
 * window of its sentences, match_techniques finds rule phrases in that text, and
 * map_item_techniques loads the YAML map, matches an item and inserts new rows into
 * item_techniques. The pure functions are checked with case tables and with a randomized
 * comparison against a literal rule. The TechniqueDb fixture writes a three-rule map and checks
 * counts, stored names, errors and rollback. locate_attack_map and the shipped map file come last,
 * the map checked against a fixture article and a short report.
 */
#include "intel/techniques.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/exe_path.h"
#include "store/db.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::intel;
using orvik::testing::TempDir;
using orvik::testing::write_file;

namespace {

// Builds n sentences "Sentence s1x. Sentence s2x. …", so each window result can be read off by
// sentence number; the blank after each period makes it a sentence end.
std::string numbered_sentences(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "Sentence s" + std::to_string(i) + "x. ";
    return s;
}

TEST(IsNonUrlWord, SchemeAndWebPrefixes) {
    const std::pair<const char*, bool> cases[] = {
        {"http://a.example", false},
        {"HTTPS://A.EXAMPLE/x", false},
        {"Www.example.org", false},
        {"www.", false},
        {"", true},
        {"http:/", true},
        {"ftp://a.example", true},
        {"xhttp://a", true},
        {"wwwexample", true},
        {"web", true},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(is_non_url_word(word), expected) << word;
}

// With window {5, 5}, text of up to ten sentences is kept whole; beyond that the first five and
// last five are dropped, so 11 sentences leave only s6 and 12 leave s6 and s7.
TEST(TechniqueMatchText, SentenceWindowOfFiveAndFive) {
    const SentenceWindow w{5, 5};
    EXPECT_EQ(technique_match_text(numbered_sentences(10), w), text::trim(numbered_sentences(10)));
    EXPECT_EQ(technique_match_text(numbered_sentences(11), w), "Sentence s6x.");
    EXPECT_EQ(technique_match_text(numbered_sentences(12), w), "Sentence s6x. Sentence s7x.");
    EXPECT_EQ(technique_match_text(numbered_sentences(3), w), text::trim(numbered_sentences(3)));
    // A rest without a terminator is a sentence of its own.
    EXPECT_EQ(technique_match_text(numbered_sentences(9) + "tail words", w),
              std::string(text::trim(numbered_sentences(9))) + " tail words");
    // Ten sentences plus the unterminated tail make eleven, so again only s6 is left.
    EXPECT_EQ(technique_match_text(numbered_sentences(10) + "tail words", w), "Sentence s6x.");
    // Empty or all-blank content gives an empty string.
    EXPECT_EQ(technique_match_text("", w), "");
    EXPECT_EQ(technique_match_text(" \n\t ", w), "");
}

TEST(TechniqueMatchText, CleansWordsBracketsAndWhiteSpace) {
    // A window of {0, 0} keeps every sentence, so only the cleaning steps are tested here.
    const SentenceWindow all{0, 0};
    struct Case {
        const char* content;
        const char* expected;
    };
    // URL words vanish along with any punctuation attached to them, Unicode white space collapses
    // to single blanks, and each "[[" removes text up to the next "]]"; an unclosed "[[" or a
    // stray "]]" stays.
    const Case cases[] = {
        {"see https://evil.example/x and WWW.Other.example now", "see and now"},
        {"a\u00a0\u2003b\n\n c", "a b c"},  // Unicode white space
        {"left [[hidden words]] right", "left right"},
        {"a [[x]] b [[y]] c", "a b c"},
        {"a [[x]] b [[ no close", "a b [[ no close"},
        {"a [[ open only ]] b [[ c ]] d", "a b d"},
        {"a ]] b [[ c ]] d", "a ]] b d"},
        // The first "[[" starts at the first of three brackets.
        {"a [[[x]][y]] b", "a [y]] b"},
        {"Ends here! Or not? Maybe.", "Ends here! Or not? Maybe."},
        {"www.example.org. Next", "Next"},  // the terminator went with the URL word
    };
    for (const auto& c : cases) EXPECT_EQ(technique_match_text(c.content, all), c.expected) << c.content;
}

// A mark ends a sentence only before white space or the text's end, with
// closing quotes and brackets allowed between; the window that drops the
// first sentence shows where it ended (one sentence alone is kept whole).
TEST(TechniqueMatchText, SentencesEndOnlyWhereASentenceEnds) {
    const SentenceWindow drop_first{1, 0};
    struct Case {
        const char* content;
        const char* rest;
    };
    // Dots inside addresses, host and file names and version numbers are not sentence ends, so the
    // first sentence runs up to "1.2.3." and the blank after it.
    const Case cases[] = {
        {"C2 at 203.0.113.8 and evil-7.example.net served loader.v2.dll version 1.2.3. Next one.",
         "Next one."},
        {"He wrote \"stop.\" Next", "Next"},
        {"(See the appendix.) Next", "Next"},
        {"Quoted \u00ABend.\u00BB Next", "Next"},
        {"It said \u201Cdone!\u201D\u2019 Next", "Next"},
        {"Really?! Next", "Next"},
        {"Wait... Next", "Next"},
        {"No break.Here nor!here?here", "No break.Here nor!here?here"},
        {"Dangling closer.) ", "Dangling closer.)"},
    };
    for (const Case& c : cases) EXPECT_EQ(technique_match_text(c.content, drop_first), c.rest) << c.content;
}

// The removal of "[[...]]" spans, done the slow literal way: always search
// from the start of the current text.
std::string naive_remove(std::string s) {
    for (;;) {
        auto open = s.find("[[");
        if (open == std::string::npos) return s;
        // The close is searched after the two opening brackets, so a "]]" can never overlap its
        // "[[" and "[[]" stays unclosed.
        auto close = s.find("]]", open + 2);
        if (close == std::string::npos) return s;
        s.erase(open, close + 2 - open);
    }
}

// Joins the non-empty words with single blanks; this is the reference for how technique_match_text
// collapses spacing.
std::string naive_collapse(const std::string& s) {
    std::string out;
    for (auto w : text::split_whitespace(s)) {
        if (w.empty()) continue;
        if (!out.empty()) out += ' ';
        out.append(w);
    }
    return out;
}

TEST(TechniqueMatchText, BracketRemovalAgreesWithLiteralRule) {
    std::mt19937 rng(1234);
    // Brackets are twice as likely as the blank or the letter, so adjacent and overlapping pairs
    // are common; sizeof minus one leaves out the terminating NUL.
    const char alphabet[] = "[[]] a";
    for (int round = 0; round < 4000; ++round) {
        std::string s;
        const int len = static_cast<int>(rng() % 24);
        for (int i = 0; i < len; ++i) s += alphabet[rng() % (sizeof alphabet - 1)];
        // The literal rule runs on collapsed text and is collapsed again, since removing a span
        // can leave two blanks side by side; technique_match_text must agree on every random
        // input.
        const std::string expected = naive_collapse(naive_remove(naive_collapse(s)));
        ASSERT_EQ(technique_match_text(s, {0, 0}), expected) << "input: '" << s << "'";
    }
}

// 50000 spans are followed by a run of 50001 unclosed opening brackets; searching again from the
// start after each removal would be slow here, so this checks that removal finishes and keeps the
// leading words.
TEST(TechniqueMatchText, ManyBracketSpansStayFast) {
    std::string s;
    for (int i = 0; i < 50000; ++i) s += "w [[x]] ";
    s += "[";
    for (int i = 0; i < 50000; ++i) s += "[";
    EXPECT_EQ(technique_match_text(s, {0, 0}).substr(0, 8), "w w w w ");
}

// Each case matches one rule against the raw text: phrases are lower-cased with Unicode rules and
// searched as substrings, and a "-" or "_" in a phrase becomes a blank while the text keeps its
// own characters.
TEST(MatchTechniques, PhraseRules) {
    struct Case {
        const char* what;
        std::vector<std::string> phrases;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"hyphen searched as blank", {"spear-phishing"}, "Spear Phishing mails.", true},
        {"hyphen never matches a hyphen", {"spear-phishing"}, "spear-phishing mails.", false},
        {"underscore searched as blank", {"lateral_movement"}, "LATERAL MOVEMENT seen", true},
        {"text keeps its underscores", {"lateral movement"}, "lateral_movement seen", false},
        {"plain substring", {"rat"}, "The operation began.", true},
        {"phrase in capitals", {"PowerShell"}, "ran powershell -enc", true},
        {"Unicode lower-casing", {"ÉCHEC"}, "un échec total", true},
        {"second phrase matches", {"nothing here", "mimikatz"}, "used MIMIKATZ", true},
        {"empty phrase matches everything", {""}, "anything", true},
        {"empty phrase list never matches", {}, "anything", false},
    };
    for (const auto& c : cases) {
        auto hits = match_techniques({{"T1", "One", c.phrases}}, c.text);
        EXPECT_EQ(hits.size(), c.matches ? 1u : 0u) << c.what;
    }
}

// Hits follow rule order, one per technique id, named by the first rule of that id whose phrases
// match: T1's first rule misses, so "Later name" wins, the third T1 rule adds nothing and T3 never
// matches.
TEST(MatchTechniques, RuleOrderAndFirstNameOfAnId) {
    const std::vector<config::TechRule> rules = {
        {"T2", "Second", {"beta"}},      {"T1", "First name", {"zzz"}}, {"T1", "Later name", {"alpha"}},
        {"T1", "Third name", {"alpha"}}, {"T3", "Third", {"gamma"}},
    };
    const std::vector<TechniqueHit> expected = {{"T2", "Second"}, {"T1", "Later name"}};
    EXPECT_EQ(match_techniques(rules, "alpha beta"), expected);
}

struct TechniqueDb : ::testing::Test {
    TempDir dir;
    store::Connection conn = store::open_connection((dir / "ti.db").string());
    std::string map = (dir / "map.yaml").string();

    void SetUp() override {
        store::apply_schema(conn);
        // The map has three rules; T1003 carries two phrases, so one item can hit it through
        // either.
        write_file(map,
                   "- technique_id: T1059.001\n  technique_name: PowerShell\n  phrases: [powershell]\n"
                   "- technique_id: T1003\n  technique_name: Credential Dumping\n"
                   "  phrases: [mimikatz, lsass]\n"
                   "- technique_id: T1486\n  technique_name: Ransomware\n  phrases: [ransomware]\n");
    }
    std::int64_t add_item(const std::optional<std::string>& content) {
        // The counter is static, so item URLs stay distinct across every item added in this run.
        static int n = 0;
        conn.execute("INSERT INTO items (source, source_url, item_url, content) VALUES ('s', 'u', ?1, ?2)",
                     {"https://x.example/" + std::to_string(++n), store::sql_text(content)});
        return conn.last_insert_rowid();
    }
    // Reads stored rows as "id=name" strings, so the tests compare both the id and the stored
    // name.
    std::set<std::string> stored(std::int64_t id) {
        std::set<std::string> out;
        conn.query("SELECT technique_id || '=' || technique_name FROM item_techniques WHERE item_id = ?1",
                   {id}, [&](const store::Row& r) { out.insert(r.text(0)); });
        return out;
    }
};

TEST_F(TechniqueDb, StoresHitsOnceAndKeepsStoredNames) {
    const auto id = add_item("They ran PowerShell and Mimikatz.");
    // Both hits are inserted and counted; a second run with the same map adds nothing and returns
    // 0.
    EXPECT_EQ(map_item_techniques(conn, id, {5, 5}, map), 2u);
    EXPECT_EQ(stored(id), (std::set<std::string>{"T1059.001=PowerShell", "T1003=Credential Dumping"}));
    EXPECT_EQ(map_item_techniques(conn, id, {5, 5}, map), 0u);

    // A renamed technique keeps its stored name; a new hit is still added.
    write_file(map,
               "- technique_id: T1003\n  technique_name: Renamed\n  phrases: [mimikatz]\n"
               "- technique_id: T1021.001\n  technique_name: RDP\n  phrases: [mimikatz]\n");
    // Only the new T1021.001 hit counts; T1003 keeps "Credential Dumping", and T1059.001 stays
    // stored although the new map no longer lists it.
    EXPECT_EQ(map_item_techniques(conn, id, {5, 5}, map), 1u);
    EXPECT_EQ(stored(id),
              (std::set<std::string>{"T1059.001=PowerShell", "T1003=Credential Dumping", "T1021.001=RDP"}));
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(TechniqueDb, NothingToMatch) {
    const std::int64_t null_content = add_item(std::nullopt);
    const std::int64_t no_hit = add_item("Nothing relevant here.");
    // The phrases appear only inside a URL word, which is removed before matching.
    const std::int64_t url_only = add_item("See https://powershell.example/ransomware now.");
    for (std::int64_t id : {null_content, no_hit, url_only}) {
        EXPECT_EQ(map_item_techniques(conn, id, {5, 5}, map), 0u) << id;
    }
    EXPECT_EQ(stored(null_content).size() + stored(no_hit).size() + stored(url_only).size(), 0u);
    try {
        // An unknown id fails with a NoRowsError that names the id.
        map_item_techniques(conn, 999, {5, 5}, map);
        FAIL() << "no error";
    } catch (const NoRowsError& e) {
        EXPECT_EQ(e.message(), "no item with id 999");
    }
}

TEST_F(TechniqueDb, MapErrors) {
    const auto id = add_item("PowerShell.");
    const std::string missing = (dir / "absent.yaml").string();
    try {
        // A missing map file fails with the path in the message and the system's reason as the
        // single cause.
        map_item_techniques(conn, id, {5, 5}, missing);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "failed to read attack map yaml at '" + missing + "'");
        ASSERT_EQ(e.causes().size(), 1u);
        EXPECT_NE(e.causes()[0].find("No such file"), std::string::npos) << e.causes()[0];
    }
    // A rule without phrases is rejected when the map is parsed.
    write_file(map, "- technique_id: T1\n  technique_name: One\n");  // no phrases
    try {
        map_item_techniques(conn, id, {5, 5}, map);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "failed to parse attack_map.yaml");
        EXPECT_FALSE(e.causes().empty());
    }
    // Neither failure stored anything.
    EXPECT_TRUE(stored(id).empty());
}

TEST_F(TechniqueDb, FailedInsertLeavesNothing) {
    const auto id = add_item("PowerShell, Mimikatz and ransomware.");
    // The trigger refuses only the T1486 row, whatever order the three inserts run in.
    conn.exec(
        "CREATE TRIGGER no_ransom BEFORE INSERT ON item_techniques WHEN NEW.technique_id = 'T1486' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    try {
        map_item_techniques(conn, id, {5, 5}, map);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "failed to upsert item_techniques");
        ASSERT_FALSE(e.causes().empty());
        EXPECT_NE(e.causes()[0].find("refused"), std::string::npos);
    }
    // The whole upsert rolls back: no transaction is left open and not even the PowerShell and
    // Mimikatz rows remain.
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_TRUE(stored(id).empty());
}

TEST(LocateAttackMap, WorkingDirectoryFileThenConfigFolder) {
    // The lookup returns the path as given when it exists, otherwise the entry of that name under
    // the executable's config folder, and otherwise the name unchanged.
    TempDir dir;
    std::filesystem::create_directories(dir / "exe" / "config");
    write_file(dir / "exe" / "config" / "only-config.yaml", "[]\n");
    // A directory named like a YAML file checks that any existing entry is accepted.
    std::filesystem::create_directories(dir / "exe" / "config" / "folder.yaml");
    platform::set_executable_dir_for_tests(dir / "exe");
    const std::string local = (dir / "local.yaml").string();
    write_file(local, "[]\n");
    EXPECT_EQ(locate_attack_map(local), local);
    EXPECT_EQ(locate_attack_map("only-config.yaml"), (dir / "exe" / "config" / "only-config.yaml").string());
    // Any kind of entry in the config folder is taken (and then fails to read).
    EXPECT_EQ(locate_attack_map("folder.yaml"), (dir / "exe" / "config" / "folder.yaml").string());
    EXPECT_EQ(locate_attack_map("nowhere.yaml"), "nowhere.yaml");
    // Clears the override so later tests see the real executable folder.
    platform::set_executable_dir_for_tests(std::nullopt);
}

// The shipped map: well formed for the matching rule, and it maps a
// realistic article to the techniques its middle describes.
std::vector<config::TechRule> shipped_map() {
    // The map is read from the config folder two levels above the fixtures folder.
    return config::load_attack_map(
        (orvik::testing::fixtures_dir().parent_path().parent_path() / "config" / "attack_map.yaml").string());
}

TEST(ShippedAttackMap, PhrasesCanMatch) {
    const auto rules = shipped_map();
    // Each phrase must be lower case, trimmed, at least three characters long and free of "-" and
    // "_" so that it can match; ids must be unique and names non-empty.
    EXPECT_GE(rules.size(), 100u);
    std::set<std::string> ids;
    for (const auto& r : rules) {
        EXPECT_TRUE(ids.insert(r.technique_id).second) << "twice: " << r.technique_id;
        EXPECT_FALSE(r.technique_name.empty()) << r.technique_id;
        EXPECT_FALSE(r.phrases.empty()) << r.technique_id;
        for (const auto& p : r.phrases) {
            // A "-" or "_" is searched as a blank, so such a phrase never
            // matches the hyphenated text it was written for.
            EXPECT_EQ(p.find_first_of("-_"), std::string::npos) << r.technique_id << ": " << p;
            EXPECT_EQ(p, text::to_lower(p)) << r.technique_id;
            EXPECT_EQ(text::trim(p), p) << r.technique_id;
            EXPECT_GE(p.size(), 3u) << r.technique_id << ": " << p;
        }
    }
}

TEST(ShippedAttackMap, FixtureArticle) {
    const std::string article =
        orvik::testing::read_file(orvik::testing::fixtures_dir() / "intel" / "article_attack.txt");
    std::set<std::string> ids;
    // The article goes through the same {5, 5} window and cleaning as stored items, so phrases in
    // dropped sentences, bracketed notes or URL words don't count.
    for (const auto& hit : match_techniques(shipped_map(), technique_match_text(article, {5, 5}))) {
        ids.insert(hit.technique_id);
    }
    // Phishing, ransomware and user execution stand only in the first five
    // sentences, Cobalt Strike and the web shell in the last five, the miner
    // inside a bracketed note and "proxy"/"ransomware" only inside URL words.
    const std::set<std::string> expected = {
        "T1059.001",  // PowerShell
        "T1218",      // rundll32
        "T1003",      // LSASS, Mimikatz
        "T1021.001",  // RDP
        "T1053",      // scheduled task
        "T1560",      // WinRAR
        "T1041",      // exfiltrated over
        "T1071.001",  // over HTTP(S)
    };
    EXPECT_EQ(ids, expected);
}

// A report of eight sentences whose opening names its indicators is matched
// whole, so the technique in its opening is found.
TEST(ShippedAttackMap, ShortReportWithDottedIndicators) {
    // Eight sentences fall within the ten that {5, 5} keeps whole; if the dots in host names,
    // files, addresses or the version counted as ends, the count would pass ten and the opening
    // would be dropped.
    const std::string report =
        "The actor sent a spearphishing attachment from mail.evil-7.example.net to staff. "
        "The lure dropped invoice.pdf.exe, which called 203.0.113.8 and 198.51.100.23 over port 443. "
        "Its loader, version 2.4.1, unpacked a second stage. "
        "The second stage beaconed every minute. "
        "Defenders isolated the host. "
        "No data left the network. "
        "The vendor published a fix. "
        "Patch now.";
    std::set<std::string> ids;
    for (const auto& hit : match_techniques(shipped_map(), technique_match_text(report, {5, 5})))
        ids.insert(hit.technique_id);
    // The technique named in the opening sentence must be found; the cleaned text is printed on
    // failure.
    EXPECT_TRUE(ids.count("T1566.001")) << technique_match_text(report, {5, 5});
}

}  // namespace
