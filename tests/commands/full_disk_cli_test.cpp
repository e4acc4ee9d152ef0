// Exports on a full disk: the run fails naming the file and an existing
// output file keeps its old bytes. The disk is "full" through the file-size
// limit of the child process, so the test needs no mount; the program
// itself makes that limit a write error (EFBIG) instead of dying by SIGXFSZ.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_workdir.h"

namespace fs = std::filesystem;

namespace orvik::testing {
namespace {

// 200 items, each with a long author and two kilobytes of summary, five IOCs and a YARA rule:
// every export of them is far larger than the limit below.
constexpr const char* kLargeSeed = R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO items (id, source, source_url, item_url, title, author, published_at, first_seen_at, summary)
SELECT i, 'Src', 'https://s.example/', 'https://s.example/a/' || i, 'Title ' || i, hex(zeroblob(200)),
       strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'), strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'),
       hex(zeroblob(1000))
FROM n;
WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 5)
INSERT INTO iocs (item_id, type, value, first_seen_at)
SELECT id, 'sha256', printf('%064d', id * 10 + j), first_seen_at FROM items, k;
INSERT INTO artifacts (item_id, kind, name, content)
SELECT id, 'yara', 'r' || id, 'rule r' || id || ' { condition: true } // ' || hex(zeroblob(300)) FROM items;
INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, vt_score) SELECT value, type, 5, 10 FROM iocs;
)SQL";

struct FullDiskCli : CliWorkdir {
    // Runs the program with files limited to `kb` kilobytes (the database
    // is only read by these commands).
    RunResult run_limited(std::vector<std::string> args, int kb) {
        args.insert(args.begin(), {"--db", db});
        const std::string limit = "ulimit -f " + std::to_string(kb * 2) + "; exec \"$0\" \"$@\"";
        std::vector<std::string> shell = {"-c", limit, program.string()};
        shell.insert(shell.end(), args.begin(), args.end());
        return run_program("/bin/sh", shell, options());
    }
};

TEST_F(FullDiskCli, EveryExportKeepsTheOldFileWhenTheDiskIsFull) {
    {
        auto conn = store::open_connection(db);
        conn.exec(kLargeSeed);
    }
    fs::create_directories(dir / "out");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;  // written by the command, relative to the working folder
        int kb = 64;                     // below the size of each file, above the database's shared memory
    };
    const std::vector<Case> cases = {
        {{"export", "--out", "out/items.csv"}, {"out/items.csv"}},
        {{"export-iocs", "--out", "out/iocs.csv"}, {"out/iocs.csv"}},
        {{"export-stix", "--out", "out/bundle.json"}, {"out/bundle.json"}, 40},
        {{"export-iocs-csv", "--out", "out/ioc_table.csv"}, {"out/ioc_table.csv"}},
        {{"export-artifacts", "--kind", "yara", "--out", "out/rules.ndjson"}, {"out/rules.ndjson"}},
        {{"auto-export", "--feeds", "feeds.yaml", "--out-dir", "out", "--days", "7"},
         {"out/articles_7d.csv", "out/iocs_7d.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        for (const auto& f : c.files) write_file(dir / f, "previous export of " + f + "\n");
        RunResult r = run_limited(c.args, c.kb);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("Error: failed to write '" + c.files[0] + "': File too large (os error 27)\n"),
                  std::string::npos)
            << r.err;
        for (const auto& f : c.files) EXPECT_EQ(read_file(dir / f), "previous export of " + f + "\n");

        // Without the limit the same command replaces the files.
        RunResult ok = run(c.args);
        EXPECT_EQ(ok.exit_code, 0) << ok.err;
        for (const auto& f : c.files) EXPECT_GT(fs::file_size(dir / f), c.kb * 1024u);
    }
    // No temporary file is left behind.
    std::size_t names = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        EXPECT_EQ(e.path().filename().string().front() == '.', false) << e.path();
        ++names;
    }
    EXPECT_EQ(names, 7u);
}

}  // namespace
}  // namespace orvik::testing
