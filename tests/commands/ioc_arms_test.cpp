// ioc-add and ioc-import through the built console program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/db.h"
#include "support/support.h"

using namespace orvik;
using orvik::testing::RunOptions;
using orvik::testing::TempDir;
using orvik::testing::write_file;

namespace {

struct IocArms : ::testing::Test {
    TempDir dir;
    std::filesystem::path program;
    std::string item;  // the id of the one stored item, as text

    void SetUp() override {
        std::filesystem::create_directories(dir / "work");
        write_file(dir / "work" / "feeds.yaml", "feeds:\n  - https://one.example/rss\n");
        write_file(dir / "work" / "attack_map.yaml",
                   "- technique_id: T1566\n  technique_name: Phishing\n  phrases:\n    - spearphishing\n");
        write_file(dir / "work" / "sources.yaml", "meta:\n  one.example:\n    publisher: One\n");
        std::filesystem::create_directories(dir / "bin");
        program = orvik::testing::place_cli_binary(dir / "bin");
        store::Connection conn = store::open_connection((dir / "work" / "ti.db").string());
        store::apply_schema(conn);
        conn.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'f', 'u')");
        item = std::to_string(conn.last_insert_rowid());
    }
    orvik::testing::RunResult run(const std::vector<std::string>& args) {
        return orvik::testing::run_program(program.string(), args,
                                           orvik::testing::isolated_run_options(dir.path(), dir / "work"));
    }
    std::vector<std::string> rows() {
        store::Connection conn = store::open_connection((dir / "work" / "ti.db").string());
        std::vector<std::string> out;
        conn.query("SELECT item_id || ' ' || type || ' ' || value FROM iocs ORDER BY id", {},
                   [&](const store::Row& r) { out.push_back(r.text(0)); });
        return out;
    }
};

TEST_F(IocArms, AddStoresADefangedAddressOnce) {
    auto first = run({"ioc-add", "1.2.3[.]4", "ip", item});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "Inserted 1 IOC(s) for item_id=" + item + "\n");
    auto again = run({"ioc-add", "1.2.3[.]4", "IP", item});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.err, "Inserted 0 IOC(s) for item_id=" + item + "\n");
    EXPECT_EQ(rows(), std::vector<std::string>{item + " ip 1.2.3.4"});
}

TEST_F(IocArms, ImportReadsTheFile) {
    write_file(dir / "work" / "list.txt", "# mine\nevil[.]example\nhxxp://bad[.]example/x\n");
    auto r = run({"ioc-import", "list.txt", item});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Inserted 2 IOC(s) from list.txt for item_id=" + item + "\n");
    EXPECT_EQ(rows(),
              (std::vector<std::string>{item + " domain evil.example", item + " url http://bad.example/x"}));
}

TEST_F(IocArms, FailuresExitWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    write_file(dir / "work" / "utf16.txt", std::string("\xff\xfe"
                                                       "1\0.\0"
                                                       "2\0.\0"
                                                       "3\0.\0"
                                                       "4\0",
                                                       16));
    write_file(dir / "work" / "none.txt", "# nothing here\njust words\n");
    write_file(dir / "work" / "one.txt", "8.8.4.4\n");
    // Input that yields no indicator stores nothing: the run fails and says why.
    const std::vector<Case> cases = {
        {{"ioc-add", "1.2.3.4", "ipv4", item}, "Error: No valid IOC found in input.\n"},
        {{"ioc-import", "none.txt", item}, "Error: No valid IOCs found in file none.txt\n"},
        {{"ioc-add", "1.2.3.4"}, "Error: ITEM_ID is required for IocAdd\n"},
        {{"ioc-add", "1.2.3.4", "ip"}, "Error: ITEM_ID is required for IocAdd\n"},
        {{"ioc-import", "missing.txt"}, "Error: ITEM_ID is required for IocImport\n"},
        {{"ioc-import", "missing.txt", item},
         "Error: reading file missing.txt\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {{"ioc-import", ".", item}, "Error: reading file .\n\nCaused by:\n    '.' is not a regular file\n"},
        {{"ioc-import", "utf16.txt", item},
         "Error: reading file utf16.txt\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
        {{"ioc-add", "1.2.3.4", "ip", "999"}, "Error: no item with id 999\n"},
        {{"ioc-import", "one.txt", "999"}, "Error: no item with id 999\n"},
    };
    for (const Case& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(rows().empty());
}

}  // namespace
