#include "ui/runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "fakes.h"
#include "store/db.h"
#include "ui/exports.h"
#include "ui/item_jobs.h"
#include "ui/jobs.h"
#include "ui/startup.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
using testing::FakeEnvironment;

std::string canon(const fs::path& p) { return fs::canonical(p).string(); }

TEST(ResolveCliPath, Cases) {
    TempDir dir;
    write_file(dir / "orvik-ti", "");
    write_file(dir / "tool.exe", "");
    fs::create_directory(dir / "bin");
    write_file(dir / "bin" / "orvik-ti", "");
    const std::string beside_exe = (dir / "bin" / "orvik-ti-ui").string();

    struct Case {
        const char* what;
        std::optional<std::string> cli_var;
        std::optional<std::string> exe;
        bool ok;
        std::string expected;        // path or error text
        std::string stats_expected;  // the stats lookup, when it differs
    } cases[] = {
        {"bare name is kept unchecked", "orvik-ti", beside_exe, true, "orvik-ti", ""},
        {"empty value is kept", "", beside_exe, true, "", ""},
        {"existing file is canonicalised", (dir / "bin" / ".." / "tool.exe").string(), beside_exe, true,
         canon(dir / "tool.exe"), ""},
        {"missing file with extension", "missing.exe", beside_exe, false, "ORVIK_TI_CLI missing: missing.exe",
         "ORVIK_TI_CLI points to missing file: missing.exe"},
        {"missing path", (dir / "nope" / "orvik-ti").string(), beside_exe, false,
         "ORVIK_TI_CLI missing: " + (dir / "nope" / "orvik-ti").string(),
         "ORVIK_TI_CLI points to missing file: " + (dir / "nope" / "orvik-ti").string()},
        {"unset: beside the desktop executable", std::nullopt, beside_exe, true,
         canon(dir / "bin" / "orvik-ti"), ""},
        {"unset and nothing beside it", std::nullopt, "/nonexistent/orvik-ti-ui", false,
         "CLI not found next to app: /nonexistent/orvik-ti (or set ORVIK_TI_CLI to full path)", ""},
        {"unset and no executable path", std::nullopt, std::nullopt, false,
         "current_exe failed: no such file", ""},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        if (c.cli_var) env.vars["ORVIK_TI_CLI"] = *c.cli_var;
        env.exe = c.exe;
        for (bool stats : {false, true}) {
            Resolved r = stats ? resolve_stats_cli_path(env) : resolve_cli_path(env);
            std::string expected = stats && !c.stats_expected.empty() ? c.stats_expected : c.expected;
            ASSERT_EQ(r.ok(), c.ok) << c.what << (stats ? " (stats)" : "");
            EXPECT_EQ(c.ok ? *r.path : r.error, expected) << c.what << (stats ? " (stats)" : "");
        }
    }
}

TEST(ResolveDbPaths, TheWindowsDatabaseMustExist) {
    TempDir dir;
    const std::string app_db = (dir / "app.db").string();
    store::open_connection(app_db);
    fs::create_directory(dir / "folder.db");
    const std::string missing = (dir / "missing.db").string();

    struct Case {
        const char* what;
        bool db_var;  // ORVIK_TI_DB chose the window's database
        std::string app;
        bool ok;
        std::string ingest;  // path or error of resolve_ingest_db_path
        std::string other;   // path or error of the stats / item lookups
    } cases[] = {
        {"from the variable", true, app_db, true, app_db, canon(app_db)},
        {"without the variable", false, app_db, true, app_db, canon(app_db)},
        {"variable's file removed", true, missing, false, "ORVIK_TI_DB='" + missing + "' does not exist.",
         "DB not found at ORVIK_TI_DB=" + missing},
        {"file removed", false, missing, false, "ORVIK_TI_DB='" + missing + "' does not exist.",
         "DB not found at " + missing},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        // The variable only names the database: start-up made its value the window's path.
        if (c.db_var) env.vars["ORVIK_TI_DB"] = "elsewhere/ignored.db";
        Resolved ingest = resolve_ingest_db_path(c.app);
        ASSERT_EQ(ingest.ok(), c.ok) << c.what;
        EXPECT_EQ(c.ok ? *ingest.path : ingest.error, c.ingest) << c.what;
        Resolved r = resolve_db_path(env, c.app);
        ASSERT_EQ(r.ok(), c.ok) << c.what;
        EXPECT_EQ(c.ok ? *r.path : r.error, c.other) << c.what;
    }
    // A folder exists but is no database.
    Resolved r = resolve_ingest_db_path((dir / "folder.db").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind("Failed to open DB '" + (dir / "folder.db").string() + "': ", 0), 0u) << r.error;
}

TEST(PathFromDatabaseFolder, Cases) {
    struct Case {
        std::string db, path, shown;
    } cases[] = {
        {"/data/ti/ti.db", "/data/ti/reports/weekly-2025-W11.md", "reports/weekly-2025-W11.md"},
        {"/data/ti/ti.db", "/data/ti/./exports/../exports/iocs_stix.json", "exports/iocs_stix.json"},
        {"/data/ti/ti.db", "/work/exports/yara_1/yara_bundle.yar",
         "../../work/exports/yara_1/yara_bundle.yar"},
        {"ti.db", "exports/iocs_stix.json", "exports/iocs_stix.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_from_database_folder(c.db, c.path), c.shown) << c.path;
}

TEST(ConsoleCommand, PutsTheDatabaseFirstAndRunsInItsFolder) {
    struct Case {
        std::string db, arg, cwd;
    } cases[] = {
        {"/data/ti/my.db", "/data/ti/my.db", "/data/ti"},
        {"/ti.db", "/ti.db", "/"},
        // Still relative only when the current folder was unreadable: named
        // from the child's folder.
        {"rel/ti.db", "ti.db", "rel"},
        {"./ti.db", "ti.db", "."},
        {"ti.db", "ti.db", "."},
    };
    for (const auto& c : cases) {
        platform::ChildCommand cmd =
            console_command("/opt/orvik-ti", c.db, {"stats", "--days", "30"}, {{"ORVIK_TI_DB", c.db}});
        EXPECT_EQ(cmd.program, "/opt/orvik-ti");
        EXPECT_EQ(cmd.args, (std::vector<std::string>{"--db", c.arg, "stats", "--days", "30"})) << c.db;
        EXPECT_EQ(cmd.cwd, c.cwd) << c.db;
        ASSERT_EQ(cmd.add_env.size(), 1u);
        EXPECT_EQ(cmd.add_env[0].second, c.db);
    }
}

// Started from another folder with a relative ORVIK_TI_DB, every child
// opens the window's database: the path after --db, read from the child's
// own working folder, is the window's file (and not sub/sub/ti.db).
TEST(ChildDatabase, ARelativeDatabasePathReachesEveryChildAsTheWindowsFile) {
    TempDir dir;
    fs::create_directories(dir / "sub" / "sub");
    store::open_connection((dir / "sub" / "sub" / "ti.db").string());  // the file a doubled path would open
    const fs::path log = dir / "children";
    std::string program =
        testing::write_script(dir / "orvik-ti",
                              "db=\"$(cd \"$(dirname \"$2\")\" && pwd -P)/$(basename \"$2\")\"\n"
                              "printf '%s|%s|%s|%s\\n' \"$3\" \"$1\" \"$(pwd -P)\" \"$db\" >> '" +
                                  log.string() + "'\n")
            .string();
    testing::FakeWorld world;
    world.env->cwd = dir.path().string();  // the desktop program's current folder
    world.env->vars["ORVIK_TI_DB"] = "sub/ti.db";
    world.env->vars["ORVIK_TI_CLI"] = program;
    Services services = world.services();
    services.runner = system_services().runner;  // real children

    std::string db = choose_db_path(*world.env);
    EXPECT_EQ(db, (dir / "sub" / "ti.db").string());
    App app = open_app(services, db);
    ASSERT_TRUE(fs::exists(dir / "sub" / "ti.db"));

    EXPECT_EQ(run_ingest_yesterday(services, app.db_path).text, " \u2714 Ingest completed");
    EXPECT_EQ(run_enrich_iocs(services, app.db_path).text, "Enrichment completed");
    EXPECT_TRUE(run_stats(services, app.db_path, 14, false).ok);
    EXPECT_EQ(run_summarize_one(services, app.db_path, 1).text, summary_not_available());
    TechniquesResult techniques = run_techniques_job(services, app.db_path, 1);
    EXPECT_TRUE(techniques.ok) << techniques.error;
    export_stix_inline(app);
    EXPECT_EQ(app.status, "\u2714 STIX export completed to exports/iocs_stix.json");

    const std::string real_db = fs::canonical(dir / "sub" / "ti.db").string();
    const std::string folder = fs::canonical(dir / "sub").string();
    std::string expected;
    for (const char* sub : {"ingest-yesterday-only", "enrich-iocs", "stats", "summarize-one",
                            "update-techniques", "export-stix"})
        expected += std::string(sub) + "|--db|" + folder + "|" + real_db + "\n";
    EXPECT_EQ(read_file(log), expected);
}

TEST(ExitStatusText, Cases) {
    platform::ChildOutput killed;
    killed.signaled = true;
    killed.signal = 9;
    struct Case {
        platform::ChildOutput out;
        const char* text;
    } cases[] = {
        {testing::exited(1), "exit code 1"},
        {testing::exited(255), "exit code 255"},
        {testing::exited(static_cast<int>(0xC0000005u)), "exit code 0xc0000005"},
        {killed, "killed by signal 9 (SIGKILL)"},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.out), c.text);
}

// The start-up check: the console reads feeds.yaml and attack_map.yaml from
// the config folder beside it, else from the folder the jobs run in.
TEST(StartupFilesNotice, NamesTheJobsFolderAndWhatItLacks) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "bin" / "config");
    write_file(dir / "bin" / "orvik-ti", "");
    const std::string db = (dir / "data" / "ti.db").string();
    const std::string data = (dir / "data").string(), config = (dir / "bin" / "config").string();
    FakeEnvironment env;
    env.exe = (dir / "bin" / "orvik-ti-ui").string();
    const std::string lacks = "The console jobs run in " + data + " (the database's folder), which lacks ";

    EXPECT_EQ(missing_startup_files_notice(env, db),
              lacks + "feeds.yaml and attack_map.yaml (nor are they in " + config +
                  "): every job will fail until they are there.");
    write_file(dir / "bin" / "config" / "feeds.yaml", "feeds: []\n");
    EXPECT_EQ(missing_startup_files_notice(env, db), lacks + "attack_map.yaml (nor is it in " + config +
                                                         "): every job will fail until it is there.");
    write_file(dir / "data" / "attack_map.yaml", "[]\n");
    EXPECT_EQ(missing_startup_files_notice(env, db), std::nullopt) << "one in each place is enough";

    // A config-folder entry is the one read, even when the folder's own
    // file is fine: a folder by that name does not count.
    fs::create_directories(dir / "bin" / "config" / "attack_map.yaml");
    EXPECT_EQ(missing_startup_files_notice(env, db), lacks + "attack_map.yaml (nor is it in " + config +
                                                         "): every job will fail until it is there.");

    // A console program that cannot be found: only the jobs' folder counts.
    env.exe = (dir / "elsewhere" / "orvik-ti-ui").string();
    fs::remove(dir / "data" / "attack_map.yaml");
    EXPECT_EQ(missing_startup_files_notice(env, db),
              lacks + "feeds.yaml and attack_map.yaml: every job will fail until they are there.");
    // A bare ORVIK_TI_CLI is looked up on PATH.
    env.vars["ORVIK_TI_CLI"] = "orvik-ti";
    env.vars["PATH"] = "relative:" + (dir / "bin").string();
    ::chmod((dir / "bin" / "orvik-ti").c_str(), 0755);
    EXPECT_EQ(missing_startup_files_notice(env, db), lacks + "attack_map.yaml (nor is it in " + config +
                                                         "): every job will fail until it is there.");
}

TEST(DecodeOutput, ReplacesInvalidBytes) { EXPECT_EQ(decode_output("ok \xff\n"), "ok \xEF\xBF\xBD\n"); }

}  // namespace
}  // namespace orvik::ui
