// Failures named by their subject, as the console program reports them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_workdir.h"

namespace fs = std::filesystem;

namespace orvik::testing {
namespace {

using FailureCli = CliWorkdir;

// A database that is not ours, or no database at all, ends the run naming
// its file, and the file is left byte for byte as it was.
TEST_F(FailureCli, DatabasesThatAreNotOursAreNamedAndLeftByteIdentical) {
    struct Case {
        std::string db;
        std::string setup;  // SQL, or the file's bytes when `raw`
        bool raw = false;
        std::string err;
    };
    const Case cases[] = {
        {"other.db",
         "CREATE TABLE accounts(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO accounts VALUES (1, 'a');",
         false, "Error: not an orvik-ti database: other.db\n"},
        {"notes.db",
         "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); CREATE TABLE tags(id INTEGER PRIMARY KEY, "
         "name TEXT NOT NULL UNIQUE, kind TEXT NOT NULL); INSERT INTO tags VALUES (1, 'todo', 'custom');",
         false, "Error: not an orvik-ti database: notes.db\n"},
        {"shop.db",
         "CREATE TABLE items(sku TEXT PRIMARY KEY, price REAL); CREATE TABLE iocs(x); "
         "INSERT INTO items VALUES ('a-1', 9.5);",
         false, "Error: not an orvik-ti database: shop.db\n"},
        {"notes.txt", std::string(2048, 'n'), true, "Error: file is not a database: notes.txt\n"},
        {"nodir/ti.db", "", true, "Error: unable to open database file: nodir/ti.db\n"},
    };
    const RunOptions options = ProgramFolder::options();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        const fs::path path = dir / c.db;
        if (!c.raw) {
            auto conn = store::open_connection(path.string());
            conn.exec(c.setup);
        } else if (!c.setup.empty()) {
            write_file(path, c.setup);
        }
        const bool existed = fs::exists(path);
        const std::string before = existed ? read_file(path) : "";
        RunResult r = run_program(program.string(), {"--db", c.db, "stats"}, options);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(fs::exists(path), existed);
        if (existed) {
            EXPECT_EQ(read_file(path), before);
        }
        EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    }
    EXPECT_FALSE(fs::exists(dir / "nodir"));
}

// Each failure names what it is about, the system's or the store's own
// text kept as the cause.
TEST_F(FailureCli, ErrorsNameTheirSubject) {
    write_file(dir / "empty.yaml", "");
    write_file(dir / "utf16.txt", std::string("\xFF\xFE"
                                              "1\0.\0"
                                              "2\0",
                                              8));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"ingest", "--feeds", "missing.yaml"},
         "failed to read feed list at 'missing.yaml' (searched: '" +
             (fs::canonical(dir) / "missing.yaml").string() +
             "')\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {{"ingest", "--feeds", "empty.yaml"},
         "failed to parse feed list at 'empty.yaml'\n\nCaused by:\n    EOF while parsing a value"},
        // A missing item is named, without the engine's text.
        {{"add-tag", "--item-url", "https://nowhere.example/", "--name", "x"},
         "no item with url 'https://nowhere.example/'\n"},
        {{"summarize-one", "42"}, "no item with id 42\n"},
        {{"ioc-add", "1.2.3.4", "ip", "42"}, "no item with id 42\n"},
        {{"ioc-import", "utf16.txt", "42"},
         "reading file utf16.txt\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunResult r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("Error: " + c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Caused by") == std::string::npos, c.err.find("Caused by") == std::string::npos)
            << r.err;
    }
}

// A query that fails in an export is the database's failure, named by it;
// no output file is written.
TEST_F(FailureCli, AnExportWhoseQueryFailsNamesTheDatabase) {
    {
        auto conn = store::open_connection((dir / "j.db").string());
        store::apply_schema(conn);
        conn.exec(
            "DROP TABLE iocs; CREATE TABLE iocs (id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, "
            "type TEXT NOT NULL, value TEXT NOT NULL);");
    }
    const RunResult r = ProgramFolder::run({"--db", "j.db", "export-iocs-csv", "--out", "j.csv"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with(
        "\nError: could not read the database 'j.db'\n\nCaused by:\n    no such column: i.first_seen_at\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "j.csv"));
}

// A key store that cannot be written (a read-only install, a file where its
// folder should be) or read (one that is not a regular file, left as it is)
// costs one warning line; the command runs on with the key of the environment.
TEST_F(FailureCli, AKeyStoreThatCannotBeWrittenOnlyWarns) {
    const fs::path config = root / "bin" / "config";
    write_file(dir / "sources.yaml", "meta: {}\n");
    int fifo_reader = -1;
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string cause;
        bool unread = false;  // the store is there and could not be read
    };
    const Case cases[] = {
        {"read-only folder",
         [&] {
             fs::create_directories(config);
             fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec);
         },
         "Permission denied (os error 13)"},
        {"file where the folder should be", [&] { write_file(config, "not a folder"); },
         "Not a directory (os error 20)"},
        // Written in place, a device would swallow the key and a FIFO would
        // block the start until something reads it (here the test does).
        {"link to a device",
         [&] {
             fs::create_directories(config);
             fs::create_symlink("/dev/null", config / "secrets.json");
         },
         "not a regular file", true},
        {"FIFO",
         [&] {
             fs::create_directories(config);
             ASSERT_EQ(::mkfifo((config / "secrets.json").c_str(), 0600), 0);
             fifo_reader = ::open((config / "secrets.json").c_str(), O_RDONLY | O_NONBLOCK);
         },
         "not a regular file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::permissions(config, fs::perms::owner_all, ec);
        fs::remove_all(config);
        c.make();
        RunOptions options = ProgramFolder::options();
        options.env["VT_API_KEY"] = "vt-key";
        std::string exe = program.string();
        std::vector<std::string> args = {"--db", db, "stats"};
        // Folder modes do not bind a privileged user: drop the capabilities that override them.
        if (::geteuid() == 0) {
            args.insert(args.begin(), {"--inh-caps=-dac_override,-dac_read_search",
                                       "--bounding-set=-dac_override,-dac_read_search", exe});
            exe = "/usr/bin/setpriv";
        }
        RunResult r = run_program(exe, args, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("[+] TI Stats"), std::string::npos) << r.out;
        const std::string store = (fs::canonical(root.path()) / "bin" / "config" / "secrets.json").string();
        if (c.unread) {
            EXPECT_EQ(r.err, "[!] key store '" + store + "' could not be read (" + c.cause +
                                 "); it was left unchanged and the key from the environment is used\n");
        } else {
            EXPECT_EQ(r.err.rfind("[!] could not store VT_API_KEY in the key store '" + store + "': ", 0), 0u)
                << r.err;
            EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
            EXPECT_TRUE(r.err.ends_with("; the key from the environment is used\n")) << r.err;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::is_regular_file(config / "secrets.json"));
        if (fifo_reader >= 0) {
            char byte;
            EXPECT_LT(::read(fifo_reader, &byte, 1), 1);  // nothing was written to it
            ::close(fifo_reader);
            fifo_reader = -1;
        }
    }
    std::error_code ec;
    fs::permissions(config, fs::perms::owner_all, ec);
}

}  // namespace
}  // namespace orvik::testing
