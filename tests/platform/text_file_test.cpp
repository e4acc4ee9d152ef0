// Whole-file reads within a bound: which kinds of file are read, and where
// the bound falls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_file.h"
#include "support/support.h"

namespace orvik::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// What read_text_file(path, 8) gave: the text, or the error's class and message.
std::string outcome(const fs::path& path) {
    try {
        return "text:" + read_text_file(path, 8);
    } catch (const UnfitFileError& e) {
        return "unfit:" + e.message();
    } catch (const Error& e) {
        return "error:" + e.message();
    }
}

TEST(TextFile, ReadsRegularFilesAndPipesWithinTheBound) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string want;  // "{p}" stands for the path
    };
    const std::vector<Case> cases = {
        {"at the bound", [](const fs::path& p) { write_file(p, "12345678"); }, "text:12345678"},
        {"one byte over", [](const fs::path& p) { write_file(p, "123456789"); },
         "unfit:'{p}' is larger than 8 bytes"},
        // Refused by its size, not read: a sparse file of 3 GiB.
        {"huge",
         [](const fs::path& p) {
             write_file(p, "");
             fs::resize_file(p, std::uintmax_t(3) << 30);
         },
         "unfit:'{p}' is larger than 8 bytes"},
        {"not UTF-8", [](const fs::path& p) { write_file(p, "\xff"); },
         "error:stream did not contain valid UTF-8"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "unfit:'{p}' is not a regular file"},
        {"device behind a link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "unfit:'{p}' is not a regular file"},
        {"missing", [](const fs::path&) {}, "error:No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / c.name;
        c.make(p);
        std::string want = c.want;
        if (const auto i = want.find("{p}"); i != std::string::npos) want.replace(i, 3, p.string());
        EXPECT_EQ(outcome(p), want);
    }
}

// A pipe, as a shell's process substitution names it (/dev/fd/N), is read
// to its end, and only up to the bound.
TEST(TextFile, APipeIsReadToItsEndWithinTheBound) {
    for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
             {"1.2.3.4\n", "text:1.2.3.4\n"}, {"123456789", "unfit:'{p}' is larger than 8 bytes"}}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fds[1]);
        const fs::path p = "/dev/fd/" + std::to_string(fds[0]);
        std::string expected = want;
        if (const auto i = expected.find("{p}"); i != std::string::npos) expected.replace(i, 3, p.string());
        EXPECT_EQ(outcome(p), expected);
        ::close(fds[0]);
    }
}

// A named FIFO is read once a writer opens it, however late within the
// wait and however long the writer then takes; with no writer in time it is
// refused, never read as empty.
TEST(TextFile, AFifoIsReadOnceAWriterOpensIt) {
    using std::chrono::milliseconds;
    TempDir dir;
    struct Case {
        const char* name;
        milliseconds wait;                       // for a writer to open it
        std::optional<milliseconds> open_after;  // the writer's open; none: no writer, 0: before the read
        milliseconds write_after;                // from its open to its write
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"writer opens late", milliseconds(5000), milliseconds(100), milliseconds(0), "1.2.3.4\n",
         "text:1.2.3.4\n"},
        // As `exec 3>fifo`: open before the read, writing after the wait.
        // The wait only has to outlast the start of the reader's thread.
        {"writer writes late", milliseconds(1000), milliseconds(0), milliseconds(1200), "5.6.7.8\n",
         "text:5.6.7.8\n"},
        {"writer writes too much", milliseconds(5000), milliseconds(50), milliseconds(0), "123456789",
         "unfit:'{p}' is larger than 8 bytes"},
        {"no writer", milliseconds(30), std::nullopt, milliseconds(0), "",
         "unfit:'{p}': no writer opened it within 30 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / c.name;
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        set_fifo_writer_wait_for_tests(c.wait);
        int opened = -1;
        if (c.open_after == milliseconds(0)) {
            // A reader for a moment lets the writer's open return at once.
            const int moment = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(moment, 0);
            opened = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
            ::close(moment);
            ASSERT_GE(opened, 0);
        }
        std::thread writer;
        if (c.open_after) {
            writer = std::thread([&c, p, opened] {
                std::this_thread::sleep_for(*c.open_after);
                const int fd =
                    opened >= 0 ? opened : ::open(p.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
                if (fd < 0) return;
                std::this_thread::sleep_for(c.write_after);
                [[maybe_unused]] const ssize_t n = ::write(fd, c.text.data(), c.text.size());
                ::close(fd);
            });
        }
        const std::string got = outcome(p);
        // A writer still waiting for a reader (the read failed) gets one to end with.
        const int release = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer.joinable()) writer.join();
        if (release >= 0) ::close(release);
        set_fifo_writer_wait_for_tests(std::nullopt);
        std::string want = c.want;
        if (const auto i = want.find("{p}"); i != std::string::npos) want.replace(i, 3, p.string());
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace orvik::platform
