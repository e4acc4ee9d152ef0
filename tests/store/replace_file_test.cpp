#include "store/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "base/error.h"
#include "base/line_writer.h"
#include "support/sanitizer.h"
#include "support/support.h"
#include "support/sync_counter.h"

namespace fs = std::filesystem;
using namespace orvik;
using namespace orvik::testing;

namespace {

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return "<no error>";
}

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

// Files of this process may not grow past `bytes` while it lives. The
// writer itself makes the limit an error (EFBIG) instead of SIGXFSZ.
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

}  // namespace

TEST(ReplaceFile, NewContentReplacesTheOldWholeAndNoTemporaryFileStays) {
    TempDir dir;
    const fs::path target = dir / "out.csv";
    write_file(target, "old content that is longer than the new\n");
    store::replace_file_contents(target, "new\n");
    EXPECT_EQ(read_file(target), "new\n");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.csv"});

    const fs::path secret = dir / "secret.json";
    store::replace_file_contents(secret, "{}", 0600);
    EXPECT_EQ(stat_of(secret).st_mode & 0777, 0600u);

    // Missing folders of the path are made.
    store::replace_file_contents(dir / "a" / "b" / "c.txt", "deep");
    EXPECT_EQ(read_file(dir / "a" / "b" / "c.txt"), "deep");
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileByteIdenticalAndNamesIt) {
    TempDir dir;
    const fs::path target = dir / "out.csv";
    const std::string old = "a,b\n1,2\n";
    write_file(target, old);

    // The writer fails half-way: what it wrote never reaches the target.
    EXPECT_EQ(message_of([&] {
                  store::replace_file_via_temp(target, [](const std::string& temp) {
                      write_file(temp, "partial");
                      throw Error("row unreadable");
                  });
              }),
              "failed to write '" + target.string() + "': row unreadable");
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.csv"});

    // The file-size limit is reached while the content is written.
    {
        FileSizeLimit limit(4096);
        EXPECT_EQ(message_of([&] { store::replace_file_contents(target, std::string(64 * 1024, 'x')); }),
                  "failed to write '" + target.string() + "': File too large (os error 27)");
    }
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.csv"});
}

TEST(ReplaceFile, TargetsThatCannotBeWrittenAreNamedInTheError) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    write_file(dir / "plain", "x");
    struct Case {
        fs::path target;
        std::string cause;
    };
    const Case cases[] = {
        {dir / "sub", "Is a directory (os error 21)"},
        {dir / "plain" / "f", "Not a directory (os error 20)"},
        {dir / "plain" / "deeper" / "f", "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of([&] { store::replace_file_contents(c.target, "x"); }),
                  "failed to write '" + c.target.string() + "': " + c.cause);
    }
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(read_file(dir / "plain"), "x");
}

// A replaced file keeps what it was: its mode, its owner where that may be
// given, and a link to it stays a link.
TEST(ReplaceFile, ReplacedFilesKeepModeOwnerAndLinks) {
    TempDir dir;
    for (mode_t mode : {0600, 0640, 0755}) {
        const fs::path f = dir / ("mode" + std::to_string(mode));
        write_file(f, "old");
        ::chmod(f.c_str(), mode);
        store::replace_file_contents(f, "new");
        EXPECT_EQ(read_file(f), "new");
        EXPECT_EQ(stat_of(f).st_mode & 07777, mode);
    }

    // A link, and a relative link to that link, into another folder.
    fs::create_directories(dir / "real");
    write_file(dir / "real" / "target.csv", "old");
    ::chmod((dir / "real" / "target.csv").c_str(), 0600);
    fs::create_symlink(dir / "real" / "target.csv", dir / "link.csv");
    fs::create_symlink("link.csv", dir / "link2.csv");
    for (const char* name : {"link.csv", "link2.csv"}) {
        store::replace_file_contents(dir / name, std::string("through ") + name);
        EXPECT_TRUE(fs::is_symlink(dir / name));
        EXPECT_EQ(read_file(dir / "real" / "target.csv"), std::string("through ") + name);
        EXPECT_EQ(stat_of(dir / "real" / "target.csv").st_mode & 0777, 0600u);
    }
    EXPECT_EQ(names_in(dir / "real"), std::set<std::string>{"target.csv"});

    // A link to nothing yet: the file is made where it leads.
    fs::create_symlink("real/later.csv", dir / "dangling.csv");
    store::replace_file_contents(dir / "dangling.csv", "made");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.csv"));
    EXPECT_EQ(read_file(dir / "real" / "later.csv"), "made");

    if (::geteuid() == 0) {
        const fs::path theirs = dir / "theirs.csv";
        write_file(theirs, "old");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        store::replace_file_contents(theirs, "new");
        EXPECT_EQ(stat_of(theirs).st_uid, 65534u);
        EXPECT_EQ(stat_of(theirs).st_gid, 65534u);
    }
}

// What is not a regular file is written in place, as a plain open would:
// a FIFO, a link to one, a link to a pipe through /proc. A caller that
// refuses such targets gets an error naming the target, and nothing is
// written to them.
TEST(ReplaceFile, TargetsThatAreNotRegularFilesAreWrittenInPlaceOrRefused) {
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("fifo", dir / "to-fifo");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_fds[1]), dir / "to-pipe");

    // Open for reading first, so that the writer's open does not wait.
    const int fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo_reader, 0);
    auto drain = [](int fd) {
        std::string got;
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        return got;
    };
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    struct Case {
        const char* name;
        int reader;
    };
    for (const Case& c :
         {Case{"fifo", fifo_reader}, Case{"to-fifo", fifo_reader}, Case{"to-pipe", pipe_fds[0]}}) {
        SCOPED_TRACE(c.name);
        store::replace_file_contents(dir / c.name, std::string("to ") + c.name);
        EXPECT_EQ(drain(c.reader), std::string("to ") + c.name);
        const fs::path target = dir / c.name;
        EXPECT_EQ(message_of([&] {
                      store::replace_file_contents(target, "refused", 0600, store::NonRegularTarget::kRefuse);
                  }),
                  "failed to write '" + target.string() + "': not a regular file");
        EXPECT_EQ(drain(c.reader), "");
    }
    // A device, where a write in place would be lost without a word.
    fs::create_symlink("/dev/null", dir / "to-device");
    EXPECT_EQ(message_of([&] {
                  store::replace_file_contents(dir / "to-device", "refused", 0600,
                                               store::NonRegularTarget::kRefuse);
              }),
              "failed to write '" + (dir / "to-device").string() + "': not a regular file");
    EXPECT_EQ(fs::read_symlink(dir / "to-device"), "/dev/null");
    fs::remove(dir / "to-device");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(dir / "to-fifo"));
    EXPECT_TRUE(fs::is_symlink(dir / "to-pipe"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"fifo", "to-fifo", "to-pipe"}));
    ::close(fifo_reader);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

// A file the user may not write is refused as a plain open refuses it. The
// superuser may write any file, but one that nobody may write (0444) is
// refused for it too.
TEST(ReplaceFile, AFileTheUserMayNotWriteIsRefused) {
    TempDir dir;
    const fs::path ro = dir / "ro.csv";
    write_file(ro, "keep");
    ::chmod(ro.c_str(), 0444);
    EXPECT_EQ(message_of([&] { store::replace_file_contents(ro, "new"); }),
              "failed to write '" + ro.string() + "': Permission denied (os error 13)");
    fs::create_symlink("ro.csv", dir / "to-ro.csv");
    EXPECT_EQ(message_of([&] { store::replace_file_contents(dir / "to-ro.csv", "new"); }),
              "failed to write '" + (dir / "to-ro.csv").string() + "': Permission denied (os error 13)");
    EXPECT_EQ(read_file(ro), "keep");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"ro.csv", "to-ro.csv"}));
}

namespace {

// A child that writes `target` and stops inside the write with the
// temporary file in place, then runs `then` (in the child); its pid, once
// the temporary file is there.
pid_t child_inside_a_write(const fs::path& target, const std::function<void()>& then) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // No core files of the test program for the signals that dump one.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        try {
            store::replace_file_via_temp(target, [&](const std::string& temp) {
                write_file(temp, "partial");
                (void)!::write(ready[1], "r", 1);
                then();
            });
        } catch (...) {}
        ::_exit(3);
    }
    ::close(ready[1]);
    char c = 0;
    const bool started = child > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return started ? child : -1;
}

}  // namespace

// Any signal that ends the program during a write: the temporary file goes,
// the old file stays, and the program ends by the signal. The writer is a
// program of its own, started with every signal at its default action, so
// that none is left out for having been ignored by whoever started the test.
TEST(ReplaceFile, ASignalDuringAWriteRemovesTheTemporaryFile) {
    if (ORVIK_UNDER_TSAN) GTEST_SKIP() << orvik::testing::kSignalsUnderTsan;
    const int signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT};
    for (int sig : signals) {
        SCOPED_TRACE(sigabbrev_np(sig));
        TempDir dir;
        const fs::path target = dir / "out.csv";
        write_file(target, "old");
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t writer = orvik::testing::spawn_with_default_signals(
            orvik::testing::signal_target_binary(), {"write", target.string()}, ready[1]);
        ::close(ready[1]);
        char c = 0;
        const bool inside = writer > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        ASSERT_TRUE(inside) << "the writer did not reach its write";
        EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the temporary file is there
        ::kill(writer, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.csv"});
        EXPECT_EQ(read_file(target), "old");
    }
}

// The reader of standard output goes away during a write: the program ends
// quietly by SIGPIPE, and the temporary file goes with it.
TEST(ReplaceFile, EndingQuietlyForAClosedOutputRemovesTheTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "out.csv";
    write_file(target, "old");
    const pid_t child = child_inside_a_write(target, [] {
        // As the program runs: SIGPIPE ignored, standard output a pipe without a reader.
        std::signal(SIGPIPE, SIG_IGN);
        int out[2];
        if (::pipe(out) != 0) return;
        ::close(out[0]);
        ::dup2(out[1], STDOUT_FILENO);
        out_line("a line nobody reads");
    });
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.csv"});
    EXPECT_EQ(read_file(target), "old");
}

namespace {

// The hidden temporary files (".{name}.{random}.tmp") under `dir`, at any depth.
std::set<std::string> temp_files_under(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) out.insert(e.path().string());
    }
    return out;
}

}  // namespace

// A set of files in two folders, one of them new, is written with one sync
// of the file system and one of each folder, whatever the number of files:
// nothing replaces a target before the commit, and a replaced file keeps
// its mode.
TEST(FileSet, ItsFilesReplaceTheirTargetsAtTheCommitWithOneSync) {
    for (int n : {2, 300}) {
        SCOPED_TRACE(n);
        TempDir dir;
        const fs::path old = dir / "a" / "old.txt";
        fs::create_directories(dir / "a");
        write_file(old, "old");
        ::chmod(old.c_str(), 0640);
        orvik::testing::SyncCounter syncs;
        {
            store::FileSet set;
            for (int i = 0; i < n; ++i)
                set.add(dir / (i % 2 ? "a" : "b/c") / ("f" + std::to_string(i)),
                        "content " + std::to_string(i));
            set.add(old, "first");
            set.add(old, "replaced");  // the same file again: the last content wins
            EXPECT_EQ(read_file(old), "old") << "no target is touched before the commit";
            EXPECT_FALSE(fs::exists(dir / "a" / "f1"));
            EXPECT_EQ(temp_files_under(dir.path()).size(), static_cast<std::size_t>(n) + 1);
            EXPECT_EQ(syncs.files + syncs.file_systems, 0);
            set.commit();
        }
        EXPECT_EQ(syncs.file_systems, 1) << "one sync of the file system for all the files";
        EXPECT_EQ(syncs.files, 2) << "and one of each folder";
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(read_file(dir / (i % 2 ? "a" : "b/c") / ("f" + std::to_string(i))),
                      "content " + std::to_string(i));
        EXPECT_EQ(read_file(old), "replaced");
        EXPECT_EQ(stat_of(old).st_mode & 07777, 0640u);
        EXPECT_TRUE(temp_files_under(dir.path()).empty());
    }
}

// A set that fails on the way (the file-size limit on its second file)
// leaves every target as it was and no temporary file; a rename that fails
// at the commit names its file, and the files renamed before it are whole.
TEST(FileSet, AFailureLeavesNoTemporaryFileAndNamesItsFile) {
    TempDir dir;
    const fs::path kept = dir / "kept.txt";
    write_file(kept, "old");
    {
        store::FileSet set;
        set.add(dir / "first.txt", "small");
        set.add(kept, "new");
        FileSizeLimit limit(4096);
        EXPECT_EQ(message_of([&] { set.add(dir / "big.txt", std::string(64 * 1024, 'x')); }),
                  "failed to write '" + (dir / "big.txt").string() + "': File too large (os error 27)");
    }  // given up without a commit
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"kept.txt"});
    EXPECT_EQ(read_file(kept), "old");

    store::FileSet set;
    for (const char* name : {"x.txt", "y.txt", "z.txt"}) set.add(dir / name, std::string("to ") + name);
    // y becomes a folder between its write and the commit.
    fs::create_directories(dir / "y.txt");
    write_file(dir / "y.txt" / "inside", "");
    EXPECT_EQ(message_of([&] { set.commit(); }),
              "failed to write '" + (dir / "y.txt").string() + "': Is a directory (os error 21)");
    EXPECT_EQ(read_file(dir / "x.txt"), "to x.txt");
    EXPECT_FALSE(fs::exists(dir / "z.txt"));
    EXPECT_TRUE(temp_files_under(dir.path()).empty()) << "z's temporary file is gone too";
}

// A signal that ends the program while a set of more files than the
// registry has slots for is written: every temporary file goes.
TEST(FileSet, ASignalDuringASetRemovesAllItsTemporaryFiles) {
    store::guard_file_writes();
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    if (now.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGTERM is ignored by the test's starter";
    TempDir dir;
    write_file(dir / "a" / "f0", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        try {
            store::FileSet set;
            for (int i = 0; i < 100; ++i)
                set.add(dir / (i % 2 ? "b" : "a") / ("f" + std::to_string(i)), "new");
            (void)!::write(ready[1], "r", 1);
            for (;;) ::pause();
        } catch (...) {}
        ::_exit(3);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(temp_files_under(dir.path()).size(), 100u);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(temp_files_under(dir.path()).empty());
    EXPECT_EQ(names_in(dir / "a"), std::set<std::string>{"f0"});
    EXPECT_EQ(read_file(dir / "a" / "f0"), "old");
}
