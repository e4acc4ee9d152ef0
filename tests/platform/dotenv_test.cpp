// The .env loader: its format, its upward search, and which files it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "base/line_writer.h"
#include "platform/dotenv.h"
#include "support/support.h"

namespace orvik::platform {
namespace {

using testing::TempDir;
using testing::write_file;

// This environment lookup never finds a name, so substitution can only resolve names defined
// earlier in the same text.
std::optional<std::string> no_env(const std::string&) { return std::nullopt; }

TEST(Dotenv, ParsesTheUsualForms) {
    struct Case {
        std::string text;
        std::vector<DotenvEntry> entries;
    };
    // Some rows worth noting: a # after a space starts a comment, so HASH ends up empty while a #
    // inside a URL is kept. Single quotes keep $ and backslashes as written. Double quotes handle
    // escapes and may span lines. ${A} used before A is defined gives an empty value, and a bare
    // trailing $ stays as it is. CRLF line endings parse like LF.
    const std::vector<Case> cases = {
        {"A=1\nB = two \n", {{"A", "1"}, {"B", "two"}}},
        {"# comment\n\n  export KEY=value # trailing\n", {{"KEY", "value"}}},
        {"URL=http://x/#frag\n", {{"URL", "http://x/#frag"}}},
        {"EMPTY=\nHASH=#not-a-value\n", {{"EMPTY", ""}, {"HASH", ""}}},
        {"S='lit $A \\n'\n", {{"S", "lit $A \\n"}}},
        {"D=\"a\\nb \\\"q\\\" \\$x\"\n", {{"D", "a\nb \"q\" $x"}}},
        {"M=\"line1\nline2\"\nN=3\n", {{"M", "line1\nline2"}, {"N", "3"}}},
        {"A=one\nB=${A}-$A-$UNSET-$\n", {{"A", "one"}, {"B", "one-one--$"}}},
        {"C=\"${A}\"\r\nA=x\r\n", {{"C", ""}, {"A", "x"}}},
        {"dotted.name_1=v", {{"dotted.name_1", "v"}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        DotenvParse p = parse_dotenv(tc.text, no_env);
        // gtest evaluates the streamed message only when the check fails, so error->message() is
        // reached only when an error is present.
        EXPECT_FALSE(p.error.has_value()) << p.error->message();
        EXPECT_EQ(p.entries, tc.entries);
    }
    // Substitution sees the environment first.
    DotenvParse p = parse_dotenv("X=$HOME_LIKE\n", [](const std::string& n) -> std::optional<std::string> {
        if (n == "HOME_LIKE") return "/home/me";
        return std::nullopt;
    });
    EXPECT_EQ(p.entries, (std::vector<DotenvEntry>{{"X", "/home/me"}}));
}

TEST(Dotenv, StopsAtTheFirstMalformedLineKeepingWhatCameBefore) {
    for (const char* text :
         {"A=1\nnot a line\nB=2\n", "A=1\n=x\nB=2\n", "A=1\nQ=\"open\nB=2\n", "A=1\nQ='x' trailing\nB=2\n"}) {
        SCOPED_TRACE(text);
        DotenvParse p = parse_dotenv(text, no_env);
        ASSERT_TRUE(p.error.has_value());
        EXPECT_NE(p.error->message().find("line 2"), std::string::npos) << p.error->message();
        EXPECT_EQ(p.entries, (std::vector<DotenvEntry>{{"A", "1"}}));
    }
}

class DotenvLoad : public ::testing::Test {
protected:
    // The second sink gathers the loader's messages into err_. The three test variables are unset
    // before and after each test, because load_dotenv changes the real process environment.
    void SetUp() override {
        set_line_sinks({}, [this](std::string_view line) { err_ += std::string(line); });
        for (const char* n : kNames) ::unsetenv(n);
    }
    void TearDown() override {
        set_line_sinks({}, {});
        for (const char* n : kNames) ::unsetenv(n);
    }
    static std::string env(const char* name) {
        const char* v = std::getenv(name);
        // Returning "<unset>" lets a check tell a missing variable apart from one set to an empty
        // string.
        return v ? v : "<unset>";
    }
    static constexpr const char* kNames[] = {"ORVIK_DOTENV_T1", "ORVIK_DOTENV_T2", "ORVIK_DOTENV_T3"};
    std::string err_;
};

TEST_F(DotenvLoad, FindsTheNearestFileUpwardAndNeverOverrides) {
    TempDir root;
    std::filesystem::create_directories(root / "a" / "b");
    write_file(root / ".env", "ORVIK_DOTENV_T1=root\n");
    write_file(root / "a" / ".env", "ORVIK_DOTENV_T1=a\nORVIK_DOTENV_T2=a\nORVIK_DOTENV_T2=again\n");
    ::chmod((root / ".env").c_str(), 0600);
    ::chmod((root / "a" / ".env").c_str(), 0644);
    ::setenv("ORVIK_DOTENV_T1", "real", 1);

    // The search starts in a/b, which has no .env, and stops at a/.env. Mode 0644 is accepted
    // there, since only the owner can write it.
    auto loaded = load_dotenv(root / "a" / "b");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, root / "a" / ".env");
    // T1 was already set in the process, and the file's value does not replace it.
    EXPECT_EQ(env("ORVIK_DOTENV_T1"), "real");  // the environment wins
    // T2 is defined twice in the file, and the later value again is ignored.
    EXPECT_EQ(env("ORVIK_DOTENV_T2"), "a");     // the first definition wins
    EXPECT_EQ(err_, "");
}

TEST_F(DotenvLoad, SkipsFilesWritableByOthers) {
    TempDir root;
    std::filesystem::create_directories(root / "shared" / "me");
    write_file(root / "shared" / ".env", "ORVIK_DOTENV_T1=planted\n");
    ::chmod((root / "shared" / ".env").c_str(), 0666);
    write_file(root / ".env", "ORVIK_DOTENV_T3=mine\n");
    ::chmod((root / ".env").c_str(), 0600);

    // The 0666 file in shared is skipped with a warning, and the search goes on upward to
    // root/.env. This differs from the files in the next test, which end the search.
    auto loaded = load_dotenv(root / "shared" / "me");
    EXPECT_EQ(loaded, std::optional<std::filesystem::path>(root / ".env"));
    EXPECT_EQ(env("ORVIK_DOTENV_T1"), "<unset>");
    EXPECT_EQ(env("ORVIK_DOTENV_T3"), "mine");
    EXPECT_EQ(err_,
              "[!] ignoring " + (root / "shared" / ".env").string() + ": writable by group or others\n");
}

// A .env that is no regular file or is over the bound is named and, like an
// unreadable one, ends the search: the good file above it is not loaded.
TEST_F(DotenvLoad, FoldersDevicesAndHugeFilesAreReportedAndEndTheSearch) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& env_path)> make;
        std::string why;  // after the quoted path
    };
    const std::vector<Case> cases = {
        {"folder", [](const auto& p) { std::filesystem::create_directories(p); }, "is not a regular file"},
        {"device", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "is not a regular file"},
        {"over 1 MiB",
         [](const auto& p) {
             // The size is the 20-byte line plus 1,048,576 '#' characters, which is just over 1
             // MiB.
             write_file(p, "ORVIK_DOTENV_T1=big\n" + std::string(1 << 20, '#'));
             ::chmod(p.c_str(), 0600);
         },
         "is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        write_file(root / ".env", "ORVIK_DOTENV_T3=above\n");
        ::chmod((root / ".env").c_str(), 0600);
        std::filesystem::create_directories(root / "w");
        c.make(root / "w" / ".env");
        err_.clear();

        // The search ends here: no path is returned, and root's T3 stays unset.
        EXPECT_EQ(load_dotenv(root / "w"), std::nullopt);
        EXPECT_EQ(env("ORVIK_DOTENV_T1"), "<unset>");
        EXPECT_EQ(env("ORVIK_DOTENV_T3"), "<unset>");
        EXPECT_EQ(err_, "[!] .env skipped: '" + (root / "w" / ".env").string() + "' " + c.why + "\n");
    }
}

TEST_F(DotenvLoad, MalformedFileKeepsEarlierVariables) {
    TempDir root;
    write_file(root / ".env", "ORVIK_DOTENV_T1=kept\n!!!\nORVIK_DOTENV_T2=lost\n");
    ::chmod((root / ".env").c_str(), 0600);
    // The returned path is ignored, because only the environment is checked.
    load_dotenv(root.path());
    EXPECT_EQ(env("ORVIK_DOTENV_T1"), "kept");
    EXPECT_EQ(env("ORVIK_DOTENV_T2"), "<unset>");
}

}  // namespace
}  // namespace orvik::platform
