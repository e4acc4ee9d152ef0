/*
 * Checks the backfill's cut-off text and its CVE and malware tagging against a temporary database
 * while a fake clock holds the time still. Before each test the fixture opens the database,
 * applies the schema and installs the clock, then restores the old clock afterwards. add inserts
 * one item with chosen dates, junk flag and title. tags reads back every item-id:value pair from
 * both tag tables, so one set compares them. Each test calls backfill_cves_malware and checks its
 * returned insert count against those pairs.
 */
#include "intel/backfill.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/time.h"
#include "store/db.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::intel;
using orvik::testing::FakeClock;
using orvik::testing::TempDir;

namespace {

// Callers pass only well-formed literals, since the parse result is dereferenced without a check.
Timestamp at(const char* rfc3339) { return *parse_rfc3339(rfc3339); }

// The cut-off is now minus the days, printed without the fraction. Zero gives now and a negative
// count gives a later time. Counts too large either way clamp to the smallest and largest values
// the format holds instead of overflowing.
TEST(BackfillCutoff, FormatAndRange) {
    const Timestamp now = at("2026-03-10T08:09:10.75+00:00");
    EXPECT_EQ(backfill_cutoff(now, 8), "2026-03-02 08:09:10");
    EXPECT_EQ(backfill_cutoff(now, 0), "2026-03-10 08:09:10");
    EXPECT_EQ(backfill_cutoff(now, -1), "2026-03-11 08:09:10");
    EXPECT_EQ(backfill_cutoff(now, 800000), "0000-01-01 00:00:00");
    EXPECT_EQ(backfill_cutoff(now, INT64_MAX), "0000-01-01 00:00:00");
    EXPECT_EQ(backfill_cutoff(now, INT64_MIN), "9999-12-31 23:59:59");
}

struct BackfillDb : ::testing::Test {
    TempDir dir;
    // dir is declared first, so the temporary folder exists when this member opens the database
    // inside it.
    store::Connection conn = store::open_connection((dir / "ti.db").string());
    std::shared_ptr<Clock> previous;

    void SetUp() override {
        store::apply_schema(conn);
        previous = set_process_clock(std::make_shared<FakeClock>(at("2026-03-10T12:00:00+00:00")));
    }
    void TearDown() override { set_process_clock(previous); }

    std::int64_t add(const std::string& content, std::optional<std::string> published,
                     std::optional<std::string> first_seen, std::optional<std::int64_t> junk = 0,
                     std::string title = "") {
        // Static, so item URLs stay unique across every test in the program, not just this one.
        static int n = 0;
        conn.execute(
            "INSERT INTO items (source, source_url, item_url, title, content, published_at, "
            "first_seen_at, is_junk) VALUES ('s', 'u', ?1, ?2, ?3, ?4, ?5, ?6)",
            {"https://b.example/" + std::to_string(++n), title, content, store::sql_text(published),
             store::sql_text(first_seen), junk ? store::SqlValue(*junk) : store::SqlValue(nullptr)});
        return conn.last_insert_rowid();
    }
    // Joins id and value into one string so rows from both tables land in a single comparable set.
    std::set<std::string> tags() {
        std::set<std::string> out;
        conn.query(
            "SELECT item_id || ':' || cve FROM item_cves UNION ALL "
            "SELECT item_id || ':' || family FROM item_malware",
            {}, [&](const store::Row& r) { out.insert(r.text(0)); });
        return out;
    }
};

// With 8 days the cut-off is noon eight days back. published_at wins over first_seen_at when set,
// so the item published ten days ago is out despite a recent first sighting. A NULL is_junk is
// read as not junk.
TEST_F(BackfillDb, WindowSelectsRecentNonJunkItems) {
    const std::string text = "CVE-2024-3400";
    const auto old_published = add(text, "2026-02-28T12:00:00+00:00", "2026-03-09 00:00:00");
    const auto seen_recently = add(text, std::nullopt, "2026-03-07 12:00:00");
    const auto seen_long_ago = add(text, std::nullopt, "2026-02-01 00:00:00");
    const auto junk = add(text, "2026-03-09T00:00:00+00:00", std::nullopt, 1);
    const auto null_junk = add(text, "2026-03-09T00:00:00+00:00", std::nullopt, std::nullopt);
    // Compared as text: "2026-03-02T00:00" sorts above the cut-off "2026-03-02 12:00:00".
    const auto cutoff_day = add(text, "2026-03-02T00:00:00+00:00", std::nullopt);
    const auto before_cutoff_day = add(text, "2026-03-01T23:59:59+00:00", std::nullopt);

    EXPECT_EQ(backfill_cves_malware(conn, 8), 3u);
    const auto id = [](std::int64_t i) { return std::to_string(i) + ":CVE-2024-3400"; };
    EXPECT_EQ(tags(), (std::set<std::string>{id(seen_recently), id(null_junk), id(cutoff_day)}));
    // Rows already present are not counted again, so a second run returns 0.
    EXPECT_EQ(backfill_cves_malware(conn, 8), 0u);

    // Without a window every non-junk item is read.
    EXPECT_EQ(backfill_cves_malware(conn, std::nullopt), 3u);
    EXPECT_EQ(tags(), (std::set<std::string>{id(seen_recently), id(null_junk), id(cutoff_day),
                                             id(old_published), id(seen_long_ago), id(before_cutoff_day)}));
    EXPECT_FALSE(tags().count(id(junk)));
}

// Lower-case cve and number parts of three or eight digits are not tagged, and repeats collapse.
// Known names come back in the list's spelling whatever their case, and suffix words keep their
// dots and hyphens.
TEST_F(BackfillDb, PatternsOfTheBackfill) {
    struct Case {
        const char* text;
        std::set<std::string> tags;
    };
    const Case cases[] = {
        {"cve-2024-3400 and CVE-2024-12345678 and CVE-2024-123", {}},
        {"CVE-2024-3400, again CVE-2024-3400", {"CVE-2024-3400"}},
        {"Xworm and XWORM samples", {"Xworm"}},
        {"SnakeKeylogger", {"Snakekeylogger"}},
        {"Quasar RAT", {"Quasar"}},
        {"the Dark-Gate-Loader dropper", {"Dark-Gate-Loader"}},
        {"foo.barLoader", {"foo.barLoader"}},
        {"SmokeLoader", {"SmokeLoader"}},
        {"LummaStealer", {"LummaStealer"}},
        {"cobalt STRIKE beacons", {"Cobalt Strike"}},
        {"LockBit3 and Rhadamanthys and DCRat", {}},
    };
    for (const auto& c : cases) {
        const auto id = add(c.text, "2026-03-09T00:00:00+00:00", std::nullopt);
        backfill_cves_malware(conn, 8);
        std::set<std::string> got;
        conn.query(
            "SELECT cve FROM item_cves WHERE item_id=?1 UNION ALL "
            "SELECT family FROM item_malware WHERE item_id=?1",
            {id}, [&](const store::Row& r) { got.insert(r.text(0)); });
        EXPECT_EQ(got, c.tags) << c.text;
    }
}

// Title and summary are read beside the content. Existing rows stay, Stale included. The list's
// Xworm differs from the stored XWorm only in case, so it is added; with Emotet and the CVE that
// makes 3.
TEST_F(BackfillDb, AddsBesideExistingRowsAndReadsTitleAndSummary) {
    const auto id = add("XWorm", "2026-03-09T00:00:00+00:00", std::nullopt, 0, "Emotet returns");
    conn.execute("UPDATE items SET summary = 'about CVE-2025-0001' WHERE id = ?1", {id});
    conn.execute("INSERT INTO item_malware (item_id, family) VALUES (?1, 'XWorm'), (?1, 'Stale')", {id});
    EXPECT_EQ(backfill_cves_malware(conn, 8), 3u);
    const auto i = std::to_string(id) + ":";
    EXPECT_EQ(tags(), (std::set<std::string>{i + "CVE-2025-0001", i + "Emotet", i + "XWorm", i + "Xworm",
                                             i + "Stale"}));
}

// The trigger aborts family inserts, and the Error carries its message. The CVE row written in the
// same run is gone too, so the whole run is undone together.
TEST_F(BackfillDb, FailedInsertRollsBackTheRun) {
    add("CVE-2024-3400 Emotet", "2026-03-09T00:00:00+00:00", std::nullopt);
    conn.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON item_malware "
        "BEGIN SELECT RAISE(ABORT, 'no families'); END;");
    try {
        backfill_cves_malware(conn, 8);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.message()).find("no families"), std::string::npos) << e.message();
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_TRUE(tags().empty());
}

// A million characters of dotted text must still be scanned in reasonable time, and the hyphenated
// name at its end must still be found.
TEST_F(BackfillDb, MegabyteOfDottedTextFinishes) {
    std::string text;
    for (int i = 0; i < 500000; ++i) text += "a.";
    const auto id = add(text + " Dark-Gate-Loader", "2026-03-09T00:00:00+00:00", std::nullopt);
    EXPECT_EQ(backfill_cves_malware(conn, 8), 1u);
    EXPECT_EQ(tags(), (std::set<std::string>{std::to_string(id) + ":Dark-Gate-Loader"}));
}

TEST_F(BackfillDb, EmptyDatabase) { EXPECT_EQ(backfill_cves_malware(conn, 8), 0u); }

}  // namespace
