// The built program: exit statuses, the error report, and what every run
// prepares before its subcommand (the database, the feed list, the attack map).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "store/db.h"
#include "support/support.h"

namespace orvik {
namespace {

using testing::read_file;
using testing::run_cli;
using testing::RunOptions;
using testing::TempDir;
using testing::write_file;

const char* kFeeds = "feeds:\n  - https://one.example/rss\n";
const char* kAttackMap =
    "- technique_id: T1566\n  technique_name: Phishing\n  phrases:\n    - spearphishing\n";

const char* kSources = "meta:\n  one.example:\n    publisher: One\n";

// A working folder with only the two files every run needs.
struct Workdir {
    TempDir dir;
    Workdir() {
        write_file(dir / "feeds.yaml", kFeeds);
        write_file(dir / "attack_map.yaml", kAttackMap);
        write_file(dir / "sources.yaml", kSources);
    }
    RunOptions options() const {
        RunOptions o;
        o.cwd = dir.path();
        o.env["XDG_CONFIG_HOME"] = (dir / "xdg").string();
        o.unset_env = {"VT_API_KEY", "URLHAUS_AUTH_KEY", "ORVIK_TI_DB"};
        return o;
    }
};

TEST(Program, VersionHelpAndUsageStatuses) {
    auto v = run_cli({"-V"});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out, "orvik-ti v1.1\n");
    EXPECT_EQ(v.err, "");

    auto none = run_cli({});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("Usage: orvik-ti [OPTIONS] <COMMAND>"), std::string::npos);

    auto bad = run_cli({"stats", "--db", "x.db"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("error: unexpected argument '--db' found\n", 0), 0u) << bad.err;
}

TEST(Program, EveryRunCreatesTheDatabaseWithWriteAheadLog) {
    Workdir w;
    // A subcommand whose body is not part of this build still prepares the run.
    auto r = run_cli({"summarize-batch"}, w.options());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("failed to read attack map"), std::string::npos) << r.err;
    ASSERT_TRUE(std::filesystem::exists(w.dir / "ti.db")) << r.err;

    auto conn = store::open_connection((w.dir / "ti.db").string());
    std::string mode;
    conn.query("PRAGMA journal_mode", {}, [&](const store::Row& row) { mode = row.text(0); });
    EXPECT_EQ(mode, "wal");
    std::vector<std::string> tables;
    conn.query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", {},
               [&](const store::Row& row) { tables.push_back(row.text(0)); });
    for (const char* t : {"items", "iocs", "tags", "item_tags", "artifacts", "item_techniques",
                          "ioc_enrichment", "item_cves", "item_malware"})
        EXPECT_NE(std::find(tables.begin(), tables.end(), t), tables.end()) << t;
}

TEST(Program, UnbuiltCommandReportsOneErrorLine) {
    Workdir w;
    auto r = run_cli({"summarize-batch"}, w.options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: summarize-batch is not available in this build\n");
}

TEST(Program, MissingAttackMapEndsEveryRunWithItsCause) {
    TempDir dir;
    write_file(dir / "feeds.yaml", kFeeds);
    write_file(dir / "sources.yaml", kSources);
    RunOptions o;
    o.cwd = dir.path();
    o.env["XDG_CONFIG_HOME"] = (dir / "xdg").string();
    for (const char* command : {"list", "stats", "reset-db"}) {
        SCOPED_TRACE(command);
        auto r = run_cli({command}, o);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error: failed to read attack map yaml at 'attack_map.yaml'\n\nCaused by:\n    ", 0), 0u)
            << r.err;
        // One cause: exactly four lines.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
    }
}

TEST(Program, BrokenStartupFilesEndTheRun) {
    struct Case {
        const char* feeds;        // nullptr: no feeds.yaml
        const char* attack_map;
        const char* error_start;  // of standard error
    };
    const std::vector<Case> cases = {
        {nullptr, kAttackMap, "Error: "},
        {"feeds: [a, {b: c}]\n", kAttackMap, "Error: "},
        {"- just\n- a list\n", kAttackMap, "Error: invalid type"},
        {kFeeds, "- technique_id: T1\n  technique_name: x\n",
         "Error: failed to parse attack_map.yaml\n\nCaused by:\n    missing field `phrases`"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.error_start);
        TempDir dir;
        if (tc.feeds) write_file(dir / "feeds.yaml", tc.feeds);
        write_file(dir / "attack_map.yaml", tc.attack_map);
        write_file(dir / "sources.yaml", kSources);
        RunOptions o;
        o.cwd = dir.path();
        o.env["XDG_CONFIG_HOME"] = (dir / "xdg").string();
        auto r = run_cli({"stats"}, o);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err.rfind(tc.error_start, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("is not available"), std::string::npos) << r.err;
    }
}

TEST(Program, DatabaseInMissingFolderOrInMemoryIsRefused) {
    Workdir w;
    for (std::string db : {(w.dir / "no" / "such" / "x.db").string(), std::string(":memory:"), std::string("")}) {
        SCOPED_TRACE(db);
        auto r = run_cli({"--db", db, "summarize-batch"}, w.options());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("is not available"), std::string::npos) << r.err;
    }
}

TEST(Program, MissingSourcesOnlyReportsAndGoesOn) {
    Workdir w;
    auto r = run_cli({"--sources", "none.yaml", "summarize-batch"}, w.options());
    EXPECT_EQ(r.err,
              "[sources] no sources.yaml found or all failed to parse; using empty meta\n"
              "Error: summarize-batch is not available in this build\n");
}

TEST(Program, DotenvKeysReachTheKeyStoreButNeverTheDatabaseChoice) {
    Workdir w;
    // A .env in a parent folder, owned by us and not writable by others.
    TempDir parent;
    std::filesystem::create_directories(parent / "work");
    write_file(parent / "work" / "feeds.yaml", kFeeds);
    write_file(parent / "work" / "attack_map.yaml", kAttackMap);
    write_file(parent / "work" / "sources.yaml", kSources);
    write_file(parent / ".env", "VT_API_KEY=  from-dotenv  \n");
    ::chmod((parent / ".env").c_str(), 0600);
    RunOptions o;
    o.cwd = parent / "work";
    o.env["XDG_CONFIG_HOME"] = (parent / "xdg").string();
    o.unset_env = {"VT_API_KEY", "URLHAUS_AUTH_KEY"};
    auto r = run_cli({"summarize-batch"}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: summarize-batch is not available in this build\n");
    // The database is the --db default in the working folder.
    EXPECT_TRUE(std::filesystem::exists(parent / "work" / "ti.db"));
}

}  // namespace
}  // namespace orvik
