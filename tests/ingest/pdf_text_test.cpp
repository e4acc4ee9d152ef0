#include "ingest/pdf_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/exe_path.h"
#include "support/pdf_fixture.h"
#include "support/support.h"

using orvik::testing::tiny_pdf;

namespace {

// Each test gets a temporary folder of its own, so parallel runs do not see
// each other's files.
class PdfText : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        // The reader module is built beside the program, not beside the tests.
        orvik::platform::set_executable_dir_for_tests(
            std::filesystem::path(orvik::testing::cli_binary()).parent_path());
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        orvik::platform::set_executable_dir_for_tests(std::nullopt);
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
    std::string text = orvik::ingest::pdf_to_text(tiny_pdf("Hello APT29 report"));
    EXPECT_NE(text.find("Hello APT29 report"), std::string::npos) << text;
    EXPECT_EQ(temp_pdf_count(), before);
}

TEST_F(PdfText, BytesThatAreNoPdfFailWithTheExtractContext) {
    size_t before = temp_pdf_count();
    try {
        orvik::ingest::pdf_to_text("<html>not a pdf</html>");
        FAIL() << "expected an error";
    } catch (const orvik::Error& e) {
        EXPECT_EQ(e.message(), "pdf_extract failed");
        EXPECT_FALSE(e.causes().empty());
    }
    EXPECT_EQ(temp_pdf_count(), before);
}

}  // namespace
