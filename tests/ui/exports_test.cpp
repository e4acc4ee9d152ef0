#include "ui/exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/clock.h"
#include "base/console_interface.h"
#include "fakes.h"
#include "store/db.h"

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

struct PinnedClock {
    std::shared_ptr<Clock> previous;
    explicit PinnedClock(const char* now) {
        previous = set_process_clock(std::make_shared<FakeClock>(*parse_rfc3339(now)));
    }
    ~PinnedClock() { set_process_clock(previous); }
};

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

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kSep = "\n\n/* ---- next rule ---- */\n\n";

TEST(YaraExport, FolderLayoutBundleAndStatus) {
    PinnedClock pin("2025-03-04T05:06:07.890Z");
    RulesDb rules;
    FakeWorld world;
    world.env->cwd = (rules.dir / "work").string();  // not where the export goes
    App app;
    app.services = world.services();
    app.db_path = rules.db;

    export_yara_inline(app);
    // Beside the database, named from its folder, as the STIX bundle is.
    fs::path dir = rules.dir / "exports" / "yara_20250304_050607";
    const std::string bundle = "exports/yara_20250304_050607/yara_bundle.yar";
    EXPECT_EQ(app.status, "\u2714 YARA export completed (6 rules) : " + bundle);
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
    write_file(dir / "yara" / "notes.YAR", "");
    export_yara_inline(app);
    EXPECT_EQ(app.status, "\u2714 YARA export completed (7 rules) : " + bundle);

    // A bundle with these separators compiles.
    if (fs::exists("/usr/bin/yara")) {
        auto r = orvik::testing::run_program(
            "/usr/bin/yara", {(dir / "yara_bundle.yar").string(), (dir / "yara_bundle.yar").string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
}

TEST(YaraExport, EmptyAndFailures) {
    PinnedClock pin("2025-03-04T05:06:07Z");
    RulesDb rules;
    store::open_connection(rules.db).exec("DELETE FROM artifacts");
    FakeWorld world;
    world.env->cwd = rules.dir.path().string();
    world.opener->fail = "no file browser";
    App app;
    app.services = world.services();
    app.db_path = rules.db;

    export_yara_inline(app);
    fs::path dir = rules.dir / "exports" / "yara_20250304_050607";
    EXPECT_EQ(app.status,
              "\u2714 YARA export completed (0 rules) : exports/yara_20250304_050607/yara_bundle.yar");
    EXPECT_TRUE(listing(dir / "yara").empty());
    EXPECT_EQ(read_file(dir / "yara_bundle.yar"), "");

    // A rule file that cannot be written: the notice names it and says why.
    store::open_connection(rules.db).exec(
        "INSERT INTO artifacts(item_id, kind, name, content) VALUES (1, 'yara', 'blocked', 'rule x { condition: true }')");
    fs::create_directory(dir / "yara" / "blocked.yar");
    export_yara_inline(app);
    EXPECT_EQ(app.status, "YARA export failed: failed to write '" + (dir / "yara" / "blocked.yar").string() +
                              "': Is a directory (os error 21)");

    // "exports" beside the database is a file: the folder cannot be made.
    TempDir other;
    write_file(other / "exports", "");
    fs::copy_file(rules.db, other / "ti.db");
    app.db_path = (other / "ti.db").string();
    export_yara_inline(app);
    EXPECT_EQ(app.status, "YARA export failed: failed to write '" +
                              (other / "exports" / "yara_20250304_050607").string() +
                              "': Not a directory (os error 20)");

    app.db_path = (other / "no" / "such" / "ti.db").string();
    export_yara_inline(app);
    EXPECT_EQ(app.status.value_or("").rfind("YARA export failed: DB open error: ", 0), 0u)
        << app.status.value_or("");
}

TEST(StixExport, ResolveConsoleProgram) {
    TempDir dir;
    fs::create_directory(dir / "bin");
    write_file(dir / "bin" / "orvik-ti", "");
    write_file(dir / "cli", "");
    testing::FakeEnvironment env;
    env.exe = (dir / "bin" / "orvik-ti-ui").string();
    env.vars["ORVIK_TI_CLI"] = (dir / "cli").string();
    EXPECT_EQ(resolve_stix_cli_path(env), (dir / "cli").string());
    env.vars["ORVIK_TI_CLI"] = (dir / "missing").string();  // ignored
    EXPECT_EQ(resolve_stix_cli_path(env), (dir / "bin" / "orvik-ti").string());
    env.exe = (dir / "elsewhere" / "orvik-ti-ui").string();
    EXPECT_EQ(resolve_stix_cli_path(env), "orvik-ti");
    env.exe.reset();
    EXPECT_EQ(resolve_stix_cli_path(env), "orvik-ti");
}

TEST(StixExport, StatusTextsThroughAFakeConsole) {
    const std::string done = "\u2714 STIX export completed to exports/iocs_stix.json";
    const std::string exported = "echo '[+] Exported STIX 2.1 bundle: exports/iocs_stix.json'; ";
    struct Case {
        const char* what;
        std::string body;
        bool ok;
        std::string status;  // on success; on failure the standard error shown
        std::optional<std::string> notice;
    } cases[] = {
        {"success", "printf '{}' > \"$5\"\n", true, done, std::nullopt},
        {"success with the bundle's count",
         "printf '{}' > \"$5\"; " + exported + "echo '[+] 3 indicator(s) in the bundle'\n", true,
         done + " (3 indicator(s) in the bundle)", std::nullopt},
        {"an empty bundle says why",
         "printf '{}' > \"$5\"; " + exported + "echo '" + kNoIndicatorsLine + "'\n", true, done,
         kNoIndicatorsLine},
        {"failure", "echo partial; echo 'no such table: iocs' >&2; exit 1\n", false, "no such table: iocs\n",
         std::nullopt},
        {"failure without standard error", "echo partial; exit 1\n", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directory(dir / "data");
        std::string db = (dir / "data" / "ti.db").string();
        store::open_connection(db);
        std::string program =
            write_script(dir / "orvik-ti", "printf '%s\\n' \"$@\" > '" + (dir / "args").string() +
                                               "'\npwd -P > '" + (dir / "cwd").string() + "'\n" + c.body)
                .string();
        FakeWorld world;
        world.env->vars["ORVIK_TI_CLI"] = program;
        App app;
        app.services = world.services();
        app.services.runner = system_services().runner;
        app.db_path = db;
        app.status_notice = "an older notice";
        export_stix_inline(app);

        std::string folder = (dir / "data").string();
        std::string out = folder + "/exports/iocs_stix.json";
        EXPECT_EQ(read_file(dir / "args"), "--db\n" + db + "\nexport-stix\n--out\nexports/iocs_stix.json\n")
            << c.what;
        EXPECT_EQ(read_file(dir / "cwd"), fs::canonical(dir / "data").string() + "\n") << c.what;
        EXPECT_EQ(app.status_notice, c.notice) << c.what;
        if (c.ok) {
            EXPECT_EQ(app.status, c.status) << c.what;
            EXPECT_EQ(world.opener->opened, std::vector<std::string>{folder + "/exports"}) << c.what;
            EXPECT_EQ(read_file(out), "{}") << c.what;
        } else {
            std::string shown = c.status.empty() ? "" : ": " + c.status;
            EXPECT_EQ(app.status, "Export failed (exit code 1)" + shown + "\n(cli: " + program +
                                      " | cwd: " + folder + ")")
                << c.what;
            EXPECT_TRUE(world.opener->opened.empty()) << c.what;
        }
    }
}

TEST(StixExport, DatabaseAndStartErrors) {
    TempDir dir;
    std::string db = (dir / "ti.db").string();
    store::open_connection(db);
    FakeWorld world;
    world.env->vars["ORVIK_TI_CLI"] = (dir / "ti.db").string();  // exists: used as it is
    world.runner->outcomes.push_back({std::nullopt, "Permission denied"});
    App app;
    app.services = world.services();
    app.db_path = db;
    export_stix_inline(app);
    EXPECT_EQ(app.status,
              "Spawn failed for " + db + ": Permission denied (cwd: " + dir.path().string() + ")");

    app.db_path = (dir / "other.db").string();
    export_stix_inline(app);
    EXPECT_EQ(app.status, "ORVIK_TI_DB='" + (dir / "other.db").string() + "' does not exist.");
    EXPECT_EQ(world.runner->commands.size(), 1u);
}

TEST(StixExport, RealConsoleWritesTheBundleBesideTheDatabase) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "data");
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
    App app;
    app.services = world.services();
    app.services.runner = system_services().runner;
    app.db_path = db;
    export_stix_inline(app);
    if (app.status && app.status->find("is not available in this build") != std::string::npos)
        GTEST_SKIP() << "the console program's export-stix is not built yet";
    // With the bundle's count when the console prints it.
    const std::string done = "\u2714 STIX export completed to exports/iocs_stix.json";
    if (app.status != done) {
        EXPECT_EQ(app.status, done + " (1 indicator(s) in the bundle)");
    }
    std::string bundle = read_file(dir / "data" / "exports" / "iocs_stix.json");
    EXPECT_NE(bundle.find("\"type\": \"bundle\""), std::string::npos) << bundle;
    EXPECT_FALSE(fs::exists(dir / "bin" / "ti.db"));
    EXPECT_FALSE(fs::exists(dir / "bin" / "exports"));

    // A bundle that cannot be written: the notice names the file and says why.
    fs::remove(dir / "data" / "exports" / "iocs_stix.json");
    fs::create_directories(dir / "data" / "exports" / "iocs_stix.json");
    export_stix_inline(app);
    EXPECT_NE(app.status.value_or("").find(
                  "Error: failed to write 'exports/iocs_stix.json': Is a directory (os error 21)\n"),
              std::string::npos)
        << app.status.value_or("");
}

}  // namespace
}  // namespace orvik::ui
