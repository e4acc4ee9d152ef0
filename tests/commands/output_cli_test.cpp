// What the built program does with its output: a standard output that
// cannot be written, a reader that went away, text from outside that would
// drive the terminal, and the refusals that come before any work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "commands/cli_workdir.h"
#include "store/db.h"

extern char** environ;

using namespace orvik;
using namespace orvik::testing;

namespace {

// A title with what a hostile feed would send: a window-title change ending
// in BEL, a screen clear, a carriage return and a right-to-left override.
const std::string kHostile = "Esc \x1b]0;owned\x07 \x1b[2J\rback \u202eevil";
const std::string kShown = "Esc \\x1b]0;owned\\x07 \\x1b[2J\\x0dback \\u{202e}evil";
// As a line quotes it as a peer's text, which keeps to that line.
const std::string kQuoted = "Esc \\u{1B}]0;owned\\u{7} \\u{1B}[2J\\rback \\u{202E}evil";

bool holds_raw_controls(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    return s.find("\u202e") != std::string::npos;
}

enum class Stdout { DevFull, Closed, ClosedPipe };

struct Ended {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string err;
};

struct OutputCli : CliWorkdir {
    void SetUp() override {
        CliWorkdir::SetUp();
        write_file(dir / "sources.yaml", "meta: {}\n");  // no "[sources]" line on standard error
    }

    // Runs the program with its standard output on `where` and its standard
    // error in a file.
    Ended run_with_stdout(Stdout where, std::vector<std::string> args) {
        args.insert(args.begin(), {program.string(), "--db", db});
        const auto err_path = root / "stderr.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int pipe_fds[2] = {-1, -1};
        switch (where) {
            case Stdout::DevFull: posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0); break;
            case Stdout::Closed: posix_spawn_file_actions_addclose(&fa, 1); break;
            case Stdout::ClosedPipe:
                EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
                ::close(pipe_fds[0]);  // nobody will ever read
                posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
                break;
        }
        posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());

        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (auto eq = kv.find('='); eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        const RunOptions isolated = options();
        for (const std::string& k : isolated.unset_env) env.erase(k);
        for (const auto& [k, v] : isolated.env) env[k] = v;
        std::vector<std::string> env_strings;
        for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
        EXPECT_EQ(rc, 0) << std::strerror(rc);
        int status = 0;
        ::waitpid(pid, &status, 0);
        Ended e;
        if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
        e.err = read_file(err_path);
        return e;
    }

    void add_hostile_item() {
        auto conn = store::open_connection(db);
        conn.execute(
            "INSERT INTO items(id, source, source_url, item_url, title, published_at, first_seen_at, is_junk)"
            " VALUES (1, ?1, 'https://feed.example/', 'https://feed.example/1', ?2, datetime('now'),"
            " datetime('now'), 0)",
            {kHostile, kHostile});
        conn.exec(
            "INSERT INTO tags(id, name, kind) VALUES (1, 'watch', 'custom');"
            "INSERT INTO item_tags(item_id, tag_id) VALUES (1, 1);");
    }
};

TEST_F(OutputCli, FailedWritesOfStandardOutputFailTheRun) {
    add_hostile_item();
    struct Case {
        Stdout where;
        std::vector<std::string> args;
        std::string cause;
    };
    const Case cases[] = {
        {Stdout::DevFull, {"stats"}, "No space left on device (os error 28)"},
        {Stdout::DevFull, {"list"}, "No space left on device (os error 28)"},
        {Stdout::DevFull, {"find-by-tag", "--name", "watch"}, "No space left on device (os error 28)"},
        {Stdout::DevFull, {"--help"}, "No space left on device (os error 28)"},
        {Stdout::Closed, {"list"}, "Bad file descriptor (os error 9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Ended e = run_with_stdout(c.where, c.args);
        EXPECT_EQ(e.exit_code, 1);
        EXPECT_EQ(e.err, "Error: failed to write to standard output\n\nCaused by:\n    " + c.cause + "\n");
    }
}

// `orvik-ti list | head`: once the reader has gone the run ends quietly, by
// the signal a Unix tool ends with.
TEST_F(OutputCli, ReaderThatClosedThePipeEndsTheRunQuietly) {
    add_hostile_item();
    for (const char* command : {"list", "stats"}) {
        SCOPED_TRACE(command);
        const Ended e = run_with_stdout(Stdout::ClosedPipe, {command});
        EXPECT_EQ(e.exit_code, -1);
        EXPECT_EQ(e.signal, SIGPIPE);
        EXPECT_EQ(e.err, "");
    }
}

TEST_F(OutputCli, StoredTitlesAreShownEscaped) {
    add_hostile_item();
    auto list = run({"list"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_FALSE(holds_raw_controls(list.out)) << list.out;
    EXPECT_NE(list.out.find("┆ " + kShown + " ┆ " + kShown + " ┆"), std::string::npos) << list.out;
    // Every line of the table is as wide as its borders.
    std::size_t width = 0;
    for (auto line : text::split_lines(list.out)) {
        if (width == 0) width = text::display_width(line);
        EXPECT_EQ(text::display_width(line), width) << line;
    }

    auto found = run({"find-by-tag", "--name", "watch"});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    EXPECT_FALSE(holds_raw_controls(found.out)) << found.out;
    EXPECT_NE(found.out.find("\n - [" + kShown + "] " + kShown + "  ("), std::string::npos) << found.out;

    // The database keeps the exact text, and so do the export files.
    auto exported = run({"export", "--out", "items.csv"});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_NE(read_file(dir / "items.csv").find(kHostile), std::string::npos);
}

TEST_F(OutputCli, FeedTitlesAreShownEscapedByIngestSingleFeed) {
    // Before the server, which reads it until it stops.
    const std::string json_title = R"(Esc \u001b]0;owned\u0007 \u001b[2J\rback \u202eevil)";
    LoopbackServer site;
    site.server().Get("/feed.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version": "https://jsonfeed.org/version/1.1", "title": ")" + json_title +
                            R"(", "items": [{"id": "1", "url": ")" + site.url("/a") + R"(", "title": ")" +
                            json_title + R"(", "date_published": "2030-01-01T00:00:00Z"}]})",
                        "application/feed+json");
    });
    site.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
        std::string body = "<html><body><article>";
        for (int i = 0; i < 6; ++i)
            body +=
                "<p>Researchers described the campaign in detail, with its infrastructure and its lures.</p>";
        res.set_content(body + "</article></body></html>", "text/html");
    });
    site.start();

    auto r = run({"ingest-single-feed", site.url("/feed.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(holds_raw_controls(r.out + r.err)) << r.out << r.err;
    EXPECT_NE(r.out.find("[+] Ingested: " + kQuoted + "\n"), std::string::npos) << r.out;

    auto conn = store::open_connection(db);
    const std::string stored = store::query_one_row(conn, "SELECT source || '|' || title FROM items", {},
                                                    [](const store::Row& row) { return row.text(0); });
    EXPECT_EQ(stored, kHostile + "|" + kHostile);
}

// Refusals that come before any work is done.
TEST_F(OutputCli, BadDayCountsAreRefusedBeforeAnyWork) {
    LoopbackServer site;
    site.server().Get("/feed.xml", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<rss version=\"2.0\"><channel><title>t</title></channel></rss>",
                        "application/rss+xml");
    });
    site.start();
    write_file(dir / "list.yaml", "feeds:\n  - " + site.url("/feed.xml") + "\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"auto-export", "--feeds", "list.yaml", "--days", "-3"},
         "Error: --days must be 0 or more (got -3)\n"},
        // backfill-tags takes its days as the argument DAYS, not an option.
        {{"backfill-tags", "-5"}, "Error: DAYS must be 0 or more (got -5)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(site.count("/feed.xml"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "articles_-3d.csv"));
}

// The global options given without a value, through the built program.
TEST_F(OutputCli, GlobalOptionsWithoutTheirValue) {
    auto r = ProgramFolder::run({"--db", "--timeout", "5", "stats"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("error: a value is required for '--db <DB>' but none was supplied\n", 0), 0u)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "--timeout"));
    // "--db=" is the empty path, which is refused like any empty path.
    r = ProgramFolder::run({"--db=", "list", "stats"});
    EXPECT_EQ(r.exit_code, 2);
    r = ProgramFolder::run({"--db=", "stats"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("Error: database path is empty", 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "list"));
}

}  // namespace
