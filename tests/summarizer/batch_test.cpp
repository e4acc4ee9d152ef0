/*
 * Tests of the summary commands against a fresh database file in a temporary folder. Each test
 * opens a connection, applies the schema and sends output and error lines into two vectors, so
 * that printed lines can be compared exactly. Items are inserted with plain SQL, and their stored
 * summaries are read back by id after summarize_batch_command, summarize_batch or
 * summarize_one_item has run. summarize_one_item is given the file path rather than the fixture's
 * connection, so it works on its own connection, and the fixture's connection reads back what it
 * stored.
 */
#include "summarizer/batch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/line_writer.h"
#include "store/db.h"
#include "support/support.h"

namespace orvik::summarizer {
namespace {

using orvik::testing::TempDir;

// Three blank-line-separated paragraphs; kLongSummary is the exact text the tests expect the
// summarizer to store for this content.
const char* kLongContent =
    "Alpha team found the first loader.\n\nBeta team found the second loader.\n\nGamma team found the third loader.";
const char* kLongSummary =
    "Beta team found the second loader. Gamma team found the third loader. Alpha team found the first loader.";

class SummaryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is kept as well as the connection because summarize_one_item takes the path.
        path_ = (dir_ / "ti.db").string();
        conn_.emplace(store::open_connection(path_));
        store::apply_schema(*conn_);
        // Lines may reach the sinks with one trailing newline; it is dropped so the vectors hold
        // bare lines ("x\n" becomes "x", and "x" stays "x").
        auto line = [](std::string_view l) {
            if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
            return std::string(l);
        };
        set_line_sinks([this, line](std::string_view l) { out_.push_back(line(l)); },
                       [this, line](std::string_view l) { err_.push_back(line(l)); });
    }
    // The sinks capture this fixture, so they are cleared before the fixture and its vectors go
    // away.
    void TearDown() override { set_line_sinks({}, {}); }

    // Source columns are fixed to 's'; a nullopt content or summary goes in as NULL through
    // sql_text. Returns the new row id, which summary_of looks up.
    std::int64_t add_item(const std::string& url, const std::optional<std::string>& content,
                          const std::optional<std::string>& summary = std::nullopt,
                          const std::string& title = "") {
        conn_->execute(
            "INSERT INTO items (source, source_url, item_url, title, content, summary) VALUES ('s', 's', ?1, ?2, ?3, ?4)",
            {url, title, store::sql_text(content), store::sql_text(summary)});
        return conn_->last_insert_rowid();
    }
    // Gives nullopt both for a NULL summary and for an id with no row, because out is only set
    // inside the row callback.
    std::optional<std::string> summary_of(std::int64_t id) {
        std::optional<std::string> out;
        conn_->query("SELECT summary FROM items WHERE id = ?1", {id},
                     [&](const store::Row& r) { out = r.optional_text(0); });
        return out;
    }

    TempDir dir_;
    std::string path_;
    std::optional<store::Connection> conn_;  // Connection has no usable default state here
    std::vector<std::string> out_, err_;
};

TEST_F(SummaryCommands, BatchStoresOnlyUsableSummariesOfPendingItems) {
    // A 45-byte summary is left alone by the batch, while the 9-byte "too short" one is replaced.
    const std::string kept_summary(45, 'k');
    auto fresh = add_item("u1", kLongContent);
    auto done = add_item("u2", kLongContent, kept_summary);
    auto empty = add_item("u3", "");
    auto no_content = add_item("u4", std::nullopt);
    auto tiny = add_item("u5", "Tiny text here.");
    auto broken = add_item("u6", std::string("Broken \xff byte in this only sentence, long enough to keep."));
    auto short_summary = add_item("u7", kLongContent, "too short");

    summarize_batch_command(*conn_);
    // The three are fresh, broken and short_summary; empty, NULL and tiny content store nothing,
    // and done is skipped.
    EXPECT_EQ(out_, std::vector<std::string>{"[summaries] updated 3 items"});
    EXPECT_EQ(summary_of(fresh), kLongSummary);
    EXPECT_EQ(summary_of(done), kept_summary);
    EXPECT_EQ(summary_of(empty), std::nullopt);
    EXPECT_EQ(summary_of(no_content), std::nullopt);
    EXPECT_EQ(summary_of(tiny), std::nullopt);
    // The invalid byte is stored as U+FFFD, and a one-sentence content is kept whole as its
    // summary.
    EXPECT_EQ(summary_of(broken), "Broken \uFFFD byte in this only sentence, long enough to keep.");
    EXPECT_EQ(summary_of(short_summary), kLongSummary);

    // Everything usable is stored now; the tiny item qualifies again but still gives too little.
    out_.clear();
    summarize_batch_command(*conn_);
    EXPECT_EQ(out_, std::vector<std::string>{"[summaries] updated 0 items"});
    EXPECT_EQ(summary_of(tiny), std::nullopt);
}

TEST_F(SummaryCommands, BatchTakesTheHighestIdsUpToTheLimit) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(add_item("u" + std::to_string(i), kLongContent));
    // The return value is the number of items updated; with five pending items and a limit of 2,
    // only ids[4] and ids[3], the highest, are taken.
    EXPECT_EQ(summarize_batch(*conn_, command_summary_options(), 2), 2);
    EXPECT_EQ(summary_of(ids[4]), kLongSummary);
    EXPECT_EQ(summary_of(ids[3]), kLongSummary);
    EXPECT_EQ(summary_of(ids[2]), std::nullopt);
}

TEST_F(SummaryCommands, AFailedBatchStoresNothing) {
    auto first = add_item("u1", kLongContent);
    add_item("u2", kLongContent);
    auto newest = add_item("u3", kLongContent);
    // The trigger aborts only the update of the oldest item. The batch reaches it after newest, so
    // the checks below show that earlier updates are rolled back, no line is printed and no
    // transaction is left open.
    conn_->exec("CREATE TRIGGER refuse BEFORE UPDATE OF summary ON items WHEN NEW.id = " +
                std::to_string(first) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THROW(summarize_batch_command(*conn_), Error);
    EXPECT_TRUE(out_.empty());
    EXPECT_EQ(summary_of(newest), std::nullopt);  // updated before the failure, rolled back
    EXPECT_FALSE(conn_->in_transaction());
}

TEST_F(SummaryCommands, SummarizeOneStoresAndReports) {
    // A summary already long enough is still replaced when one item is summarized on request.
    auto id = add_item("https://example.org/a", kLongContent, "old summary that is long enough to keep it");
    summarize_one_item(path_, id);
    EXPECT_EQ(out_, std::vector<std::string>{"[summaries] item " + std::to_string(id) + " summarized."});
    EXPECT_EQ(summary_of(id), kLongSummary);
    summarize_one_item(path_, id);  // running again gives the same text
    EXPECT_EQ(summary_of(id), kLongSummary);
}

TEST_F(SummaryCommands, SummarizeOneOfAnUnknownIdFailsAndWritesNothing) {
    auto id = add_item("https://example.org/a", kLongContent);
    // id + 100 matches no row, so the call throws NoRowsError and neither prints nor stores
    // anything.
    EXPECT_THROW(summarize_one_item(path_, id + 100), NoRowsError);
    EXPECT_TRUE(out_.empty());
    EXPECT_EQ(summary_of(id), std::nullopt);
}

TEST_F(SummaryCommands, SummarizeOneNeverReplacesASummaryWithNothing) {
    // Empty content over an existing summary: the summary stays and the printed line says nothing
    // was stored.
    auto kept = add_item("https://example.org/a", "", "an earlier summary the analyst relies on");
    auto fresh = add_item("https://example.org/b",
                          " \n\t\r\xC2\xA0\xE2\x80\x83\xE3\x80\x80\n");  // Unicode white space only
    summarize_one_item(path_, kept);
    EXPECT_EQ(summary_of(kept), "an earlier summary the analyst relies on");
    ASSERT_EQ(out_.size(), 1u);
    EXPECT_NE(out_[0].find("nothing stored"), std::string::npos) << out_[0];

    out_.clear();
    summarize_one_item(path_, fresh);  // an empty summary over no summary is stored as it is
    EXPECT_EQ(summary_of(fresh), "");
    EXPECT_EQ(out_, std::vector<std::string>{"[summaries] item " + std::to_string(fresh) +
                                             " had no text to summarize; an empty summary was stored."});

    // Text too short to give a summary is not "no text".
    auto short_text = add_item("https://example.org/c", "Hi.");
    out_.clear();
    // "Hi." is text, even though too short for a summary, so the message must not report "no
    // text".
    summarize_one_item(path_, short_text);
    ASSERT_EQ(out_.size(), 1u);
    EXPECT_EQ(out_[0].find("no text"), std::string::npos) << out_[0];
}

}  // namespace
}  // namespace orvik::summarizer
