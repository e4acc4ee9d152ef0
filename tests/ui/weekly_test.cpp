/*
 * Tests the weekly Markdown report: what it contains, its file name and the job that builds and
 * exports it. A fixed process clock pins the seven-day window that build_weekly_report covers. A
 * fresh schema-initialised database is filled with rows chosen to land inside, outside and on the
 * edge of that window. The job test drives regenerate_weekly, poll_weekly and
 * export_weekly_markdown through FakeWorld's queued threads. That shows the order they need: an
 * export only writes once a finished report has been polled in.
 */
#include "ui/weekly.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/clock.h"
#include "fakes.h"
#include "store/db.h"
#include "ui/controller.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
using orvik::testing::FakeClock;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using testing::FakeWorld;

// Dereferences without a check, so the text must be a valid RFC 3339 time.
Timestamp at(const char* text) { return *parse_rfc3339(text); }

// Pins the process clock for one test.
struct PinnedClock {
    // Shared with the tests so they can advance time while it is installed.
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<Clock> previous;
    // set_process_clock returns the clock it replaced, which is kept so it can be put back.
    explicit PinnedClock(const char* now) : clock(std::make_shared<FakeClock>(at(now))) {
        previous = set_process_clock(clock);
    }
    // Restoring on destruction keeps the pinned time from reaching later tests, even when an
    // assertion returns early.
    ~PinnedClock() { set_process_clock(previous); }
};

// Creates ti.db with the full schema in a temporary folder; the folder and file go away with the
// object.
struct WeeklyDb {
    TempDir dir;
    std::string db;
    WeeklyDb() {
        db = (dir / "ti.db").string();
        store::Connection conn = store::open_connection(db);
        store::apply_schema(conn);
    }
    store::Connection open() const { return store::open_connection(db); }
};

// Expected text when no row falls in the window: the overview and coverage lines are kept at zero,
// while lists such as top sources are left out.
const char* const kEmptyReport =
    "# Weekly Report (UTC) \u2014 2025-03-03 \u2192 2025-03-10\n"
    "\n## Overview\n"
    "- Items ingested: 0\n"
    "- IOCs added: 0\n"
    "\n## Highlights\n"
    "\n## Trends\n"
    "\n## Coverage\n"
    "- Items with summaries: 0.0%\n"
    "- Items yielding IOCs: 0.0%\n";

// Pinning the clock at 2025-03-10 12:00 gives the 03-03 → 03-10 heading.
TEST(WeeklyReport, EmptyDatabase) {
    PinnedClock pin("2025-03-10T12:00:00Z");
    WeeklyDb w;
    JobResult r = build_weekly_report(w.db);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, kEmptyReport);
}

// Now is 2025-03-10 12:00 UTC, so the window starts 2025-03-03 12:00 UTC.
void fill_week(store::Connection& conn) {
    // Items 6 and 4 fall outside the window by date. Item 5 is junk, item 7 has only a first-seen
    // time, and items 3 and 2 have a blank source and a NULL title.
    conn.exec(R"SQL(
INSERT INTO items(id, source, source_url, item_url, title, published_at, first_seen_at, confidence, summary, is_junk) VALUES
 (1, 'Alpha Blog', 'f', 'https://a.test/1', 'Big breach', '2025-03-09T08:00:00+00:00', NULL, 'High', 'Sum.', 0),
 (2, 'Alpha Blog', 'f', 'https://a.test/2', NULL, '2025-03-08 10:00:00', NULL, 'Low', 'Two.', 0),
 (3, '   ', 'f', '', 'Quiet one', '2025-03-05T09:00:00Z', NULL, 'Medium', ' ', 0),
 (4, 'Beta', 'f', 'https://b.test/4', 'Before the cutoff', '2025-03-03T13:30:00+02:00', NULL, 'High', NULL, 0),
 (5, 'Beta', 'f', 'https://b.test/5', 'Junk', '2025-03-09T00:00:00+00:00', NULL, NULL, 'Junk sum', 1),
 (6, 'Old', 'f', 'https://o.test/6', 'Old', '2025-02-01T00:00:00+00:00', NULL, 'High', 'x', 0),
 (7, 'Gamma', 'f', 'https://g.test/7', 'No date', NULL, '2025-03-09 00:00:00', NULL, NULL, 0),
 (8, 'Alpha Blog', 'f', 'https://a.test/8', 'Eight', '2025-03-06T00:00:00+00:00', NULL, NULL, 'Eight.', 0),
 (9, 'Beta', 'f', 'https://n.test/9', 'Nine', '2025-03-07T00:00:00+00:00', NULL, NULL, NULL, 0);
INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES
 (1, 'ip', '198.51.100.7', '2025-03-09 08:00:00'),
 (1, 'md5', 'd41d8cd98f00b204e9800998ecf8427e', '2025-03-09T08:00:00+00:00'),
 (2, 'ip', '203.0.113.9', '2025-03-08 10:00:00'),
 (6, 'domain', 'old.test', '2025-02-01 00:00:00');
INSERT INTO item_techniques VALUES (1, 'T1566', 'Phishing'), (2, 'T1566', 'Phishing'), (3, 'T1059', ''),
 (4, 'T1003', 'Credential Dumping');
INSERT INTO item_cves VALUES (1, 'cve-2025-1111'), (2, 'CVE-2025-1111'), (2, 'CVE-2024-0002'), (3, 'CVE-2024-0001'),
 (4, 'CVE-2025-9999'), (5, 'CVE-2025-8888'), (7, 'CVE-2024-0003');
INSERT INTO item_malware VALUES (1, ' LockBit '), (2, 'LockBit'), (3, '  '), (5, 'Emotet'), (4, 'Qakbot');
)SQL");
}

TEST(WeeklyReport, PopulatedDatabase) {
    PinnedClock pin("2025-03-10T12:00:00Z");
    WeeklyDb w;
    {
        store::Connection conn = w.open();
        fill_week(conn);
    }
    JobResult r = build_weekly_report(w.db);
    // Six items count: 1, 2, 3, 5, 8 and 9. Summaries 4/6 is 66.7%, since a blank summary does not
    // count. IOCs come from items 1 and 2, so 2/6 is 33.3%. CVE ids are matched regardless of
    // case, and malware names are trimmed before counting. Notables list only items with a
    // confidence, High before Medium before Low.
    ASSERT_TRUE(r.ok) << r.text;
    // Item 4 lies on the cutoff day before the cutoff time (its text sorts
    // after the cutoff text): it counts nowhere. The junk item 5 counts for
    // the items but not for the CVEs and malware; item 7 has no publication
    // time and counts for the CVEs only, by its first-seen time. A blank
    // family name is left out.
    EXPECT_EQ(
        r.text,
        "# Weekly Report (UTC) \u2014 2025-03-03 \u2192 2025-03-10\n"
        "\n## Overview\n"
        "- Items ingested: 6\n"
        "- IOCs added: 3 (ip: 2, md5: 1)\n"
        "- Top sources:\n"
        "  - Alpha Blog (3)\n"
        "  - Beta (2)\n"
        "  - (unknown) (1)\n"
        "\n## Highlights\n"
        "- Top MITRE techniques:\n"
        "  - T1566 \u2013 Phishing (2)\n"
        "  - T1059 (1)\n"
        "\n- Top CVEs: CVE-2025-1111 (2), CVE-2024-0001 (1), CVE-2024-0002 (1), CVE-2024-0003 (1)\n"
        "\n- Top malware: LockBit (2)\n"
        "\n## Trends\n"
        "- Items/day: 2025-03-05 (1), 2025-03-06 (1), 2025-03-07 (1), 2025-03-08 (1), 2025-03-09 (2)\n\n"
        "- IOCs/day: 2025-03-08 (1), 2025-03-09 (2)\n\n"
        "\n## Coverage\n"
        "- Items with summaries: 66.7%\n"
        "- Items yielding IOCs: 33.3%\n"
        "\n## Notables\n"
        "- [Big breach](https://a.test/1) \u2014 Alpha Blog (conf: High) [id:1]\n"
        "- Quiet one \u2014     (conf: Medium) [id:3]\n"
        "- [](https://a.test/2) \u2014 Alpha Blog (conf: Low) [id:2]\n");
}

TEST(WeeklyReport, Failures) {
    PinnedClock pin("2025-03-10T12:00:00Z");
    WeeklyDb w;
    // A database path that does not exist fails at once, and the error names the path given.
    JobResult r = build_weekly_report((w.dir / "missing.db").string());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("canonicalize(" + (w.dir / "missing.db").string() + "): ", 0), 0u) << r.text;

    // Queries 1 to 6 fail the report; the later ones only drop their section.
    store::Connection conn = w.open();
    // Losing the techniques, CVE and malware tables still gives the empty report, because the
    // sections that read them are dropped instead.
    conn.exec("DROP TABLE item_techniques; DROP TABLE item_cves; DROP TABLE item_malware");
    r = build_weekly_report(w.db);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, kEmptyReport);
    // Without iocs, the IOC count query fails and its error becomes the report's failure text.
    conn.exec("DROP TABLE iocs");
    r = build_weekly_report(w.db);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("count: ", 0), 0u) << r.text;
    EXPECT_NE(r.text.find("iocs"), std::string::npos) << r.text;
}

// ISO weeks start on Monday, and the week-numbering year can differ from the calendar year near
// New Year.
TEST(WeeklyReport, FileNameFollowsTheIsoWeek) {
    struct Case {
        const char* now;
        const char* name;
    } cases[] = {
        {"2025-03-10T12:00:00Z", "weekly-2025-W11.md"},
        {"2022-01-02T23:59:59Z", "weekly-2021-W52.md"},  // Sunday before the first ISO week
        {"2021-01-02T00:00:00Z", "weekly-2020-W53.md"},  // 2 January, previous year's week 53
        {"2027-01-01T08:00:00Z", "weekly-2026-W53.md"},
        {"2025-12-29T00:00:00Z", "weekly-2026-W01.md"},  // Monday of next year's first week
        {"2023-01-02T00:00:00Z", "weekly-2023-W01.md"},
    };
    // 2027-01-01 is a Friday, so it still belongs to 2026's week 53.
    for (const auto& c : cases) EXPECT_EQ(weekly_file_name(at(c.now)), c.name) << c.now;
}

TEST(WeeklyReport, JobAndExport) {
    PinnedClock pin("2025-03-10T12:00:00Z");
    WeeklyDb w;
    FakeWorld world;
    // app_on opens the app on the test database with FakeWorld's services, so the report job waits
    // in the fake thread queue.
    App app = testing::app_on(world, w.db);
    app.weekly_markdown = "old";

    // Regenerating clears the shown report first, so stale text is never exported while the new
    // one is built.
    regenerate_weekly(app);
    EXPECT_TRUE(app.weekly_job.running);
    EXPECT_TRUE(app.weekly_markdown.empty());
    // The second start finds the slot running, so the queue still holds one job.
    start_weekly_job(app);  // refused while one runs
    ASSERT_EQ(world.threads->pending.size(), 1u);

    // Exporting while the report is recomputed would write nothing.
    export_weekly_markdown(app);
    EXPECT_EQ(app.weekly_notice, "Nothing to export yet: the report is still being calculated");
    EXPECT_FALSE(app.weekly_error);
    EXPECT_FALSE(fs::exists(w.dir / "reports"));

    // The refusal goes once the report is there.
    world.threads->run_all();
    // poll_weekly returns true when it took a finished result, storing the text and clearing the
    // notice.
    EXPECT_TRUE(poll_weekly(app));
    EXPECT_FALSE(app.weekly_job.running);
    EXPECT_EQ(app.weekly_markdown, kEmptyReport);
    EXPECT_FALSE(app.weekly_notice);

    export_weekly_markdown(app);
    EXPECT_FALSE(app.weekly_error);
    EXPECT_FALSE(app.weekly_notice);
    // The export goes to a reports folder beside the database, named by the pinned clock's ISO
    // week.
    EXPECT_EQ(read_file(w.dir / "reports" / "weekly-2025-W11.md"), kEmptyReport);
    EXPECT_EQ(app.toast_text, "Export completed: " + (w.dir / "reports" / "weekly-2025-W11.md").string())
        << "the file by its absolute path";
    EXPECT_EQ(app.status,
              "\u2714 Weekly export completed to " + (w.dir / "reports" / "weekly-2025-W11.md").string())
        << "and named in the status area once the toast is gone";

    // A second export in the same week replaces the file.
    app.weekly_markdown = "edited";
    // Export writes whatever is in weekly_markdown, even text that no longer matches the report.
    export_weekly_markdown(app);
    EXPECT_EQ(read_file(w.dir / "reports" / "weekly-2025-W11.md"), "edited");

    app.weekly_markdown.clear();
    // An empty report is refused with a notice, and the file from before is left as it was.
    export_weekly_markdown(app);
    EXPECT_EQ(app.weekly_notice, "Nothing to export: the report is empty");
    EXPECT_EQ(read_file(w.dir / "reports" / "weekly-2025-W11.md"), "edited");

    // The file's place is taken by a folder: the write fails.
    app.weekly_markdown = "x";
    // A week later the name becomes W12, whose place is taken by a directory, so the write fails
    // with the operating system's error.
    pin.clock->advance(std::chrono::hours(24 * 7));
    fs::create_directories(w.dir / "reports" / "weekly-2025-W12.md");
    export_weekly_markdown(app);
    EXPECT_EQ(app.weekly_error, "Weekly export failed: failed to write '" +
                                    (w.dir / "reports" / "weekly-2025-W12.md").string() +
                                    "': Is a directory (os error 21)");

    // "reports" is a file: the folder cannot be made.
    TempDir other;
    orvik::testing::write_file(other / "reports", "");
    // Pointing db_path at another folder moves the export target to other/reports, which is a
    // plain file, so the folder cannot be created.
    app.db_path = (other / "ti.db").string();
    export_weekly_markdown(app);
    EXPECT_EQ(app.weekly_error.value_or("").rfind(
                  "Weekly export failed: failed to write '" + (other / "reports").string(), 0),
              0u)
        << app.weekly_error.value_or("");
}

}  // namespace
}  // namespace orvik::ui
