#include "summarizer/batch.h"

#include <sqlite3.h>

#include "base/error.h"
#include "base/line_writer.h"
#include "config/site_settings.h"
#include "store/items.h"
#include "summarizer/profiles.h"
#include "summarizer/text_util.h"

namespace orvik::summarizer {
namespace {

constexpr std::size_t kBatchLimit = 1000;
constexpr std::size_t kMinStoredBytes = 40;

// A text column read as bytes and repaired when it is not valid UTF-8, so one
// damaged row cannot stop a whole run.
std::string repaired_text(const store::Statement& st, int index) {
    sqlite3_stmt* raw = st.raw();
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, index));
    int n = sqlite3_column_bytes(raw, index);
    if (!p) return {};
    return detail::valid_utf8(std::string_view(p, static_cast<std::size_t>(n)));
}

struct LoadedItem {
    std::string title;
    std::string url;
    std::string content;
};

LoadedItem load_item(store::Connection& conn, std::int64_t id) {
    store::Statement st = conn.prepare(
        "SELECT IFNULL(title,''), IFNULL(item_url,''), IFNULL(content,'') FROM items WHERE id = ?1");
    st.bind_all({id});
    if (!st.step()) throw NoRowsError("no item with id " + std::to_string(id));
    return LoadedItem{repaired_text(st, 0), repaired_text(st, 1), repaired_text(st, 2)};
}

}  // namespace

std::int64_t summarize_batch(store::Connection& conn, const SummaryOptions& options, std::size_t limit) {
    store::Statement select = conn.prepare(
        "SELECT id, IFNULL(title,''), IFNULL(content,'')\n"
        "         FROM items\n"
        "         WHERE (summary IS NULL OR length(summary) < 40)\n"
        "           AND length(content) > 0\n"
        "         ORDER BY id DESC\n"
        "         LIMIT ?1");
    select.bind_all({static_cast<std::int64_t>(limit)});
    store::Transaction tx(conn, "BEGIN DEFERRED");
    store::Statement update = conn.prepare("UPDATE items SET summary = ?1 WHERE id = ?2");
    std::int64_t stored = 0;
    while (select.step()) {
        std::int64_t id = select.row().integer(0);
        std::string summary = summarize(repaired_text(select, 1), repaired_text(select, 2), options);
        if (summary.size() < kMinStoredBytes) continue;
        update.bind_all({summary, id});
        update.step();
        update.reset();
        ++stored;
    }
    select.reset();
    tx.commit();
    return stored;
}

void summarize_batch_command(store::Connection& conn) {
    std::int64_t n = summarize_batch(conn, command_summary_options(), kBatchLimit);
    out_line("[summaries] updated " + std::to_string(n) + " items");
}

void summarize_one_item(const std::string& db_path, std::int64_t id) {
    store::Connection conn = store::open_connection(db_path);
    LoadedItem item = load_item(conn, id);
    std::string summary = summary_for_item(item.title, item.url, item.content, site_settings());
    if (summary.empty()) {
        // An empty result must not wipe a summary the analyst already has.
        std::int64_t changed =
            conn.execute("UPDATE items SET summary = ?1 WHERE id = ?2 AND (summary IS NULL OR summary = '')",
                         {summary, id});
        if (changed == 0) {
            out_line("[summaries] item " + std::to_string(id) +
                     " gave an empty summary; the stored summary was kept, nothing stored.");
            return;
        }
    } else {
        store::store_summary(conn, summary, id);
    }
    out_line("[summaries] item " + std::to_string(id) + " summarized.");
}

}  // namespace orvik::summarizer
