/*
 * Tests line output three ways: through injected sinks, on the real standard output, and through
 * the escaping of outside text. While sinks are set, out_line and err_line hand each line, with
 * its LF, to the matching sink. out_text passes a multi-line text as one piece. Passing empty
 * functions to set_line_sinks ends the capture before the checks run.
 */
#include "base/line_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "support/support.h"

namespace orvik {
namespace {

TEST(LineWriter, SinksReceiveWholeLines) {
    std::mutex mu;
    std::vector<std::string> out, err;
    // The sinks take a lock because out_line is called from four threads at once.
    set_line_sinks(
        [&](std::string_view l) {
            std::lock_guard g(mu);
            out.emplace_back(l);
        },
        [&](std::string_view l) {
            std::lock_guard g(mu);
            err.emplace_back(l);
        });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                out_line("task " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    err_line("[!] warn");
    out_text("a\nb\n");
    set_line_sinks({}, {});
    // The count is 800 task lines plus the single out_text call, which arrives whole as "a\nb\n"
    // rather than as two lines.
    ASSERT_EQ(out.size(), 801u);
    for (std::size_t i = 0; i < 800; ++i) EXPECT_EQ(out[i].rfind("task ", 0), 0u);
    EXPECT_EQ(out.back(), "a\nb\n");
    EXPECT_EQ(err, std::vector<std::string>{"[!] warn\n"});
}

// The real streams: lines of concurrent writers never interleave.
TEST(LineWriter, ConcurrentLinesStayWhole) {
    testing::TempDir dir;
    const auto path = dir / "out.txt";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // dup2 points standard output at the file, and the saved descriptor restores it afterwards, so
    // only the writers' lines land in the file.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    std::vector<std::thread> threads;
    // Each line is a digit plus 300 x's, 301 bytes before its LF. Lines from two writers mixed
    // together would show up as a line of another length.
    const std::string payload(300, 'x');
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) out_line(std::to_string(t) + payload);
        });
    for (auto& th : threads) th.join();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    const std::string content = testing::read_file(path);
    std::size_t lines = 0, pos = 0;
    while (pos < content.size()) {
        const std::size_t nl = content.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        EXPECT_EQ(nl - pos, 301u);
        pos = nl + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 400u);
}

// What reaches the streams is terminal-safe; the program's own texts pass
// unchanged.
TEST(LineWriter, OutsideTextIsEscaped) {
    std::string out, err;
    set_line_sinks([&](std::string_view l) { out += l; }, [&](std::string_view l) { err += l; });
    out_line("[+] Ingested: Esc \x1b]0;owned\x07 \x1b[2J\r\u202e");
    out_text("two\nlines\n");
    err_line("[!] 東京 \t");
    set_line_sinks({}, {});
    EXPECT_EQ(out, "[+] Ingested: Esc \\x1b]0;owned\\x07 \\x1b[2J\\x0d\\u{202e}\ntwo\nlines\n");
    // The tab is escaped but the non-ASCII letters pass unchanged.
    EXPECT_EQ(err, "[!] 東京 \\x09\n");
}

}  // namespace
}  // namespace orvik
