// Every file the program reads, given a device or a pipe that never ends:
// the device is refused by name, the pipe read only up to the file's bound,
// and memory stays near that bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/cli_workdir.h"

using namespace orvik;
using namespace orvik::testing;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// A FIFO at `path` whose writer never stops by itself: a thread keeps it
// full until stop(), or until `cap` bytes are in (then it closes it, so a
// reader that does not stop sees the end instead of hanging the test). The
// test holds it open for reading too, so a writer is there before the
// program opens it, and a program that refuses it leaves nothing blocked.
class EndlessFifo {
public:
    EndlessFifo(const fs::path& path, std::size_t cap) : cap_(cap) {
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
        fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("open " + path.string());
        thread_ = std::thread([this] { feed(); });
    }
    ~EndlessFifo() { stop(); }
    // The bytes written in all.
    std::size_t stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return written_;
    }

private:
    void feed() {
        std::string chunk;
        while (chunk.size() < 65536) chunk += "1.2.3.4\n";
        while (!stop_ && written_ < cap_) {
            const ssize_t n = ::write(fd_, chunk.data(), std::min(chunk.size(), cap_ - written_));
            if (n > 0) {
                written_ += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 20);
            } else if (!(n < 0 && errno == EINTR)) {
                break;
            }
        }
        ::close(fd_);
    }

    std::size_t cap_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::size_t written_ = 0;  // read after the join
    std::thread thread_;
};

struct InputBounds : CliWorkdir {
    void SetUp() override {
        CliWorkdir::SetUp();
        auto conn = store::open_connection(db);
        conn.execute("INSERT INTO items(id, source, source_url, item_url) VALUES (1, 's', 'f', 'u')");
    }

    // Where the file under test goes: `{file}` in the arguments, or a fixed
    // name in the working folder, or the settings variable.
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "{file}" stands for the file's path
        const char* fixed_name;         // the file is work/<name> instead (nullptr: none)
        bool settings_variable;         // the file is named by ORVIK_TI_SETTINGS
        std::size_t bound;
        int status;               // of a run given a file over the bound or a device
        const char* line;         // the text before the refusal: "" when the error ends the run
        bool reads_pipes = true;  // false: a FIFO is refused as a device is
    };

    static std::vector<Case> cases() {
        return {
            {"ioc-import", {"ioc-import", "{file}", "1"}, nullptr, false, 64 * kMiB, 1, ""},
            {"add-artifact --file",
             {"add-artifact", "--item-url", "u", "--kind", "yara", "--file", "{file}"},
             nullptr,
             false,
             64 * kMiB,
             1,
             ""},
            {"--feeds", {"--feeds", "{file}", "stats"}, nullptr, false, 16 * kMiB, 1, ""},
            {"ingest --feeds", {"ingest", "--feeds", "{file}"}, nullptr, false, 16 * kMiB, 1, ""},
            {"attack map", {"stats"}, "attack_map.yaml", false, 16 * kMiB, 1, ""},
            {"ingest-twitter --twitter",
             {"ingest-twitter", "--twitter", "{file}"},
             nullptr,
             false,
             16 * kMiB,
             1,
             ""},
            // Optional files: named and passed over, the run goes on.
            {"--sources",
             {"--sources", "{file}", "stats"},
             nullptr,
             false,
             16 * kMiB,
             0,
             "[sources] skipped: "},
            {"settings file", {"stats"}, nullptr, true, 16 * kMiB, 0, "[!] settings file {file} not read: "},
            {".env", {"stats"}, ".env", false, 1 * kMiB, 0, "[!] .env skipped: ", false},
        };
    }

    RunResult run_with(const Case& c, const std::string& file) {
        std::vector<std::string> args = {"--db", db};
        for (const std::string& a : c.args) args.push_back(a == "{file}" ? file : a);
        RunOptions options = ProgramFolder::options();
        if (c.settings_variable) options.env["ORVIK_TI_SETTINGS"] = file;
        return ProgramFolder::run(args, options);
    }

    // The path the program is given and names, for a file made at `made`.
    std::string named_path(const Case& c, const fs::path& made) {
        if (c.fixed_name && std::string(c.fixed_name) == ".env") return made.string();
        return c.fixed_name ? std::string(c.fixed_name) : made.string();
    }

    static std::string expected(const Case& c, const std::string& shown, const std::string& why) {
        std::string line = c.line;
        if (const auto at = line.find("{file}"); at != std::string::npos) line.replace(at, 6, shown);
        return line + "'" + shown + "' " + why;
    }

    // Puts `make`'s file in place of work/<fixed name> for the case, and the
    // file that was there back afterwards.
    template <typename Make>
    void with_fixed_file(const Case& c, const fs::path& where, Make&& make) {
        std::optional<std::string> kept;
        if (c.fixed_name && fs::is_regular_file(where)) kept = read_file(where);
        if (c.fixed_name) fs::remove(where);
        make();
        fs::remove(where);
        if (kept) write_file(where, *kept);
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(InputBounds, ADeviceIsRefusedByNameBeforeItIsRead) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        if (!c.fixed_name) {
            const RunResult r = run_with(c, "/dev/zero");
            EXPECT_EQ(r.exit_code, c.status) << r.err;
            EXPECT_TRUE(contains(r.err, expected(c, "/dev/zero", "is not a regular file"))) << r.err;
            continue;
        }
        const fs::path where = dir / c.fixed_name;
        with_fixed_file(c, where, [&] {
            fs::create_symlink("/dev/zero", where);
            const RunResult r = run_with(c, "");
            EXPECT_EQ(r.exit_code, c.status) << r.err;
            EXPECT_TRUE(contains(r.err, expected(c, named_path(c, where), "is not a regular file"))) << r.err;
        });
    }
}

TEST_F(InputBounds, AnEndlessPipeIsReadUpToTheBoundWithMemoryNearIt) {
    const RunResult plain = run({"stats"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const fs::path fifo = c.fixed_name ? dir / c.fixed_name : dir / "stream";
        const std::string shown = named_path(c, fifo);
        RunResult r;
        std::size_t written = 0;
        with_fixed_file(c, fifo, [&] {
            EndlessFifo stream(fifo, 2 * c.bound);
            r = run_with(c, fifo.string());
            written = stream.stop();
        });

        EXPECT_EQ(r.exit_code, c.status) << r.err;
        if (!c.reads_pipes) {
            EXPECT_TRUE(contains(r.err, expected(c, shown, "is not a regular file"))) << r.err;
            continue;
        }
        EXPECT_TRUE(
            contains(r.err, expected(c, shown, "is larger than " + std::to_string(c.bound / kMiB) + " MiB")))
            << r.err;
        // Read up to the bound and a pipe's buffer or two, not to the cap.
        EXPECT_GT(written, c.bound);
        EXPECT_LT(written, c.bound + kMiB);
        // The text read is held while it grows: well under three times the bound
        // (a sanitizer build keeps freed blocks a while), not all of the stream.
        EXPECT_LT(r.peak_rss_kb, plain.peak_rss_kb + static_cast<long>(3 * c.bound / 1024))
            << "peak " << r.peak_rss_kb << " KiB, a plain run " << plain.peak_rss_kb << " KiB";
    }
}

// A process substitution, a pipe the shell names /dev/fd/N, is read as before.
TEST_F(InputBounds, AProcessSubstitutionIsReadWhole) {
    const RunResult r =
        run_program("/bin/bash",
                    {"-c", "exec \"$0\" --db \"$1\" ioc-import <(printf 'evil[.]example\\n1.2.3.4\\n') 1",
                     program.string(), db},
                    ProgramFolder::options());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Inserted 2 IOC(s) from /dev/fd/")) << r.err;
}

}  // namespace
