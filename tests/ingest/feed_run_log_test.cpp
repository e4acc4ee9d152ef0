// The feed run keeps the database's write-ahead log bounded while it runs:
// 600 items of 30 KB pages through the built program, the log's peak
// measured on disk, and the same run on a small file system that holds the
// database and a few steps of log, but not the log of a run that only
// checkpointed at its end.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "support/support.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr int kFeeds = 20;
constexpr int kEntries = 30;  // per feed: 600 items
constexpr std::size_t kPageBytes = 30000;

constexpr const char* kWords[] = {"campaign", "operators", "loader",      "payload",  "infrastructure",
                                  "phishing", "lure",      "victims",     "observed", "dropper",
                                  "beacon",   "sample",    "persistence", "network",  "credential"};

// An article page of about 30 KB, different for every feed and entry, with
// a hash and an address among its words.
std::string page(int feed, int entry) {
    unsigned seed = static_cast<unsigned>(feed * 1000 + entry + 1);
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    std::string h = "<html><head><title>Story " + std::to_string(feed) + "-" + std::to_string(entry) +
                    "</title></head><body><article>";
    char hash[65];
    for (int i = 0; i < 64; ++i) hash[i] = "0123456789abcdef"[next() % 16];
    hash[64] = '\0';
    h += "<p>The sample " + std::string(hash) + " called 10." + std::to_string(feed) + "." +
         std::to_string(entry) + ".7 home.</p>";
    while (h.size() < kPageBytes) {
        h += "<p>";
        for (int w = 0; w < 30; ++w) h += std::string(kWords[next() % std::size(kWords)]) + " ";
        h += "end.</p>";
    }
    return h + "</article></body></html>";
}

class FeedRunLog : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work);
        program = testing::place_cli_binary(dir.path());
        srv.server().Get(R"(/feed/(\d+)\.xml)", [this](const httplib::Request& req, httplib::Response& res) {
            const int f = std::stoi(req.matches[1]);
            std::string x = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " +
                            std::to_string(f) + "</title>";
            for (int e = 0; e < kEntries; ++e) {
                const std::string path = "/a/" + std::to_string(f) + "/" + std::to_string(e);
                x += "<item><title>Story " + std::to_string(f) + "-" + std::to_string(e) + "</title><link>" +
                     srv.url(path) + "</link></item>";
            }
            res.set_content(x + "</channel></rss>", "application/rss+xml");
        });
        srv.server().Get(R"(/a/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // Spelt so, the type is one the test server sends uncompressed:
            // compressing 18 MB of pages would cost more than the run.
            res.set_content(page(std::stoi(req.matches[1]), std::stoi(req.matches[2])), "Text/html");
        });
        srv.start();
        write_file(work / "attack_map.yaml",
                   "- technique_id: T1566\n  technique_name: Phishing\n  phrases:\n    - spearphishing\n");
        std::string list = "feeds:\n";
        for (int f = 0; f < kFeeds; ++f)
            list += "  - \"" + srv.url("/feed/" + std::to_string(f) + ".xml") + "\"\n";
        write_file(work / "list.yaml", list);
        write_file(work / "feeds.yaml", list);
    }
    testing::RunOptions options() const {
        testing::RunOptions o = testing::isolated_run_options(dir.path(), work);
        o.timeout = std::chrono::seconds(240);
        return o;
    }
    static std::int64_t items_in(const std::string& db) {
        store::Connection c = store::open_connection(db);
        return store::query_one_row(c, "SELECT count(*) FROM items", {},
                                    [](const store::Row& r) { return r.integer(0); });
    }

    testing::TempDir dir;
    fs::path work = dir / "work";
    fs::path program;
    testing::LoopbackServer srv;
};

// The log grows by what is written between two checkpoints, then starts
// over: its peak stays near one step, far below the database it fills.
TEST_F(FeedRunLog, ThePeakLogStaysNearOneCheckpointStep) {
    const std::string db = (work / "ti.db").string();
    std::atomic<bool> done{false};
    testing::RunResult r;
    std::thread run([&] {
        r = testing::run_program(program.string(), {"--db", db, "ingest", "--feeds", "list.yaml"}, options());
        done = true;
    });
    // The -wal file only grows until the last connection removes it, so its
    // size seen now and then is its peak.
    std::uintmax_t peak = 0;
    while (!done) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(db + "-wal", ec);
        if (!ec) peak = std::max(peak, size);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.join();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(items_in(db), kFeeds * kEntries);
    const auto step = static_cast<std::uintmax_t>(store::kCheckpointStepBytes);
    EXPECT_GT(peak, 0u);
    EXPECT_LE(peak, 3 * step) << "peak log " << peak << " bytes";
    EXPECT_LT(peak, fs::file_size(db)) << "peak log " << peak << " bytes";
}

// A file system of 40 MB holds the 600 items' database (about 18 MB) and a
// few steps of log; a log left to grow until the end of the run (about
// 56 MB) does not fit. The file system is a tmpfs mounted in a mount
// namespace of its own (unshare); where that is not allowed the test skips.
TEST_F(FeedRunLog, SixHundredItemsFitASmallDisk) {
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    const std::string script =
        "unshare --user --map-root-user --mount sh -c '"
        "mount -t tmpfs -o size=40m orvik-test \"$1\" || exit 1; echo mounted >&2; "
        "\"$2\" --db \"$1/ti.db\" ingest --feeds list.yaml; rc=$?; "
        "cp \"$1/ti.db\" \"$3/copied.db\" && ls -a \"$1\" >&2; exit $rc' sh \"$@\"";
    const testing::RunResult r = testing::run_program(
        "/bin/sh", {"-c", script, "sh", disk.string(), program.string(), dir.path().string()}, options());
    if (r.err.find("mounted\n") == std::string::npos)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("could not be stored"), std::string::npos) << r.err;
    EXPECT_EQ(items_in((dir / "copied.db").string()), kFeeds * kEntries);
    // The run's last connection took its log and shared memory with it.
    EXPECT_EQ(r.err.find("ti.db-wal"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvik
