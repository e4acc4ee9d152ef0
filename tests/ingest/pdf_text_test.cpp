#include "ingest/pdf_text.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/line_writer.h"
#include "ingest/single.h"
#include "pdf_reader/pdf_reader.h"
#include "platform/exe_path.h"
#include "platform/process.h"
#include "store/db.h"
#include "support/pdf_fixture.h"
#include "support/poll_fault.h"
#include "support/sanitizer.h"
#include "support/support.h"

using namespace std::chrono_literals;
using orvik::ingest::PdfBounds;
using orvik::testing::inflating_pdf;
using orvik::testing::tiny_pdf;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Each test gets a temporary folder of its own, so parallel runs do not see
// each other's files.
class PdfText : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        // The reader is built beside the program, not beside the tests.
        orvik::platform::set_executable_dir_for_tests(bin_dir());
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        orvik::platform::set_executable_dir_for_tests(std::nullopt);
    }
    static std::filesystem::path bin_dir() {
        return std::filesystem::path(orvik::testing::cli_binary()).parent_path();
    }
    orvik::testing::TempDir tmp_;
};

size_t temp_pdf_count() {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (e.path().filename().string().rfind("orvik_cti_", 0) == 0) ++n;
    return n;
}

TEST_F(PdfText, ExtractsTextAndRemovesTheTemporaryFile) {
    size_t before = temp_pdf_count();
    const auto pdf = orvik::ingest::pdf_to_text(tiny_pdf("Hello APT29 report"));
    EXPECT_NE(pdf.text.find("Hello APT29 report"), std::string::npos) << pdf.text;
    EXPECT_EQ(pdf.stopped_at, std::nullopt);
    EXPECT_EQ(temp_pdf_count(), before);
}

// The state letter of a process ('Z' for a zombie), or 0 when it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? 0 : line[end + 2];
}

// A process whose parent is `parent` and whose name is `name`, or 0.
pid_t child_named(pid_t parent, const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        pid_t ppid = 0;
        if (std::sscanf(line.c_str() + close + 2, "%*c %d", &ppid) != 1) continue;
        if (ppid == parent && line.compare(open + 1, close - open - 1, name) == 0)
            return static_cast<pid_t>(std::stol(e.path().filename().string()));
    }
    return 0;
}

TEST_F(PdfText, BytesThatAreNoPdfFailWithTheExtractContext) {
    size_t before = temp_pdf_count();
    try {
        orvik::ingest::pdf_to_text("<html>not a pdf</html>");
        FAIL() << "expected an error";
    } catch (const orvik::Error& e) {
        EXPECT_EQ(e.message(), "pdf_extract failed");
        EXPECT_EQ(e.causes(), std::vector<std::string>{"the document could not be read as a PDF"});
    }
    EXPECT_EQ(temp_pdf_count(), before);
}

// A reader that can no longer be watched is killed and reaped, and the
// failure reaches the command as an extraction error naming its cause.
TEST_F(PdfText, AFailedPollEndsTheReaderWithTheExtractContext) {
    const size_t before = temp_pdf_count();
    {
        const orvik::testing::PollFault fault(ENOMEM);
        try {
            orvik::ingest::pdf_to_text(tiny_pdf("Hello APT29 report"));
            ADD_FAILURE() << "expected an error";
        } catch (const orvik::Error& e) {
            EXPECT_EQ(e.message(), "pdf_extract failed");
            ASSERT_EQ(e.causes().size(), 1u);
            EXPECT_TRUE(e.causes()[0].ends_with(std::string(ORVIK_PDF_READER_NAME) +
                                                " was killed: poll: Cannot allocate memory"))
                << e.causes()[0];
        }
        EXPECT_GT(fault.failed, 0);
    }
    // Neither running nor left a zombie.
    EXPECT_EQ(child_named(::getpid(), ORVIK_PDF_READER_NAME), 0);
    EXPECT_EQ(temp_pdf_count(), before);
}

// The temporary folder is named with the file that could not be made in it.
TEST_F(PdfText, AFolderThatCannotHoldTheTemporaryFileIsNamed) {
    orvik::testing::write_file(tmp_ / "a-file", "");
    struct Case {
        std::filesystem::path folder;
        std::string cause;
    };
    for (const Case& c :
         {Case{tmp_ / "missing", "No such file or directory"}, Case{tmp_ / "a-file", "Not a directory"}}) {
        SCOPED_TRACE(c.folder);
        setenv("TMPDIR", c.folder.c_str(), 1);
        try {
            orvik::ingest::pdf_to_text(tiny_pdf("Hello"));
            ADD_FAILURE() << "expected an error";
        } catch (const orvik::Error& e) {
            EXPECT_EQ(e.message(), "write temp pdf");
            ASSERT_EQ(e.causes().size(), 1u);
            const std::string& cause = e.causes()[0];
            EXPECT_EQ(cause.rfind("'" + (c.folder / "orvik_cti_").string(), 0), 0u) << cause;
            EXPECT_TRUE(cause.ends_with(".pdf': " + c.cause)) << cause;
        }
    }
}

// However the program is stopped while the reader works, no copy of the
// PDF is left and the reader does not go on: a signal the program handles
// kills and reaps it before the program ends, and a program killed outright
// takes it along (left to be reaped by whoever inherits it). The program is
// one of its own, started with every signal at its default action, so that
// none is left out for having been ignored by whoever started the test.
TEST_F(PdfText, AStoppedProgramLeavesNoTemporaryFileAndNoReader) {
    if (ORVIK_UNDER_TSAN) GTEST_SKIP() << orvik::testing::kSignalsUnderTsan;
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL};
    // Seconds of work for the reader, far from its bounds.
    const std::filesystem::path pdf = tmp_ / "document.pdf";
    orvik::testing::write_file(pdf, inflating_pdf("Before the flood", "", "q Q ", 64 * kMiB));
    using Clock = std::chrono::steady_clock;
    for (int sig : signals) {
        SCOPED_TRACE(sigabbrev_np(sig));
        const pid_t program = orvik::testing::spawn_with_default_signals(
            orvik::testing::signal_target_binary(), {"pdf", pdf.string(), bin_dir().string()});
        ASSERT_GT(program, 0);
        pid_t reader = 0;
        for (const auto give_up = Clock::now() + 60s; !reader && Clock::now() < give_up;) {
            reader = child_named(program, ORVIK_PDF_READER_NAME);
            if (!reader) std::this_thread::sleep_for(10ms);
        }
        EXPECT_NE(reader, 0) << "the reader did not start";
        ::kill(program, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(temp_pdf_count(), 0u);
        if (!reader) continue;
        if (sig != SIGKILL) {
            EXPECT_EQ(process_state(reader), 0) << "the reader was not reaped";
        } else {
            for (const auto give_up = Clock::now() + 60s;
                 process_state(reader) != 0 && process_state(reader) != 'Z' && Clock::now() < give_up;)
                std::this_thread::sleep_for(10ms);
            const char state = process_state(reader);
            EXPECT_TRUE(state == 0 || state == 'Z') << "the reader still runs: " << state;
        }
        if (process_state(reader) != 0 && process_state(reader) != 'Z') ::kill(reader, SIGKILL);
    }
}

// A reader whose parent is not the program that started it (that program
// has ended before the reader could ask to go with it) reads nothing.
TEST_F(PdfText, AReaderWhoseStarterIsGoneEndsAtOnce) {
    const std::filesystem::path file = tmp_ / "doc.pdf";
    orvik::testing::write_file(file, tiny_pdf("Hello"));
    const std::string reader = (bin_dir() / ORVIK_PDF_READER_NAME).string();
    const auto run = [&](const std::string& parent) {
        return orvik::platform::run_child({reader, {file.string(), parent}, "", {}});
    };
    const auto orphan = run("1");
    EXPECT_EQ(orphan.exit_code, ORVIK_PDF_FAILED);
    EXPECT_EQ(orphan.out, "");
    const auto started = run(std::to_string(::getpid()));
    EXPECT_TRUE(started.success()) << started.err;
    EXPECT_NE(started.out.find("Hello"), std::string::npos);
}

// A page whose content stream inflates far beyond its few KiB is stopped at
// a bound; what the pages before it gave is kept, and no temporary file is
// left. (Without the bounds each of these pages runs for seconds, or takes
// memory without end.)
TEST_F(PdfText, AnInflatingPageStopsAtABound) {
    struct Case {
        const char* name;
        std::string head, op;  // of the second page's stream
        std::size_t inflated;
        PdfBounds bounds;
        std::string stopped_at;
    };
    const std::string line(400, 'A');
    const std::string first = orvik::ingest::pdf_to_text(tiny_pdf("Before the flood")).text;
    const Case cases[] = {
        // Some 50 KB of text on the page.
        {"text",
         "/F1 0.5 Tf 0.6 TL 1 140 Td ",
         "(" + line + ") ' ",
         1 * kMiB,
         {60s, 32 * 1024, 1024 * kMiB},
         "32 KiB of text"},
        // One character after another: poppler keeps each until the page ends.
        {"memory", "/F1 1 Tf ", "(A) ' ", 16 * kMiB, {60s, 20 * kMiB, 64 * kMiB}, "64 MiB of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = inflating_pdf("Before the flood", c.head, c.op, c.inflated);
        EXPECT_LT(pdf.size(), 300u * 1024);
        const auto got = orvik::ingest::pdf_to_text(pdf, c.bounds);
        EXPECT_EQ(got.stopped_at, c.stopped_at);
        if (c.stopped_at.ends_with("of text")) {
            EXPECT_EQ(got.text.rfind(first, 0), 0u) << got.text.substr(0, 100);
            EXPECT_EQ(got.text.size(), c.bounds.text_bytes);
        } else {
            EXPECT_EQ(got.text, first);
        }
        EXPECT_EQ(temp_pdf_count(), 0u);
    }
}

// At a bound `ingest-pdf-url` stores the text read so far, says which
// bound stopped it, and succeeds; a document it could not read whole is
// never said to have no text, even when nothing was read before the bound.
TEST_F(PdfText, TheCommandStoresTheTextReadBeforeABound) {
    struct Case {
        const char* name;
        std::string first, head, op;  // as for the bounds above
        std::size_t inflated;
        PdfBounds bounds;
        std::string stopped_at;
    };
    const Case cases[] = {
        {"text",
         "Before the flood",
         "/F1 0.5 Tf 0.6 TL 1 140 Td ",
         "(" + std::string(400, 'A') + ") ' ",
         kMiB,
         {60s, 32 * 1024, 1024 * kMiB},
         "32 KiB of text"},
        // A first page without text, then one that runs out of memory.
        {"nothing before the bound",
         "",
         "/F1 1 Tf ",
         "(A) ' ",
         16 * kMiB,
         {60s, 20 * kMiB, 64 * kMiB},
         "64 MiB of memory"},
    };
    std::vector<std::string> pdfs;
    for (const Case& c : cases) pdfs.push_back(inflating_pdf(c.first, c.head, c.op, c.inflated));
    orvik::testing::LoopbackServer srv;
    srv.server().Get(R"(/(\d+)\.pdf)", [&](const httplib::Request& req, httplib::Response& r) {
        r.set_content(pdfs.at(std::stoul(req.matches[1].str())), "application/pdf");
    });
    srv.start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string first = orvik::ingest::pdf_to_text(tiny_pdf(c.first)).text;
        const std::string url = srv.url("/" + std::to_string(i) + ".pdf");
        const std::string db = (tmp_ / ("ti" + std::to_string(i) + ".db")).string();
        std::string out, err;
        orvik::set_line_sinks([&](std::string_view l) { out += l; }, [&](std::string_view l) { err += l; });
        orvik::ingest::ingest_pdf_url(url, std::nullopt, db, c.bounds);
        orvik::set_line_sinks({}, {});
        EXPECT_EQ(err, "[!] PDF text extraction stopped at its bound of " + c.stopped_at +
                           (c.first.empty() ? "; no text was read before the bound\n"
                                            : "; the text read so far is stored\n"));
        EXPECT_EQ(out, "[ingest:pdf] item_id=1 extracted_artifacts=0 url=" + url + "\n");
        orvik::store::Connection conn = orvik::store::open_connection(db);
        std::string content;
        conn.query("SELECT content FROM items", {},
                   [&](const orvik::store::Row& row) { content = row.text(0); });
        if (c.stopped_at.ends_with("of text")) {
            EXPECT_EQ(content.size(), c.bounds.text_bytes);
            EXPECT_EQ(content.rfind(first, 0), 0u) << content.substr(0, 100);
        } else {
            EXPECT_EQ(content, first);
        }
        EXPECT_EQ(temp_pdf_count(), 0u);
    }
}

// A stream of operators that show nothing costs seconds of CPU. The reader
// is killed at the time bound (a real wait of 1 s): it has used no more CPU
// than the bound, however busy the machine, where one left to finish uses
// seconds more.
TEST_F(PdfText, AnInflatingPageStopsAtTheTimeBound) {
    const std::string pdf = inflating_pdf("Before the flood", "", "q Q ", 64 * kMiB);
    const PdfBounds bounds{1s, 20 * kMiB, 1024 * kMiB};
    const auto before = orvik::testing::reaped_children_cpu_time();
    const auto got = orvik::ingest::pdf_to_text(pdf, bounds);
    EXPECT_LT(orvik::testing::reaped_children_cpu_time() - before, bounds.time * 3 / 2);
    EXPECT_EQ(got.stopped_at, "1 s");
    EXPECT_EQ(got.text, orvik::ingest::pdf_to_text(tiny_pdf("Before the flood")).text);
    EXPECT_EQ(temp_pdf_count(), 0u);
}

}  // namespace
