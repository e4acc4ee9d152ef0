/*
 * Runs the two summary commands. The batch path reads pending items row by row and stores each
 * long enough summary inside one deferred transaction, then reports the count. The single-item
 * path opens its own connection, loads the item with repaired text and gets its summary through
 * the site profile of its URL. It then chooses between an overwrite and a store-only-if-none
 * write.
 */
#include "summarizer/batch.h"

#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "config/site_settings.h"
#include "store/items.h"
#include "summarizer/profiles.h"

namespace orvik::summarizer {
namespace {

constexpr std::size_t kBatchLimit = 1000;
// Summaries shorter than this many bytes are not stored, so such an item still has no summary of
// that length.
constexpr std::size_t kMinStoredBytes = 40;

}  // namespace

std::int64_t summarize_batch(store::Connection& conn, const SummaryOptions& options, std::size_t limit) {
    store::Rows<store::ItemText> pending =
        store::items_needing_summary(conn, static_cast<std::int64_t>(limit));
    store::Transaction tx(conn, "BEGIN DEFERRED");
    std::int64_t stored = 0;
    // Rows are pulled one at a time while store_summary writes on the same connection inside the
    // open transaction.
    while (std::optional<store::ItemText> item = pending.next()) {
        std::string summary = summarize(item->title, item->content, options);
        // Example: a 39-byte summary is skipped and not counted; a 40-byte one is stored.
        if (summary.size() < kMinStoredBytes) continue;
        store::store_summary(conn, summary, item->id);
        ++stored;
    }
    // An exception before this commit leaves the transaction uncommitted, so none of the run's
    // summaries stay.
    tx.commit();
    return stored;
}

void summarize_batch_command(store::Connection& conn) {
    std::int64_t n = summarize_batch(conn, command_summary_options(), kBatchLimit);
    out_line("[summaries] updated " + std::to_string(n) + " items");
}

void summarize_one_item(const std::string& db_path, std::int64_t id) {
    store::Connection conn = store::open_connection(db_path);
    const store::ItemForSummary item = store::load_item_for_summary_repaired(conn, id);
    std::string summary = summary_for_item(item.title, item.item_url, item.content, site_settings());
    const std::string head = "[summaries] item " + std::to_string(id);
    // An item without text gives an empty summary: say why, not "summarized".
    const bool no_text = summary.empty() && text::is_blank(item.content);
    if (summary.empty()) {
        // An empty result must not wipe a summary the analyst already has.
        std::int64_t changed = store::store_summary_if_none(conn, summary, id);
        if (changed == 0) {
            out_line(head + (no_text ? " had no text to summarize" : " gave an empty summary") +
                     "; the stored summary was kept, nothing stored.");
            return;
        }
    } else {
        store::store_summary(conn, summary, id);
    }
    // Reached after a non-empty summary overwrote, or after an empty summary filled a slot that
    // had none.
    out_line(head + (no_text ? " had no text to summarize; an empty summary was stored." : " summarized."));
}

}  // namespace orvik::summarizer
