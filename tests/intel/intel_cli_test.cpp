// The technique, backfill and rule commands through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/time.h"
#include "store/db.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::testing;
namespace fs = std::filesystem;

namespace {

// The repository's config folder, two levels above the fixtures folder.
fs::path source_config(const std::string& name) {
    return fixtures_dir().parent_path().parent_path() / "config" / name;
}

// The `yara` program on PATH, or nothing.
std::optional<fs::path> find_yara() {
    // Each PATH entry is tried in order, and the first executable yara found is returned.
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::stringstream dirs(path);
    std::string d;
    while (std::getline(dirs, d, ':')) {
        // An empty entry is skipped rather than turned into the relative path "yara".
        if (d.empty()) continue;
        fs::path candidate = fs::path(d) / "yara";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A working folder with its own feed list and attack map, and the program in
// a folder of its own (so the build's `config` folder is not used).
struct IntelCli : ::testing::Test, ProgramFolder {
    std::string db = (dir / "ti.db").string();

    // Writes an empty feed list into the working folder, copies the shipped attack map beside it
    // and creates the schema before any command runs.
    void SetUp() override {
        place("feeds: []\n", nullptr);
        fs::copy_file(source_config("attack_map.yaml"), dir / "attack_map.yaml");
        auto conn = store::open_connection(db);
        store::apply_schema(conn);
    }
    // Every command gets the test database prepended as --db.
    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db});
        return ProgramFolder::run(args);
    }
    std::int64_t add_item(const std::string& url, const std::string& content,
                          const std::optional<std::string>& published, const std::string& first_seen) {
        auto conn = store::open_connection(db);
        conn.execute(
            "INSERT INTO items (source, source_url, item_url, content, published_at, first_seen_at) "
            "VALUES ('s', 'u', ?1, ?2, ?3, ?4)",
            {url, content, store::sql_text(published), first_seen});
        return conn.last_insert_rowid();
    }
    // Takes the first column of each row as a set, so order and duplicates do not matter to the
    // comparisons.
    std::set<std::string> rows(const std::string& sql) {
        std::set<std::string> out;
        auto conn = store::open_connection(db);
        conn.query(sql, {}, [&](const store::Row& r) { out.insert(r.text(0)); });
        return out;
    }
};

// Uses the real clock, because the program runs as its own process and judges windows against real
// time.
std::string days_ago(int days) {
    return format_sqlite_datetime(std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now() - std::chrono::hours(24 * days)));
}

// The fixture article yields 8 techniques from the shipped map. A second run inserts 0 because
// they already exist. An unknown id exits 1 with the error on stderr and leaves the count at 8.
TEST_F(IntelCli, UpdateTechniquesWithTheShippedMap) {
    const auto id =
        add_item("https://news.example/attack", read_file(fixtures_dir() / "intel" / "article_attack.txt"),
                 std::nullopt, days_ago(0));
    auto r = run({"update-techniques", std::to_string(id)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Inserted 8 techniques\n");
    EXPECT_EQ(rows("SELECT technique_id || ' ' || technique_name FROM item_techniques"),
              (std::set<std::string>{"T1059.001 PowerShell", "T1218 System Binary Proxy Execution",
                                     "T1003 OS Credential Dumping", "T1021.001 Remote Desktop Protocol",
                                     "T1053 Scheduled Task/Job", "T1560 Archive Collected Data",
                                     "T1041 Exfiltration Over C2 Channel", "T1071.001 Web Protocols"}));

    r = run({"update-techniques", std::to_string(id)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Inserted 0 techniques\n");
    r = run({"update-techniques", "424242"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("Error: no item with id 424242\n")) << r.err;
    EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM item_techniques"), (std::set<std::string>{"8"}));
}

// The map in the working folder wins over the config copy beside the program. Once it is removed,
// the config copy's T-CONFIG is added while the T-CWD row from the first run remains.
TEST_F(IntelCli, UpdateTechniquesPrefersTheWorkingDirectoryMap) {
    const auto id = add_item("https://news.example/a", "They used alpha tooling.", std::nullopt, days_ago(0));
    fs::create_directories(bin() / "config");
    write_file(bin() / "config" / "attack_map.yaml",
               "- {technique_id: T-CONFIG, technique_name: Config, phrases: [alpha]}\n");
    write_file(dir / "attack_map.yaml", "- {technique_id: T-CWD, technique_name: Cwd, phrases: [alpha]}\n");
    auto r = run({"update-techniques", std::to_string(id)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(rows("SELECT technique_id FROM item_techniques"), (std::set<std::string>{"T-CWD"}));

    fs::remove(dir / "attack_map.yaml");
    r = run({"update-techniques", std::to_string(id)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(rows("SELECT technique_id FROM item_techniques"), (std::set<std::string>{"T-CWD", "T-CONFIG"}));

    // Start-up checks the config copy: without phrases it is unparsable.
    write_file(bin() / "config" / "attack_map.yaml", "- {technique_id: T1, technique_name: One}\n");
    // "[]" is a valid empty map in the working folder, yet the run still fails, because the broken
    // config copy is checked regardless.
    write_file(dir / "attack_map.yaml", "[]\n");
    r = run({"update-techniques", std::to_string(id)});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: failed to parse attack_map.yaml"), std::string::npos) << r.err;
}

// The default window is 8 days, so the CVE item first seen 3 days ago is tagged. The Emotet item
// is published 20 days back, which outweighs being first seen today, so only the 30-day run
// reaches it.
TEST_F(IntelCli, BackfillTagsWindow) {
    add_item("https://news.example/recent", "Exploits CVE-2024-3400 in the wild", std::nullopt, days_ago(3));
    // published_at is set here, unlike the first item, so the window is judged by it and not by
    // the first sighting.
    add_item("https://news.example/older", "An Emotet wave",
             format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now() - std::chrono::hours(24 * 20))),
             days_ago(0));
    auto r = run({"backfill-tags"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Backfill complete. Inserted/ignored 1 rows.\n");
    EXPECT_EQ(rows("SELECT cve FROM item_cves"), (std::set<std::string>{"CVE-2024-3400"}));
    r = run({"backfill-tags"});
    EXPECT_EQ(r.out, "Backfill complete. Inserted/ignored 0 rows.\n");

    // A day count on the command line replaces the 8 days.
    r = run({"backfill-tags", "30"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Backfill complete. Inserted/ignored 1 rows.\n");
    EXPECT_EQ(rows("SELECT family FROM item_malware"), (std::set<std::string>{"Emotet"}));
}

struct RuleFolder : IntelCli {
    // The copied fixture rules live under root, beside the outside files planted next.
    fs::path rules = root / "rules";
    void SetUp() override {
        IntelCli::SetUp();
        fs::copy(fixtures_dir() / "intel" / "rules", rules, fs::copy_options::recursive);
        // Links inside the folder lead out of it and are not followed; a
        // named pipe is not a regular file (reading it would block).
        write_file(root / "outside.yar", "rule outside { strings: $a = \"10.66.66.66\" condition: $a }");
        fs::create_directories(root / "outside-folder");
        write_file(root / "outside-folder" / "x.yar",
                   "rule x { strings: $a = \"10.77.77.77\" condition: $a }");
        fs::create_symlink(root / "outside.yar", rules / "yara" / "link.yar");
        fs::create_directory_symlink(root / "outside-folder", rules / "yara" / "nested" / "linked");
        // The pipe must exist for the runs to show it is passed over, so setup stops here if it
        // cannot be made.
        ASSERT_EQ(mkfifo((rules / "yara" / "pipe.yar").c_str(), 0600), 0);
    }
};

TEST_F(RuleFolder, ImportThenExtractIndicators) {
    const std::string yara_dir = (rules / "yara").string();
    // Only the two real YARA files are imported; the file link, the linked folder and the pipe are
    // passed over.
    auto r = run({"ingest-other", "--dir", yara_dir, "--kind", "yara"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[+] Ingested 2 yara rules from " + yara_dir + "\n");
    r = run({"ingest-other", "--dir", (rules / "sigma").string(), "--kind", "sigma"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[+] Ingested 1 sigma rules from " + (rules / "sigma").string() + "\n");
    // Not a rule kind: never mined.
    r = run({"ingest-other", "--dir", (rules / "sigma").string(), "--kind", "sigma-rules"});
    EXPECT_EQ(r.out, "[+] Ingested 1 sigma-rules rules from " + (rules / "sigma").string() + "\n");
    // Re-importing the same folder adds 0.
    r = run({"ingest-other", "--dir", yara_dir, "--kind", "yara"});
    EXPECT_EQ(r.out, "[+] Ingested 0 yara rules from " + yara_dir + "\n");

    EXPECT_EQ(rows("SELECT kind || ' ' || name FROM artifacts a JOIN items i ON i.id = a.item_id "
                   "WHERE i.item_url = 'local://rules'"),
              (std::set<std::string>{"yara apt_loader.yar", "yara second.yar", "sigma proc_creation.yml",
                                     "sigma-rules proc_creation.yml"}));

    r = run({"extract-iocs-from-rules"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 19 is the size of the set below (10 + 7 + 2). Neither outside address appears, which shows
    // the links were not followed.
    EXPECT_EQ(r.out, "[+] Extracted 19 IOCs from rules\n");
    EXPECT_EQ(rows("SELECT type || ' ' || value FROM iocs"),
              (std::set<std::string>{
                  // apt_loader.yar
                  "domain Example.ORG", "domain intel.example.net", "domain payload.dll",
                  "domain update.bad-domain.com", "ip 45.13.7.201",
                  "url https://intel.example.net/reports/demo-loader", "md5 D41D8CD98F00B204E9800998ECF8427E",
                  "email analyst@example.org", "cve CVE-2021-444", "cve CVE-2023-23397",
                  // nested/second.yar
                  "domain corp.example", "domain gate.php", "ip 198.51.100.23", "ip 999.999.999.999",
                  "url http://198.51.100.23/gate.php",
                  "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                  "email soc@corp.example",
                  // proc_creation.yml
                  "domain dl.evil-cdn.net", "url http://dl.evil-cdn.net/stage2.ps1"}));
    // A second extraction finds nothing new.
    r = run({"extract-iocs-from-rules"});
    EXPECT_EQ(r.out, "[+] Extracted 0 IOCs from rules\n");
}

TEST_F(RuleFolder, MissingFolderAndUnreadableFile) {
    // Nothing to import from: the run fails before the pseudo item is made.
    const std::string file = (rules / "sigma" / "proc_creation.yml").string();
    // A link to a file is judged by its target, so it too is not a folder.
    fs::create_symlink(file, root / "file-link");
    const std::string file_link = (root / "file-link").string();
    const std::pair<std::string, std::string> nothing_there[] = {
        {"no-such-folder", "Error: rule folder 'no-such-folder' does not exist\n"},
        {"/dev/null", "Error: rule folder '/dev/null' is not a folder\n"},
        {file, "Error: rule folder '" + file + "' is not a folder\n"},
        {file_link, "Error: rule folder '" + file_link + "' is not a folder\n"},
    };
    for (const auto& [folder, err] : nothing_there) {
        auto r = run({"ingest-other", "--dir", folder, "--kind", "yara"});
        EXPECT_EQ(r.exit_code, 1) << folder;
        EXPECT_EQ(r.out, "") << folder;
        EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
        // Checked after each failure, so no pseudo item is left behind by any of them.
        EXPECT_EQ(rows("SELECT title FROM items WHERE item_url = 'local://rules'"), std::set<std::string>{});
    }

    fs::create_directories(root / "bad");
    const std::string bad = (root / "bad" / "bad.yar").string();
    // A lone 0xE9 byte is not valid UTF-8; as the only file it fails the run with a 1 of 1 count.
    write_file(bad, "rule caf\xe9 { condition: true }");
    auto r = run({"ingest-other", "--dir", (root / "bad").string(), "--kind", "yara"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: 1 of 1 rule file(s) could not be read: '" + bad +
                         "': stream did not contain valid UTF-8"),
              std::string::npos)
        << r.err;

    // Beside readable ones, it is skipped and counted; the run succeeds.
    write_file(root / "bad" / "good.yar", "rule good { condition: true }");
    write_file(root / "bad" / "also.yar", "rule also { condition: true }");
    // With two readable files beside it, the bad file gets a warning as it is skipped and again in
    // the closing summary. The run imports 2 rules and exits 0.
    r = run({"ingest-other", "--dir", (root / "bad").string(), "--kind", "yara"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[+] Ingested 2 yara rules from " + (root / "bad").string() + "\n");
    EXPECT_NE(r.err.find("[!] rule file skipped: '" + bad + "': stream did not contain valid UTF-8\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("[!] 1 of 3 rule file(s) could not be read: '" + bad +
                                "': stream did not contain valid UTF-8\n"))
        << r.err;
}

// Every YARA rule of the fixtures, as imported and as exported again,
// compiles with the real yara tool: the import keeps rules whole.
TEST_F(RuleFolder, ImportedAndExportedYaraRulesCompile) {
    const auto yara = find_yara();
    // Skipped rather than failed where yara is absent.
    if (!yara) GTEST_SKIP() << "yara is not on PATH";
    auto r = run({"ingest-other", "--dir", (rules / "yara").string(), "--kind", "yara"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Export writes one JSON object per line; its content fields are checked alongside the stored
    // ones.
    r = run({"export-artifacts", "--kind", "yara", "--out", (root / "yara.ndjson").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    std::vector<std::string> texts;
    for (const auto& content : rows("SELECT content FROM artifacts WHERE kind = 'yara'"))
        texts.push_back(content);
    std::istringstream exported(read_file(root / "yara.ndjson"));
    for (std::string line; std::getline(exported, line);) {
        if (!line.empty()) texts.push_back(nlohmann::json::parse(line).at("content").get<std::string>());
    }
    // Two imported rules plus the same two exported.
    ASSERT_EQ(texts.size(), 4u);
    // yara needs a target to scan; an empty file means exit 0 depends only on the rules compiling.
    write_file(root / "empty.bin", "");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const fs::path file = root / ("rule" + std::to_string(i) + ".yar");
        write_file(file, texts[i]);
        auto c = run_program(yara->string(), {file.string(), (root / "empty.bin").string()});
        EXPECT_EQ(c.exit_code, 0) << texts[i] << "\n" << c.err;
    }
}

}  // namespace
