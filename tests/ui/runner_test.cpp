#include "ui/runner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes.h"
#include "store/db.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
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

TEST(ResolveDbPaths, EnvironmentElseTheWindowsDatabase) {
    TempDir dir;
    const std::string app_db = (dir / "app.db").string();
    const std::string env_db = (dir / "env.db").string();
    store::open_connection(app_db);
    store::open_connection(env_db);
    fs::create_directory(dir / "folder.db");
    const std::string missing = (dir / "missing.db").string();

    struct Case {
        const char* what;
        std::optional<std::string> db_var;
        std::string app;
        bool ok;
        std::string ingest;  // path or error of resolve_ingest_db_path
        std::string other;   // path or error of the stats / item lookups
    } cases[] = {
        {"variable wins", env_db, app_db, true, env_db, canon(env_db)},
        {"window's database without the variable", std::nullopt, app_db, true, app_db, canon(app_db)},
        {"variable names a missing file", missing, app_db, false,
         "ORVIK_TI_DB='" + missing + "' does not exist.", "DB not found at ORVIK_TI_DB=" + missing},
        {"window's database missing", std::nullopt, missing, false,
         "ORVIK_TI_DB='" + missing + "' does not exist.", "DB not found at " + missing},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        if (c.db_var) env.vars["ORVIK_TI_DB"] = *c.db_var;
        Resolved ingest = resolve_ingest_db_path(env, c.app);
        ASSERT_EQ(ingest.ok(), c.ok) << c.what;
        EXPECT_EQ(c.ok ? *ingest.path : ingest.error, c.ingest) << c.what;
        for (Resolved r : {resolve_stats_db_path(env, c.app), resolve_db_path(env, c.app)}) {
            ASSERT_EQ(r.ok(), c.ok) << c.what;
            EXPECT_EQ(c.ok ? *r.path : r.error, c.other) << c.what;
        }
    }
    // A folder exists but is no database.
    FakeEnvironment env;
    Resolved r = resolve_ingest_db_path(env, (dir / "folder.db").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind("Failed to open DB '" + (dir / "folder.db").string() + "': ", 0), 0u) << r.error;
}

TEST(ConsoleCommand, PutsTheDatabaseFirstAndRunsInItsFolder) {
    struct Case {
        std::string db, cwd;
    } cases[] = {
        {"/data/ti/my.db", "/data/ti"},
        {"rel/ti.db", "rel"},
        {"ti.db", "."},
        {"/ti.db", "/"},
    };
    for (const auto& c : cases) {
        platform::ChildCommand cmd =
            console_command("/opt/orvik-ti", c.db, {"stats", "--days", "30"}, {{"ORVIK_TI_DB", c.db}});
        EXPECT_EQ(cmd.program, "/opt/orvik-ti");
        EXPECT_EQ(cmd.args, (std::vector<std::string>{"--db", c.db, "stats", "--days", "30"}));
        EXPECT_EQ(cmd.cwd, c.cwd) << c.db;
        ASSERT_EQ(cmd.add_env.size(), 1u);
        EXPECT_EQ(cmd.add_env[0].second, c.db);
    }
}

TEST(ExitStatusText, Cases) {
    platform::ChildOutput killed;
    killed.signaled = true;
    killed.signal = 9;
    struct Case {
        platform::ChildOutput out;
        const char* text;
    } cases[] = {
        {testing::exited(1), "exit code: 1"},
        {testing::exited(255), "exit code: 255"},
        {testing::exited(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005"},
        {killed, "killed by signal 9 (SIGKILL)"},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.out), c.text);
}

TEST(VerbatimPrefixRetry, OnlyForTheExtendedLengthPrefix) {
    EXPECT_EQ(verbatim_prefix_retry("\\\\?\\C:\\tools\\orvik-ti.exe"), "C:\\tools\\orvik-ti.exe");
    EXPECT_EQ(verbatim_prefix_retry("/usr/bin/orvik-ti"), std::nullopt);
    EXPECT_EQ(verbatim_prefix_retry("\\\\?"), std::nullopt);
}

TEST(DecodeOutput, ReplacesInvalidBytes) {
    EXPECT_EQ(decode_output("ok \xff\n"), "ok \xEF\xBF\xBD\n");
}

}  // namespace
}  // namespace orvik::ui
