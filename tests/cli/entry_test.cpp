// The built program: exit statuses, the error report, and what every run
// prepares before its subcommand (the database, the feed list, the attack map).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <stdexcept>

#include "base/error.h"
#include "base/line_writer.h"
#include "commands/entry.h"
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

// A working folder with the files every run needs, and a copy of the
// program in a folder of its own (its `config` folder and key store).
struct Workdir {
    TempDir dir;
    std::filesystem::path program;
    explicit Workdir(bool with_attack_map = true) {
        std::filesystem::create_directories(dir / "work");
        write_file(dir / "work" / "feeds.yaml", kFeeds);
        if (with_attack_map) write_file(dir / "work" / "attack_map.yaml", kAttackMap);
        write_file(dir / "work" / "sources.yaml", kSources);
        std::filesystem::create_directories(dir / "bin");
        program = testing::place_cli_binary(dir / "bin");
    }
    std::filesystem::path work() const { return dir / "work"; }
    std::filesystem::path config() const { return dir / "bin" / "config"; }
    RunOptions options() const { return testing::isolated_run_options(dir.path(), work()); }
    testing::RunResult run(const std::vector<std::string>& args) const {
        return testing::run_program(program.string(), args, options());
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

// Our errors end with status 1 and their report; any other exception is an
// internal failure: status 101 and one "Error: " line.
TEST(Program, EscapedExceptionsGiveTheirStatusAndOneReport) {
    struct Case {
        std::function<int()> body;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {[] { return 0; }, 0, ""},
        {[]() -> int { throw Error("outer", Error("inner")); }, 1, "Error: outer\n\nCaused by:\n    inner\n"},
        {[]() -> int { throw std::out_of_range("map::at"); }, 101, "Error: internal failure: map::at\n"},
        {[]() -> int { throw 7; }, 101, "Error: internal failure: unknown exception\n"},
        {[]() -> int { throw std::runtime_error("bad \x1b[2J text"); }, 101,
         "Error: internal failure: bad \\x1b[2J text\n"},
    };
    for (const auto& c : cases) {
        std::string out, err;
        set_line_sinks([&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; });
        const int status = commands::run_and_report(c.body);
        set_line_sinks({}, {});
        EXPECT_EQ(status, c.status) << c.err;
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, "");
    }
}

TEST(Program, EveryRunCreatesTheDatabaseWithWriteAheadLog) {
    Workdir w;
    // A subcommand that only reads the database still prepares the whole run.
    auto r = w.run({"summarize-batch"});
    EXPECT_EQ(r.out, "[summaries] updated 0 items\n");
    EXPECT_EQ(r.err.find("failed to read attack map"), std::string::npos) << r.err;
    ASSERT_TRUE(std::filesystem::exists(w.work() / "ti.db")) << r.err;

    auto conn = store::open_connection((w.work() / "ti.db").string());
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

// Every command is built now; a failing body shows the same one-line report.
TEST(Program, FailingCommandReportsOneErrorLine) {
    Workdir w;
    auto r = w.run({"ingest-twitter-users", "--twitter", "missing-twitter.yaml"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: No such file or directory (os error 2)\n");
}

TEST(Program, MissingAttackMapEndsEveryRunWithItsCause) {
    Workdir w(false);
    const std::filesystem::path root = std::filesystem::canonical(w.dir.path());
    for (const char* command : {"list", "stats", "reset-db"}) {
        SCOPED_TRACE(command);
        auto r = w.run({command});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error: failed to read attack map yaml at 'attack_map.yaml' (searched: '" +
                                  (root / "bin" / "config" / "attack_map.yaml").string() + "', '" +
                                  (root / "work" / "attack_map.yaml").string() + "')\n\nCaused by:\n    ",
                              0),
                  0u)
            << r.err;
        // One cause: exactly four lines.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
    }
}

TEST(Program, BrokenStartupFilesEndTheRun) {
    struct Case {
        const char* feeds;  // nullptr: no feeds.yaml
        const char* attack_map;
        const char* error_start;  // of standard error
    };
    const std::vector<Case> cases = {
        {nullptr, kAttackMap, "Error: "},
        {"feeds: [a, {b: c}]\n", kAttackMap, "Error: "},
        {"- just\n- a list\n", kAttackMap,
         "Error: failed to parse feed list at 'feeds.yaml'\n\nCaused by:\n    invalid type"},
        {kFeeds, "- technique_id: T1\n  technique_name: x\n",
         "Error: failed to parse attack_map.yaml\n\nCaused by:\n    missing field `phrases`"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.error_start);
        Workdir w;
        std::filesystem::remove(w.work() / "feeds.yaml");
        if (tc.feeds) write_file(w.work() / "feeds.yaml", tc.feeds);
        write_file(w.work() / "attack_map.yaml", tc.attack_map);
        auto r = w.run({"stats"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err.rfind(tc.error_start, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("is not available"), std::string::npos) << r.err;
    }
}

TEST(Program, DatabaseInMissingFolderOrInMemoryIsRefused) {
    Workdir w;
    for (std::string db :
         {(w.dir / "no" / "such" / "x.db").string(), std::string(":memory:"), std::string("")}) {
        SCOPED_TRACE(db);
        auto r = w.run({"--db", db, "summarize-batch"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("is not available"), std::string::npos) << r.err;
    }
}

// An empty path ends the run before anything is opened, read or fetched:
// `auto-export --out-dir=` (an unset shell variable) would write into the
// filesystem root.
TEST(Program, EmptyPathsEndTheRunBeforeItStarts) {
    Workdir w;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--db", "fresh.db", "auto-export", "--out-dir="},
                                               {"--db", "fresh.db", "export-stix", "--out", ""}}) {
        SCOPED_TRACE(args[2]);
        auto r = w.run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("Error: empty path given for '") +
                             (args[2] == "auto-export" ? "--out-dir" : "--out") +
                             "': a file or folder name is needed\n");
        EXPECT_FALSE(std::filesystem::exists(w.work() / "fresh.db"));
    }
}

TEST(Program, MissingSourcesOnlyReportsAndGoesOn) {
    Workdir w;
    std::filesystem::remove(w.work() / "sources.yaml");
    auto r = w.run({"--sources", "none.yaml", "summarize-batch"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "[summaries] updated 0 items\n");
    const std::filesystem::path root = std::filesystem::canonical(w.dir.path());
    const std::string bin = (root / "bin").string();
    EXPECT_EQ(r.err, "[sources] no sources.yaml found or all failed to parse; using empty meta (searched: '" +
                         (root / "work" / "none.yaml").string() + "', '" + bin + "/config/sources.yaml', '" +
                         bin + "/config/sources.yml', '" + bin + "/sources.yaml', '" + bin +
                         "/sources.yml')\n");
}

// A feed list that cannot be read names the absolute paths looked at: the
// user often stands in another folder than the one the program searched.
TEST(Program, UnreadableFeedListNamesThePathsSearched) {
    const std::string no_file = "\n\nCaused by:\n    No such file or directory (os error 2)\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool config_folder_entry;  // a folder where config/feeds.yaml would be
        std::string err;           // after "Error: "; <root> stands for the test folder
    };
    const std::vector<Case> cases = {
        {"missing everywhere",
         {"stats"},
         false,
         "failed to read feed list at 'feeds.yaml' (searched: '<root>/bin/config/feeds.yaml', "
         "'<root>/work/feeds.yaml')" +
             no_file},
        {"relative --feeds",
         {"--feeds", "../lists/./f.yaml", "stats"},
         false,
         "failed to read feed list at '../lists/./f.yaml' (searched: '<root>/bin/config/feeds.yaml', "
         "'<root>/lists/f.yaml')" +
             no_file},
        // The config folder's entry wins, so nothing else was looked at.
        {"config entry that cannot be read",
         {"stats"},
         true,
         "failed to read feed list at '<root>/bin/config/feeds.yaml'\n\nCaused by:\n    "
         "'<root>/bin/config/feeds.yaml' is not a regular file\n"},
        {"ingest --feeds",
         {"ingest", "--feeds", "own.yaml"},
         false,
         "failed to read feed list at 'own.yaml' (searched: '<root>/work/own.yaml')" + no_file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workdir w;
        const std::string root = std::filesystem::canonical(w.dir.path()).string();
        if (c.args.front() != "ingest") std::filesystem::remove(w.work() / "feeds.yaml");
        if (c.config_folder_entry) std::filesystem::create_directories(w.config() / "feeds.yaml");
        auto r = w.run(c.args);
        std::string err = "Error: " + c.err;
        for (auto at = err.find("<root>"); at != std::string::npos; at = err.find("<root>"))
            err.replace(at, 6, root);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.ends_with(err)) << r.err << "\nexpected the end:\n" << err;
    }
}

TEST(Program, DotenvKeysReachTheKeyStoreButNeverTheDatabaseChoice) {
    Workdir w;
    // A .env in a parent folder, owned by us and not writable by others.
    write_file(w.dir / ".env", "VT_API_KEY=  from-dotenv  \nORVIK_TI_DB=elsewhere.db\n");
    ::chmod((w.dir / ".env").c_str(), 0600);
    auto r = w.run({"summarize-batch"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The database is still the --db default in the working folder.
    EXPECT_TRUE(std::filesystem::exists(w.work() / "ti.db"));
    EXPECT_FALSE(std::filesystem::exists(w.work() / "elsewhere.db"));
    // The key from .env was stored, protected, in the key store beside the program.
    const std::string secrets = read_file(w.config() / "secrets.json");
    EXPECT_EQ(secrets.find("from-dotenv"), std::string::npos) << secrets;
    EXPECT_EQ(secrets.find("\"vt_api_key\": null"), std::string::npos) << secrets;
    EXPECT_NE(secrets.find("\"urlhaus_api_key\": null"), std::string::npos) << secrets;
}

TEST(Program, DotenvWritableByOthersIsSkipped) {
    Workdir w;
    write_file(w.work() / ".env", "VT_API_KEY=planted\n");
    ::chmod((w.work() / ".env").c_str(), 0666);
    auto r = w.run({"summarize-batch"});
    EXPECT_EQ(r.err, "[!] ignoring " + (w.work() / ".env").string() + ": writable by group or others\n");
    // Nothing to store: the key store is left alone.
    EXPECT_FALSE(std::filesystem::exists(w.config() / "secrets.json"));
}

TEST(Program, ConfigFolderBesideTheProgramWins) {
    Workdir w;
    // Its attack map is read in place of the working folder's...
    write_file(w.config() / "attack_map.yaml", "- technique_id: T1\n");
    auto r = w.run({"summarize-batch"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("Error: failed to parse attack_map.yaml\n", 0), 0u) << r.err;
    std::filesystem::remove(w.config() / "attack_map.yaml");

    // ...and its feed list over --feeds, even when it cannot be opened.
    std::filesystem::create_directories(w.config() / "feeds.yaml");
    r = w.run({"--feeds", "feeds.yaml", "summarize-batch"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.find("is not available"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvik
