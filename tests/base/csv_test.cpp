/*
 * Pins down the CSV encoder's field rules and the file writer. A text field is quoted when it
 * holds a comma, double quote, CR or LF, while semicolons, single quotes and non-ASCII text stay
 * bare. Text that starts with =, +, -, @, tab or CR first gets a leading apostrophe. Records join
 * fields with commas and end in LF. The writer replaces a file's content, or throws Error with the
 * system's message.
 */
#include "base/csv.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "support/support.h"

using namespace orvik;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;

namespace {

TEST(Csv, TextFieldQuotingAndFormulaGuard) {
    struct Case {
        std::string text, field;
    };
    // The guard looks only at the first byte, so "a=b" and " =x" are unchanged. It runs before
    // quoting: "\rX" becomes "'\rX", whose CR then brings quotes, and any inner double quote is
    // doubled.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"semi;colon 'single'", "semi;colon 'single'"},
        {"日本語", "日本語"},
        {"=SUM(A1:A2)", "'=SUM(A1:A2)"},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@cmd", "'@cmd"},
        {"\tTab", "'\tTab"},
        {"\rX", "\"'\rX\""},
        {"=HYPERLINK(\"u\",\"x\")", "\"'=HYPERLINK(\"\"u\"\",\"\"x\"\")\""},
        {"a=b", "a=b"},
        {" =x", " =x"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv::encode_text(c.text), c.field) << c.text;
}

TEST(Csv, RecordsNullsAndNumbers) {
    std::optional<std::string> none;
    // An empty optional and a default Cell both give an empty field. Numbers are written bare even
    // when negative; only the text "-5" gets the apostrophe guard.
    EXPECT_EQ(csv::encode_record({csv::Cell("a"), csv::Cell(none), csv::Cell(), csv::Cell::number(-5),
                                  csv::Cell::real(-0.5), csv::Cell(std::optional<std::string>("-5"))}),
              "a,,,-5,-0.5,'-5\n");
    EXPECT_EQ(csv::encode_record({}), "\n");
}

TEST(Csv, WriterReplacesFileAndReportsSystemErrors) {
    TempDir dir;
    auto path = (dir / "out.csv").string();
    // The old content is longer than the new, so the exact read after close shows the file was
    // truncated, not overwritten in place.
    write_file(path, "old,longer,content\nmore\nmore\n");
    {
        csv::Writer w(path);
        w.header({"type", "value"});
        w.record({csv::Cell("ip"), csv::Cell("1.2.3.4")});
        w.close();
    }
    EXPECT_EQ(read_file(path), "type,value\nip,1.2.3.4\n");
    {
        // Records written before an early end stay in the file.
        csv::Writer w(path);
        w.header({"only"});
    }
    // close() was never called, yet the header is in the file and every earlier line is gone.
    EXPECT_EQ(read_file(path), "only\n");

    std::filesystem::create_directory(dir / "sub");
    struct Case {
        std::string path, message;
    };
    // Each message is the OS text followed by "(os error N)": 2 for a missing parent folder, 21
    // for a path that is a directory.
    const Case cases[] = {
        {(dir / "nofolder" / "x.csv").string(), "No such file or directory (os error 2)"},
        {(dir / "sub").string(), "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        try {
            csv::Writer w(c.path);
            ADD_FAILURE() << c.path;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // A failed open must not create the missing parent folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "nofolder"));
}

TEST(Csv, FailingWriteIsReported) {
    // Every write to /dev/full fails with ENOSPC. Buffered text may fail only when it is flushed,
    // so close() stays inside the try.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    csv::Writer w("/dev/full");
    try {
        for (int i = 0; i < 10000; ++i) w.record({csv::Cell("some text that fills the buffer")});
        w.close();
        ADD_FAILURE() << "no error on a full device";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "No space left on device (os error 28)");
    }
}

}  // namespace
