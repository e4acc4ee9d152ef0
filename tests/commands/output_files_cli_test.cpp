// Where the exports of the built program put their bytes: the folders they
// make, the file they name when they fail, and output paths that are links,
// FIFOs, standard output or files kept from writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands/cli_workdir.h"
#include "item_fixture.h"

namespace fs = std::filesystem;

namespace orvik::testing {
namespace {

struct OutputFilesCli : CliWorkdir {
    void SetUp() override {
        CliWorkdir::SetUp();
        seed_from(items_fixture("seed.sql"));
        write_file(dir / "sources.yaml", "meta: {}\n");
    }
    std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }
};

// Every export makes the missing folders of its path; one whose path cannot
// be made names its file.
TEST_F(OutputFilesCli, EveryExportMakesItsFoldersAndNamesItsFileWhenItFails) {
    write_file(dir / "afile", "a file where a folder would be made");
    struct Case {
        std::vector<std::string> args;   // the output path goes last
        std::vector<std::string> files;  // written, under the output path
    };
    const std::vector<Case> cases = {
        {{"export", "--out"}, {""}},
        {{"export-iocs", "--out"}, {""}},
        {{"export-artifacts", "--kind", "yara", "--out"}, {""}},
        {{"export-stix", "--out"}, {""}},
        {{"export-iocs-csv", "--out"}, {""}},
        {{"auto-export", "--feeds", "feeds.yaml", "--out-dir"}, {"/articles_14d.csv", "/iocs_14d.csv"}},
    };
    for (const Case& c : cases) {
        const std::string& command = c.args[0];
        SCOPED_TRACE(command);
        std::vector<std::string> args = c.args;
        args.push_back("new/" + command + "/out");
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (const std::string& f : c.files) EXPECT_TRUE(fs::is_regular_file(dir / (args.back() + f))) << f;

        args.back() = "afile/" + command;
        r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        const std::string err =
            "Error: failed to write '" + args.back() + c.files[0] + "': Not a directory (os error 20)\n";
        EXPECT_TRUE(r.err.ends_with(err)) << r.err;
    }
    EXPECT_EQ(read_file(dir / "afile"), "a file where a folder would be made");
}

TEST_F(OutputFilesCli, OutputPathsKeepWhatTheyAre) {
    ASSERT_EQ(run({"export", "--out", "plain.csv"}).exit_code, 0);
    const std::string csv = read_file(dir / "plain.csv");
    ASSERT_GT(csv.size(), 100u);
    ASSERT_LT(csv.size(), 60000u);  // fits a pipe's buffer: the FIFO needs no reader thread

    // A link to the program's own standard output.
    fs::create_symlink("/proc/self/fd/1", dir / "to-stdout");
    RunResult r = run({"export", "--out", "to-stdout"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, csv + "[+] Exported to to-stdout\n");
    EXPECT_TRUE(fs::is_symlink(dir / "to-stdout"));

    // A FIFO, opened for reading first so that the program's open does not wait.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    r = run({"export", "--out", "fifo"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(got, csv);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

    // A link to a regular file elsewhere: the file is replaced, the link stays.
    fs::create_directories(dir / "real");
    write_file(dir / "real" / "items.csv", "old");
    fs::create_symlink("real/items.csv", dir / "linked.csv");
    r = run({"export", "--out", "linked.csv"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "linked.csv"));
    EXPECT_EQ(read_file(dir / "real" / "items.csv"), csv);

    // A file kept from others stays so.
    write_file(dir / "private.csv", "old");
    ::chmod((dir / "private.csv").c_str(), 0600);
    r = run({"export", "--out", "private.csv"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "private.csv"), csv);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "private.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A read-only file is refused, also when the tests run as root.
    write_file(dir / "readonly.csv", "old");
    ::chmod((dir / "readonly.csv").c_str(), 0444);
    r = run({"export", "--out", "readonly.csv"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("Error: failed to write 'readonly.csv': Permission denied (os error 13)\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "readonly.csv"), "old");

    // No temporary file stays anywhere.
    for (const fs::path& folder : {dir, dir / "real"})
        for (const std::string& name : names_in(folder)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// No export writes onto the database it reads, nor onto its companions,
// however the path names them: each is refused before anything is written.
TEST_F(OutputFilesCli, NoExportWritesOntoTheDatabase) {
    const auto items = [&] {
        auto conn = store::open_connection(db);
        return store::query_one_row(conn, "SELECT COUNT(*) FROM items", {},
                                    [](const store::Row& r) { return r.integer(0); });
    };
    const std::int64_t before = items();
    ASSERT_GT(before, 0);
    const auto expect_refused = [&](const std::vector<std::string>& args, const std::string& shown) {
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.ends_with("Error: " + shown + "\n")) << r.err;
        EXPECT_EQ(read_file(db).substr(0, 16), std::string("SQLite format 3\0", 16));
        EXPECT_EQ(items(), before);
    };
    const std::vector<std::vector<std::string>> commands = {
        {"export", "--out"},
        {"export-iocs", "--out"},
        {"export-artifacts", "--kind", "yara", "--out"},
        {"export-stix", "--out"},
        {"export-iocs-csv", "--out"},
    };
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args[0]);
        args.push_back("./ti.db");
        expect_refused(args, "--out names the database itself: ./ti.db");
    }

    fs::create_directories(dir / "sub");
    fs::create_hard_link(db, dir / "hard.db");
    fs::create_symlink("../ti.db", dir / "sub" / "link.db");
    fs::create_symlink("ti.db-journal", dir / "dangling");
    for (const std::string& spelling :
         std::vector<std::string>{"ti.db", db, "sub/../ti.db", "sub/link.db", "hard.db", "ti.db-wal",
                                  "./ti.db-shm", "ti.db-journal", "dangling"}) {
        SCOPED_TRACE(spelling);
        expect_refused({"export", "--out", spelling}, "--out names the database itself: " + spelling);
    }
    EXPECT_FALSE(fs::exists(dir / "ti.db-journal"));

    // A relative --db, and auto-export's files, before any feed is read.
    RunResult r = ProgramFolder::run({"--db", "other.db", "export-iocs-csv", "--out", "other.db"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("Error: --out names the database itself: other.db\n")) << r.err;
    EXPECT_EQ(read_file(dir / "other.db").substr(0, 15), "SQLite format 3");
    fs::create_directories(dir / "out");
    r = ProgramFolder::run({"--db", "out/iocs_3d.csv", "auto-export", "--days", "3", "--out-dir", "out"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: --out-dir names the database itself: out/iocs_3d.csv\n");
    EXPECT_EQ(read_file(dir / "out" / "iocs_3d.csv").substr(0, 15), "SQLite format 3");
    EXPECT_FALSE(fs::exists(dir / "out" / "articles_3d.csv"));

    // A file beside it with a name of its own is written as usual.
    EXPECT_EQ(run({"export", "--out", "ti.db.csv"}).exit_code, 0);
}

}  // namespace
}  // namespace orvik::testing
