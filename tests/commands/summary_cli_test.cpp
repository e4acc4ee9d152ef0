// The summary commands through the built program on a seeded database.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "commands/cli_workdir.h"
#include "store/db.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::testing;

namespace {

struct SummaryCli : CliWorkdir {
    void SetUp() override {
        CliWorkdir::SetUp();
        seed_from(fixtures_dir() / "summarizer" / "seed.sql");
    }
    std::optional<std::string> summary(std::int64_t id) {
        auto conn = store::open_connection(db);
        std::optional<std::string> out;
        conn.query("SELECT summary FROM items WHERE id = ?1", {id},
                   [&](const store::Row& r) { out = r.optional_text(0); });
        return out;
    }
};

TEST_F(SummaryCli, BatchStoresWhatItCounts) {
    auto r = run({"summarize-batch"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[summaries] updated 2 items\n");
    EXPECT_EQ(summary(1),
              "Beta team found the second loader. Gamma team found the third loader. Alpha team "
              "found the first loader.");
    EXPECT_EQ(summary(2), std::nullopt);  // too short to store in a batch
    EXPECT_EQ(summary(3), "Broken \uFFFD byte in this only sentence, long enough to keep.");
    EXPECT_EQ(summary(4), "A summary written earlier that is long enough.");
    EXPECT_EQ(summary(5), std::nullopt);

    r = run({"summarize-batch"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[summaries] updated 0 items\n");
}

TEST_F(SummaryCli, OneStoresTheProfileSummary) {
    auto r = run({"summarize-one", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[summaries] item 2 summarized.\n");
    // A short Unit 42 text is its own summary, unchanged.
    EXPECT_EQ(summary(2), "Short Unit 42 note.\n\n  Second line.  ");
}

TEST_F(SummaryCli, OneOfAnUnknownIdFailsWithAnErrorLine) {
    auto r = run({"summarize-one", "999"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("\nError: no item with id 999\n")) << r.err;
    EXPECT_EQ(summary(1), std::nullopt);
}

}  // namespace
