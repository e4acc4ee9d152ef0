/*
 * Pins down the text layout of format_error_report and how Error::context grows a cause chain. A
 * single cause is indented four blanks. Several causes are numbered from 0, with the index
 * right-aligned. context makes the old message the first cause, ahead of the old causes.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

using V = std::vector<std::string>;

TEST(ErrorReport, LayoutByNumberOfCauses) {
    struct Case {
        Error error;
        std::string expected;
    };
    // With several causes, a continuation line is indented seven blanks, the width of "    0: ".
    const std::vector<Case> cases = {
        {Error("boom"), "Error: boom\n"},
        {Error("outer", {"inner"}), "Error: outer\n\nCaused by:\n    inner\n"},
        {Error("a", {"b", "c", "d"}), "Error: a\n\nCaused by:\n    0: b\n    1: c\n    2: d\n"},
        // A message spanning lines continues after four (one cause) or seven blanks.
        {Error("top\nline", V{"x\ny"}), "Error: top\nline\n\nCaused by:\n    x\n    y\n"},
        {Error("t", {"p\nq", "r"}), "Error: t\n\nCaused by:\n    0: p\n       q\n    1: r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_error_report(c.error), c.expected);
}

TEST(ErrorReport, ElevenCausesAlignTheIndex) {
    std::vector<std::string> causes;
    // Eleven causes give indices 0 to 10, so one-digit indices get an extra leading blank and "
    // 0:" lines up with "   10:".
    for (int i = 0; i < 11; ++i) causes.push_back("c" + std::to_string(i));
    const std::string r = format_error_report(Error("m", causes));
    EXPECT_NE(r.find("\n    0: c0\n"), std::string::npos);
    EXPECT_NE(r.find("\n   10: c10\n"), std::string::npos);
}

TEST(Error, ContextPushesTheChainOneStep) {
    const Error inner("disk full", V{"errno 28"});
    const Error outer = inner.context("saving item");
    EXPECT_EQ(outer.message(), "saving item");
    EXPECT_EQ(outer.causes(), (std::vector<std::string>{"disk full", "errno 28"}));
    const Error twice = outer.context("run");
    EXPECT_EQ(twice.causes().front(), "saving item");
    EXPECT_EQ(twice.causes().size(), 3u);
    // what() gives only the newest message, not the chain.
    EXPECT_STREQ(twice.what(), "run");
}

TEST(Error, NoRowsIsAnErrorWithItsText) {
    try {
        throw NoRowsError();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Query returned no rows");
        // NoRowsError derives from Error, so a catch of Error sees it and the cast recovers the
        // exact type.
        EXPECT_NE(dynamic_cast<const NoRowsError*>(&e), nullptr);
    }
}

}  // namespace
}  // namespace orvik
