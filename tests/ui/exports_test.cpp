/*
 * Tests the YARA and STIX exports, both by calling their job bodies directly and through the App's
 * start and poll calls. The YARA export reads the yara artifacts, writes one file per rule plus a
 * bundle into a timestamped folder under "exports" beside the database, opens that folder and
 * reports a rule count; a pinned process clock fixes the folder's name. The STIX export runs the
 * console program with the database and an output path; fake console scripts record their
 * arguments and working directory, so the tests can check the command and how stdout, stderr and
 * the exit status become the result text and notice.
 */
#include "ui/exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/clock.h"
#include "base/console_interface.h"
#include "base/text.h"
#include "fakes.h"
#include "store/db.h"
#include "support/sync_counter.h"
#include "ui/controller.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
using orvik::console::kNoIndicatorsLine;
using orvik::testing::FakeClock;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
using testing::exited;
using testing::FakeWorld;
using testing::write_script;

// Swaps a fake process clock fixed at the given RFC 3339 time in for its lifetime and puts the
// previous one back when destroyed; a second pin in the same scope is destroyed first, so the
// first pin is restored before the real clock.
struct PinnedClock {
    std::shared_ptr<Clock> previous;
    explicit PinnedClock(const char* now) {
        previous = set_process_clock(std::make_shared<FakeClock>(*parse_rfc3339(now)));
    }
    ~PinnedClock() { set_process_clock(previous); }
};

// Characters other than letters, digits, '-', '.' and '_' become one '_' each per character, so
// path separators cannot survive; a result that is empty or only underscores, such as "___", "" or
// the two invalid bytes, falls back to "yara_rule"; long names are cut to kMaxRuleFileName.
TEST(SanitizeRuleName, Cases) {
    struct Case {
        std::string name, file;
    } cases[] = {
        {"My Rule!", "My_Rule_"},
        {"APT-29.loader_v2", "APT-29.loader_v2"},
        {"___", "yara_rule"},
        {"", "yara_rule"},
        {"d\u00e9tection", "d_tection"},  // one "_" per character, not per byte
        {"_x_", "_x_"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b/c", "a_b_c"},
        {"\xff\xfe", "yara_rule"},
        {std::string(300, 'a'), std::string(kMaxRuleFileName, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_rule_name(c.name), c.file) << c.name;
}

// A database with YARA artifacts (and a Sigma rule that is not exported).
struct RulesDb {
    TempDir dir;
    std::string db;
    RulesDb() {
        // The database sits in the temp folder, and the export folder is created beside it.
        db = (dir / "ti.db").string();
        store::Connection conn = store::open_connection(db);
        store::apply_schema(conn);
        conn.exec(R"SQL(
INSERT INTO items(id, source, source_url, item_url) VALUES (1, 's', 'f', 'https://s.test/1'), (2, 's', 'f', 'https://s.test/2');
INSERT INTO artifacts(id, item_id, kind, name, content) VALUES
 (10, 2, 'yara', '___', 'rule c { condition: false }'),
 (11, 2, 'yara', NULL, 'rule d { condition: false }'),
 (12, 2, 'yara', 'd\u00e9tection', 'rule e { condition: false }'),
 (13, 2, 'sigma', 'My Rule!', 'title: not yara'),
 (20, 1, 'yara', 'My Rule!', 'rule a { strings: $s = "x" condition: $s }'),
 (21, 1, 'yara', 'My Rule?', 'rule b { condition: true }'),
 (22, 2, 'yara', '_x_', 'rule f { condition: false }');
)SQL");
        // SQLite has no \u escapes: store the accented name as UTF-8.
        conn.execute("UPDATE artifacts SET name = ?1 WHERE id = 12", {std::string("d\u00e9tection")});
    }
};

// Sorted so that comparisons do not depend on the order the directory is read in.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Follows every rule, the last one included; being a comment, it keeps the bundle valid YARA.
const std::string kSep = "\n\n/* ---- next rule ---- */\n\n";

TEST(YaraExport, FolderLayoutBundleAndStatus) {
    PinnedClock pin("2025-03-04T05:06:07.890Z");
    RulesDb rules;
    FakeWorld world;
    // The working directory is moved elsewhere to show that the folder is placed by the database
    // path.
    world.env->cwd = (rules.dir / "work").string();  // not where the export goes

    JobResult r = run_yara_export(world.services(), rules.db);
    // Beside the database, named by its absolute path.
    fs::path dir = rules.dir / "exports" / "yara_20250304_050607";
    EXPECT_TRUE(r.ok);
    // Six rules: the sigma artifact is not counted. "My Rule!" and "My Rule?" both sanitize to
    // "My_Rule_", so the second becomes "My_Rule__1".
    EXPECT_EQ(r.text, "\u2714 YARA export completed (6 rules) : " + dir.string());
    EXPECT_EQ(world.opener->opened, std::vector<std::string>{dir.string()});
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"yara", "yara_bundle.yar"}));
    EXPECT_EQ(listing(dir / "yara"),
              (std::vector<std::string>{"My_Rule_.yar", "My_Rule__1.yar", "_x_.yar", "d_tection.yar",
                                        "rule_3.yar", "yara_rule.yar"}));
    EXPECT_EQ(read_file(dir / "yara" / "My_Rule__1.yar"), "rule b { condition: true }");
    EXPECT_EQ(read_file(dir / "yara" / "rule_3.yar"), "rule d { condition: false }");
    // Item 1's rules first, then item 2's in id order.
    EXPECT_EQ(read_file(dir / "yara_bundle.yar"),
              "rule a { strings: $s = \"x\" condition: $s }" + kSep + "rule b { condition: true }" + kSep +
                  "rule c { condition: false }" + kSep + "rule d { condition: false }" + kSep +
                  "rule e { condition: false }" + kSep + "rule f { condition: false }" + kSep);

    // The same second again: the folder is reused and the count covers every
    // ".yar" file now in it (not ".YAR").
    write_file(dir / "yara" / "extra.yar", "");
    // The six exported files plus extra.yar give 7; notes.YAR does not count.
    write_file(dir / "yara" / "notes.YAR", "");
    EXPECT_EQ(run_yara_export(world.services(), rules.db).text,
              "\u2714 YARA export completed (7 rules) : " + dir.string());

    // A bundle with these separators compiles.
    if (fs::exists("/usr/bin/yara")) {
        // yara takes a rules file and then a target; the bundle serves as both.
        auto y = orvik::testing::run_program(
            "/usr/bin/yara", {(dir / "yara_bundle.yar").string(), (dir / "yara_bundle.yar").string()});
        EXPECT_EQ(y.exit_code, 0) << y.err;
    }
}

TEST(YaraExport, EmptyAndFailures) {
    PinnedClock pin("2025-03-04T05:06:07Z");
    RulesDb rules;
    // No artifacts: the export still succeeds with 0 rules, an empty rule folder and an empty
    // bundle, even though the opener fails.
    store::open_connection(rules.db).exec("DELETE FROM artifacts");
    FakeWorld world;
    world.env->cwd = rules.dir.path().string();
    world.opener->fail = "no file browser";
    Services services = world.services();

    fs::path dir = rules.dir / "exports" / "yara_20250304_050607";
    EXPECT_EQ(run_yara_export(services, rules.db).text,
              "\u2714 YARA export completed (0 rules) : " + dir.string());
    EXPECT_TRUE(listing(dir / "yara").empty());
    EXPECT_EQ(read_file(dir / "yara_bundle.yar"), "");

    // A rule file that cannot be written: the notice names it and says why.
    store::open_connection(rules.db).exec(
        "INSERT INTO artifacts(item_id, kind, name, content) VALUES (1, 'yara', 'blocked', 'rule x { condition: true }')");
    // A directory at the rule's file path makes the write fail, and the OS error text is passed
    // on.
    fs::create_directory(dir / "yara" / "blocked.yar");
    JobResult r = run_yara_export(services, rules.db);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "YARA export failed: failed to write '" + (dir / "yara" / "blocked.yar").string() +
                          "': Is a directory (os error 21)");

    // "exports" beside the database is a file: the folder cannot be made.
    TempDir other;
    // A plain file named "exports" makes the folder creation fail with "Not a directory".
    write_file(other / "exports", "");
    fs::copy_file(rules.db, other / "ti.db");
    EXPECT_EQ(run_yara_export(services, (other / "ti.db").string()).text,
              "YARA export failed: failed to write '" +
                  (other / "exports" / "yara_20250304_050607").string() + "': Not a directory (os error 20)");

    // The database gone: said so, and none is made in its place.
    fs::remove(other / "ti.db");
    // A missing database is reported without creating it or its -wal and -shm files.
    EXPECT_EQ(run_yara_export(services, (other / "ti.db").string()).text,
              "YARA export failed: DB open error: DB not found at " + (other / "ti.db").string());
    for (const char* made : {"ti.db", "ti.db-wal", "ti.db-shm"})
        EXPECT_FALSE(fs::exists(other / made)) << made;
    // A file that no database connection opens.
    fs::create_directory(other / "folder.db");
    r = run_yara_export(services, (other / "folder.db").string());
    EXPECT_EQ(r.text.rfind("YARA export failed: DB open error: ", 0), 0u) << r.text;
}

// 3,000 rules: every file and the bundle are written, with one sync of the
// file system and one of each of the two folders, as for a handful. One
// that cannot be written fails the export, which leaves none of its files.
TEST(YaraExport, ThousandsOfRulesAreWrittenWithOneSync) {
    PinnedClock pin("2025-03-04T05:06:07Z");
    RulesDb rules;
    {
        // The scope closes this connection before the export opens its own.
        store::Connection conn = store::open_connection(rules.db);
        // Rules 1 to 3000 with names rule_N, so each file name can be predicted.
        conn.exec(
            "DELETE FROM artifacts;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO artifacts(id, item_id, kind, name, content) "
            "SELECT i, 1, 'yara', 'rule_' || i, 'rule r' || i || ' { condition: true }' FROM n");
    }
    FakeWorld world;
    fs::path dir = rules.dir / "exports" / "yara_20250304_050607";
    JobResult r;
    {
        // Counts syncs only while it is alive, so just the export's syncs are recorded.
        orvik::testing::SyncCounter syncs;
        r = run_yara_export(world.services(), rules.db);
        EXPECT_EQ(syncs.file_systems, 1);
        EXPECT_EQ(syncs.files, 2) << "the two folders, once each; no sync per rule";
    }
    EXPECT_EQ(r.text, "✔ YARA export completed (3000 rules) : " + dir.string());
    std::string bundle;
    for (int i = 1; i <= 3000; ++i) {
        const std::string content = "rule r" + std::to_string(i) + " { condition: true }";
        ASSERT_EQ(read_file(dir / "yara" / ("rule_" + std::to_string(i) + ".yar")), content) << i;
        bundle += content + kSep;
    }
    EXPECT_EQ(read_file(dir / "yara_bundle.yar"), bundle);
    EXPECT_EQ(listing(dir).size(), 2u) << "no temporary file left";
    EXPECT_EQ(listing(dir / "yara").size(), 3000u);

    // The same export a second later, rule 2001's file blocked by a folder.
    PinnedClock later("2025-03-04T05:06:08Z");
    // One second later gives a new folder; a directory at rule 2001's path blocks that file.
    fs::path blocked = rules.dir / "exports" / "yara_20250304_050608" / "yara" / "rule_2001.yar";
    fs::create_directories(blocked);
    r = run_yara_export(world.services(), rules.db);
    EXPECT_EQ(r.text,
              "YARA export failed: failed to write '" + blocked.string() + "': Is a directory (os error 21)");
    // The failed export leaves only the blocking directory: no earlier rule files, no bundle, no
    // temporary file.
    EXPECT_EQ(listing(blocked.parent_path()), std::vector<std::string>{"rule_2001.yar"})
        << "none of the 2,000 rules before it, and no temporary file";
    EXPECT_EQ(listing(blocked.parent_path().parent_path()), std::vector<std::string>{"yara"});
}

// The exports run as jobs: the click starts one, a second click while it
// runs starts nothing, the status arrives when it ends.
TEST(Exports, RunAsJobsOneAtATime) {
    PinnedClock pin("2025-03-04T05:06:07Z");
    RulesDb rules;
    FakeWorld world;
    // An App on the rules database, with the same fake world's services.
    App app = testing::app_on(world, rules.db);
    // A status left by something earlier stays until an export reports.
    app.status = "older";
    start_yara_export(app);
    start_yara_export(app);
    EXPECT_TRUE(app.yara_job.running);
    EXPECT_EQ(world.threads->pending.size(), 1u) << "a second click starts nothing";
    // The click only queues a body; the files appear when the body runs.
    EXPECT_FALSE(fs::exists(rules.dir / "exports")) << "nothing is written in the frame of the click";
    world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";
    // The STIX job's console run: the stdout count is added to the status, and the stderr warning
    // becomes the notice.
    world.runner->outcomes.push_back(
        {exited(0, "[+] 2 indicator(s) in the bundle\n",
                "[!] 1 IOC(s) left out: not valid ip values (the first: 1.2.3)\n"),
         ""});
    start_stix_export(app);
    EXPECT_EQ(world.threads->pending.size(), 2u) << "the other export runs beside it";
    // Neither body has run yet, so there is nothing to report.
    EXPECT_FALSE(poll_exports(app));
    EXPECT_EQ(app.status, "older");

    // The bodies are moved out so the test picks the order they end in.
    auto bodies = std::move(world.threads->pending);
    bodies[0]();  // the YARA export ends first
    EXPECT_TRUE(poll_exports(app));
    EXPECT_FALSE(app.yara_job.running);
    EXPECT_TRUE(app.stix_job.running);
    EXPECT_EQ(app.status, "\u2714 YARA export completed (6 rules) : " +
                              (rules.dir / "exports" / "yara_20250304_050607").string());
    bodies[1]();
    EXPECT_TRUE(poll_exports(app));
    EXPECT_FALSE(app.stix_job.running);
    EXPECT_EQ(app.status, "\u2714 STIX export completed to " +
                              (rules.dir / "exports" / "iocs_stix.json").string() +
                              " (2 indicator(s) in the bundle)");
    EXPECT_EQ(app.status_notice, "[!] 1 IOC(s) left out: not valid ip values (the first: 1.2.3)");
}

TEST(StixExport, StatusTextsThroughAFakeConsole) {
    // The fake console gets $1=--db, $2=database, $3=export-stix, $4=--out and $5=output path;
    // each script records its arguments and working directory and creates the output's folder from
    // $5.
    const std::string exported = "echo '[+] Exported STIX 2.1 bundle: exports/iocs_stix.json'; ";
    const std::string left_out_ip =
        "echo '[!] 2 IOC(s) left out: not valid ip values (the first: 1.2.3)' >&2";
    const std::string left_out_md5 =
        "echo '[!] 1 IOC(s) left out: not valid md5 values (the first: abc)' >&2";
    struct Case {
        const char* what;
        std::string body;
        bool ok;
        std::string text;  // "{done}" stands for the completion text
        std::optional<std::string> notice;
    } cases[] = {
        {"success", "printf '{}' > \"$5\"\n", true, "{done}", std::nullopt},
        {"success with the bundle's count",
         "printf '{}' > \"$5\"; " + exported + "echo '[+] 3 indicator(s) in the bundle'\n", true,
         "{done} (3 indicator(s) in the bundle)", std::nullopt},
        {"an empty bundle says why",
         "printf '{}' > \"$5\"; " + exported + "echo '" + kNoIndicatorsLine + "'\n", true, "{done}",
         kNoIndicatorsLine},
        // A partial export: each IOC type left out on a line of its own.
        {"IOCs left out",
         "printf '{}' > \"$5\"; " + exported + "echo '[+] 2 indicator(s) in the bundle'; " + left_out_ip +
             "; echo '[!] other warning' >&2; " + left_out_md5 + "\n",
         true, "{done} (2 indicator(s) in the bundle)",
         "[!] 2 IOC(s) left out: not valid ip values (the first: 1.2.3)\n"
         "[!] 1 IOC(s) left out: not valid md5 values (the first: abc)"},
        {"an empty bundle whose IOCs were all left out",
         "printf '{}' > \"$5\"; " + exported + "echo '" + kNoIndicatorsLine + "'; " + left_out_md5 + "\n",
         true, "{done}",
         kNoIndicatorsLine + std::string("\n[!] 1 IOC(s) left out: not valid md5 values (the first: abc)")},
        {"the console's error", "echo partial; echo 'Error: no such table: iocs' >&2; exit 1\n", false,
         "STIX export failed: no such table: iocs", std::nullopt},
        {"failure without an error line", "echo partial; exit 1\n", false,
         "STIX export failed: exit code 1\nstdout: partial", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directory(dir / "data");
        std::string db = (dir / "data" / "ti.db").string();
        store::open_connection(db);
        std::string program =
            write_script(dir / "orvik-ti", "printf '%s\\n' \"$@\" > '" + (dir / "args").string() +
                                               "'\npwd -P > '" + (dir / "cwd").string() +
                                               "'\nmkdir -p \"$(dirname \"$5\")\"\n" + c.body)
                .string();
        FakeWorld world;
        world.env->vars["ORVIK_TI_CLI"] = program;
        Services services = world.services();
        // The real process runner runs the script; the other services stay fake.
        services.runner = system_services().runner;
        JobResult r = run_stix_export(services, db);

        std::string folder = (dir / "data").string();
        std::string out = folder + "/exports/iocs_stix.json";
        // The database path is passed in canonical form, the output path as it is built from the
        // database's folder, and the console runs in that folder.
        EXPECT_EQ(read_file(dir / "args"),
                  "--db\n" + fs::canonical(db).string() + "\nexport-stix\n--out\n" + out + "\n")
            << c.what;
        EXPECT_EQ(read_file(dir / "cwd"), fs::canonical(dir / "data").string() + "\n") << c.what;
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.text, text::replace_all(c.text, "{done}", "\u2714 STIX export completed to " + out))
            << c.what;
        EXPECT_EQ(r.notice, c.notice) << c.what;
        // The exports folder is opened only on success.
        if (c.ok) {
            EXPECT_EQ(world.opener->opened, std::vector<std::string>{folder + "/exports"}) << c.what;
            EXPECT_EQ(read_file(out), "{}") << c.what;
        } else {
            EXPECT_TRUE(world.opener->opened.empty()) << c.what;
        }
    }
}

TEST(StixExport, DatabaseAndStartErrors) {
    TempDir dir;
    std::string db = (dir / "ti.db").string();
    store::open_connection(db);
    FakeWorld world;
    // An existing file named by ORVIK_TI_CLI is run as given; here the runner refuses to start it.
    world.env->vars["ORVIK_TI_CLI"] = (dir / "ti.db").string();  // exists: used as it is
    world.runner->outcomes.push_back({std::nullopt, "Permission denied"});
    std::string canonical_db = fs::canonical(db).string();
    EXPECT_EQ(run_stix_export(world.services(), db).text,
              "STIX export failed: could not start " + canonical_db +
                  ": Permission denied (cwd: " + fs::path(canonical_db).parent_path().string() + ")");

    // A missing database is reported before any command runs, so the command count stays at 1.
    EXPECT_EQ(run_stix_export(world.services(), (dir / "other.db").string()).text,
              "STIX export failed: DB not found at " + (dir / "other.db").string());
    EXPECT_EQ(world.runner->commands.size(), 1u);
}

TEST(StixExport, RealConsoleWritesTheBundleBesideTheDatabase) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "data");
    // ORVIK_TI_CLI is not set here; the UI's executable path points into bin, where the console
    // program was placed.
    orvik::testing::place_cli_binary(dir / "bin");
    fs::path config = fs::path(ORVIK_TEST_FIXTURES_DIR) / ".." / ".." / "config";
    for (const char* f : {"feeds.yaml", "attack_map.yaml"}) fs::copy_file(config / f, dir / "data" / f);
    std::string db = (dir / "data" / "ti.db").string();
    {
        store::Connection conn = store::open_connection(db);
        store::apply_schema(conn);
        conn.exec(
            "INSERT INTO items(id, source, source_url, item_url) VALUES (1, 's', 'f', 'https://s.test/1');"
            "INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (1, 'ip', '198.51.100.7', '2025-03-01 00:00:00');"
            "INSERT INTO ioc_enrichment(ioc, ioc_type, vt_score, vt_hits) VALUES ('198.51.100.7', 'ip', 9, 9);");
    }
    FakeWorld world;
    world.env->exe = (dir / "bin" / "orvik-ti-ui").string();
    Services services = world.services();
    services.runner = system_services().runner;
    JobResult r = run_stix_export(services, db);
    // Skips when the console program was built without export-stix.
    if (r.text.find("is not available in this build") != std::string::npos)
        GTEST_SKIP() << "the console program's export-stix is not built yet";
    // With the bundle's count when the console prints it.
    const std::string out = (dir / "data" / "exports" / "iocs_stix.json").string();
    EXPECT_EQ(r.text, "\u2714 STIX export completed to " + out + " (1 indicator(s) in the bundle)");
    std::string bundle = read_file(dir / "data" / "exports" / "iocs_stix.json");
    EXPECT_NE(bundle.find("\"type\": \"bundle\""), std::string::npos) << bundle;
    // Nothing is written beside the executable; everything goes beside the database.
    EXPECT_FALSE(fs::exists(dir / "bin" / "ti.db"));
    EXPECT_FALSE(fs::exists(dir / "bin" / "exports"));

    // A bundle that cannot be written: the notice names the file and says why.
    fs::remove(dir / "data" / "exports" / "iocs_stix.json");
    // A directory at the bundle path makes the write fail with the OS error.
    fs::create_directories(dir / "data" / "exports" / "iocs_stix.json");
    // The same form as the YARA and weekly exports' write failures.
    EXPECT_EQ(run_stix_export(services, db).text,
              "STIX export failed: failed to write '" + out + "': Is a directory (os error 21)");
}

}  // namespace
}  // namespace orvik::ui
