#include "store/replace_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace orvik;
using namespace orvik::testing;

namespace {

std::size_t entries(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// Files of this process may not grow past `bytes` while it lives: writes
// beyond fail with EFBIG as on a full disk.
struct FileSizeLimit {
    rlimit old{};
    void (*old_handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
};

}  // namespace

TEST(ReplaceFile, NewContentReplacesTheOldWholeAndNoTemporaryFileStays) {
    TempDir dir;
    const fs::path target = dir / "out.csv";
    write_file(target, "old content that is longer than the new\n");
    store::replace_file_contents(target, "new\n");
    EXPECT_EQ(read_file(target), "new\n");
    EXPECT_EQ(entries(dir.path()), 1u);

    const fs::path secret = dir / "secret.json";
    store::replace_file_contents(secret, "{}", 0600);
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileByteIdentical) {
    TempDir dir;
    const fs::path target = dir / "out.csv";
    const std::string old = "a,b\n1,2\n";
    write_file(target, old);

    // The writer fails half-way: what it wrote never reaches the target.
    EXPECT_THROW(store::replace_file_via_temp(target,
                                              [](const std::string& temp) {
                                                  write_file(temp, "partial");
                                                  throw Error("row unreadable");
                                              }),
                 Error);
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(entries(dir.path()), 1u);

    // The disk fills while the content is written.
    {
        FileSizeLimit limit(4096);
        try {
            store::replace_file_contents(target, std::string(64 * 1024, 'x'));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "File too large (os error 27)");
        }
    }
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplaceFile, MissingFolderAndDirectoryTargetsAreErrors) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    try {
        store::replace_file_contents(dir / "absent" / "f", "x");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
    }
    EXPECT_THROW(store::replace_file_contents(dir / "sub", "x"), Error);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}
