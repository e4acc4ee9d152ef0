/*
 * Tests tag extraction from item text and how the tags are stored. find_tags is checked against a
 * table of CVE and malware-family cases, against a plain regex over random fragments, and against
 * very long dotted input that must still finish. word_regex is checked for escaping and order. The
 * TagDb fixture opens a fresh database in a temporary folder, applies the schema and drives
 * tag_item, which replaces an item's item_cves and item_malware rows and leaves no transaction
 * open, whether it succeeds or fails.
 */
#include "intel/tagging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/db.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::intel;
using orvik::testing::TempDir;

namespace {

using Strings = std::vector<std::string>;

// Each case lists the CVE ids and family names expected, sorted and without duplicates; known
// family names match in any letter case and come back in their listed spelling, as "COBALT strike"
// gives "Cobalt Strike".
TEST(FindTags, CvesAndFamiliesAsThePatternsSeeThem) {
    struct Case {
        const char* text;
        Strings cves;
        Strings families;
    };
    const Case cases[] = {
        {"CVE-2024-3400\nPatch CVE-2024-3400 now", {"CVE-2024-3400"}, {}},
        // Case-sensitive id; 3 or 8 digits are not ids.
        {"cve-2024-3400 CVE-2024-123 CVE-2024-12345678 CVE-2023-1234567", {"CVE-2023-1234567"}, {}},
        {"COBALT strike beacons", {}, {"Cobalt Strike"}},
        {"LockBit3 is not LockBit", {}, {"LockBit"}},
        {"LockBit3 only", {}, {}},
        {"LummaStealer spreads", {}, {"LummaStealer"}},
        {"SmokeLoader and smokeloader", {}, {"SmokeLoader"}},  // suffix is case-sensitive
        {"Dark-Gate-Loader", {}, {}},
        {"foo.barLoader and QakBot, qakbot", {}, {"QakBot", "foo.barLoader"}},
        {"abRAT abcRAT", {}, {"abcRAT"}},  // the stem needs three characters
    };
    // Streaming the text on failure shows which case broke.
    for (const Case& c : cases) {
        const FoundTags found = find_tags(c.text);
        EXPECT_EQ(found.cves, c.cves) << c.text;
        EXPECT_EQ(found.families, c.families) << c.text;
    }
}

TEST(FindTags, SuffixFamiliesAgreeWithThePlainPattern) {
    // The suffix search runs the pattern only where it can match; over mixed
    // fragments it must find what the pattern finds over the whole text.
    const Regex plain(R"(\b([A-Za-z][A-Za-z0-9._]{2,})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b)");
    // The fragments mix suffixes, short stems, word and non-word characters and multibyte UTF-8
    // sequences, so word boundaries fall in many different places.
    const std::vector<std::string> fragments = {
        "Loader", "Stealer", "RAT", "Wiper",    "ab",       "abc",    "x",      ".",    "_",    "9",
        "-",      " ",       "\n",  "\xC3\xA9", "\xCC\x81", "Banker", "Emotet", "Back", "door",
    };
    // A fixed seed makes the 300 texts the same on every run, so a failure can be reproduced from
    // the printed text.
    std::uint64_t state = 7;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Each text has between 1 and 25 fragments.
        const std::size_t pieces = 1 + next() % 25;
        for (std::size_t k = 0; k < pieces; ++k) text += fragments[next() % fragments.size()];
        std::set<std::string> expected;
        plain.for_each(text, [&](const Match& m) {
            expected.insert(std::string(m.group(text, 1)) + std::string(m.group(text, 2)));
        });
        const FoundTags found = find_tags(text);
        std::set<std::string> got;
        // A known name such as "Emotet" can be found by the name list rather than the suffix
        // pattern, so it counts only if the plain pattern also produced it; every other family
        // must come from the suffix search.
        for (const std::string& f : found.families) {
            if (std::find(known_family_names().begin(), known_family_names().end(), f) ==
                    known_family_names().end() ||
                expected.count(f)) {
                got.insert(f);
            }
        }
        ASSERT_EQ(got, expected) << text;
    }
}

// One million characters of dotted stem come before a real match, then runs like "b.RATx." where
// "RAT" sits inside a word; the test passes only if the search finishes, finds both tags and takes
// nothing from the runs.
TEST(FindTags, LongDottedRunsFinish) {
    std::string text;
    for (int i = 0; i < 500000; ++i) text += "a.";
    text += " foo.barLoader Emotet ";
    for (int i = 0; i < 200000; ++i) text += "b.RATx.";
    const FoundTags found = find_tags(text);
    EXPECT_EQ(found.families, (Strings{"Emotet", "foo.barLoader"}));
}

// word_regex keeps the input order and escapes each name, so "." and "+" are literal, while
// matching stays case-insensitive.
TEST(WordRegex, EscapesNamesAndKeepsOrder) {
    const auto list = word_regex({"Cl0p", "a.b+c", "Cobalt Strike"});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].first, "a.b+c");
    EXPECT_TRUE(list[1].second.is_match("see A.B+C here"));
    EXPECT_FALSE(list[1].second.is_match("axbbc"));
    EXPECT_TRUE(list[2].second.is_match("cobalt strike"));
    // Pins the size of the known-name list, so adding or removing a name must update this count.
    EXPECT_EQ(known_family_names().size(), 35u);
}

struct TagDb : ::testing::Test {
    TempDir dir;
    // Each test gets its own database file inside the temporary folder, opened before SetUp
    // applies the schema.
    store::Connection conn = store::open_connection((dir / "ti.db").string());
    void SetUp() override { store::apply_schema(conn); }

    std::int64_t add_item(const std::optional<std::string>& title, const std::optional<std::string>& summary,
                          const std::optional<std::string>& content) {
        // The item_url is built from the current row count, so each call inserts a different URL.
        conn.execute(
            "INSERT INTO items(source, source_url, item_url, title, summary, content) "
            "VALUES ('s', 'f', 'u' || (SELECT COUNT(*) FROM items), ?1, ?2, ?3)",
            {store::sql_text(title), store::sql_text(summary), store::sql_text(content)});
        return conn.last_insert_rowid();
    }
    // The table and column are pasted into the SQL, so only fixed names from the tests belong
    // here; ORDER BY 1 returns the values sorted for exact comparison.
    Strings rows(const std::string& table, const std::string& column, std::int64_t id) {
        Strings out;
        conn.query("SELECT " + column + " FROM " + table + " WHERE item_id=?1 ORDER BY 1", {id},
                   [&](const store::Row& r) { out.push_back(r.text(0)); });
        return out;
    }
};

TEST_F(TagDb, RewritesTagsFromScratch) {
    const auto id = add_item("CVE-2024-3400 in the wild", "Emotet returns",
                             "Mentions CVE-2024-3400 and CVE-2023-4966 with RedLine and XWorm.");
    // Two distinct CVEs plus three families make 5; the CVE repeated in title and content is
    // stored once.
    EXPECT_EQ(tag_item(conn, id), 5u);
    EXPECT_EQ(rows("item_cves", "cve", id), (Strings{"CVE-2023-4966", "CVE-2024-3400"}));
    EXPECT_EQ(rows("item_malware", "family", id), (Strings{"Emotet", "RedLine", "XWorm"}));

    // After the edit only the title and the new content hold text, so the old rows must disappear
    // rather than pile up.
    conn.execute("UPDATE items SET summary=NULL, content='Now only AgentTeslaStealer' WHERE id=?1", {id});
    EXPECT_EQ(tag_item(conn, id), 2u);
    EXPECT_EQ(rows("item_cves", "cve", id), (Strings{"CVE-2024-3400"}));  // from the title
    EXPECT_EQ(rows("item_malware", "family", id), (Strings{"AgentTeslaStealer"}));
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(TagDb, EmptyItemLosesItsRowsAndUnknownItemWritesNothing) {
    const auto id = add_item("LockBit", std::nullopt, std::nullopt);
    const auto other = add_item("Mirai CVE-2020-1234", std::nullopt, std::nullopt);
    EXPECT_EQ(tag_item(conn, id), 1u);
    EXPECT_EQ(tag_item(conn, other), 2u);
    conn.execute("UPDATE items SET title=NULL WHERE id=?1", {id});
    // With every text field NULL there is nothing to tag: 0 is returned and the earlier LockBit
    // row is deleted.
    EXPECT_EQ(tag_item(conn, id), 0u);
    EXPECT_TRUE(rows("item_malware", "family", id).empty());
    // An unknown id throws NoRowsError, and the other item's tags stay as they were.
    EXPECT_THROW(tag_item(conn, 999), NoRowsError);
    EXPECT_EQ(rows("item_malware", "family", other), (Strings{"Mirai"}));
    EXPECT_EQ(rows("item_cves", "cve", other), (Strings{"CVE-2020-1234"}));
}

TEST_F(TagDb, FailedWriteRollsBackTheDeletions) {
    const auto id = add_item("Ryuk and CVE-2021-0001", std::nullopt, std::nullopt);
    EXPECT_EQ(tag_item(conn, id), 2u);
    conn.execute("UPDATE items SET title='Ryuk, Conti and CVE-2021-0001' WHERE id=?1", {id});
    // The trigger aborts only the Conti insert, which comes after tag_item has deleted the old
    // rows inside its transaction.
    conn.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON item_malware WHEN NEW.family = 'Conti' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The failure surfaces as DbError, the transaction is rolled back, and the original Ryuk and
    // CVE rows are back.
    EXPECT_THROW(tag_item(conn, id), store::DbError);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(rows("item_malware", "family", id), (Strings{"Ryuk"}));
    EXPECT_EQ(rows("item_cves", "cve", id), (Strings{"CVE-2021-0001"}));
}

}  // namespace
