#include "commands/items.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/csv.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "base/time.h"
#include "commands/json_text.h"
#include "commands/table.h"
#include "store/db.h"
#include "store/item_stats.h"
#include "store/replace_file.h"

namespace orvik::commands {
namespace {

using store::Connection;
using store::Row;

// Rows of equal time come newest item first, and the IOCs of one item in
// the order they were stored, so the same data always gives the same output.

std::string join(std::initializer_list<std::string_view> pieces) {
    std::string sql;
    for (auto p : pieces) {
        if (p.empty()) continue;
        if (!sql.empty()) sql.push_back(' ');
        sql.append(p);
    }
    return sql;
}

// The lower bound of the window exports, written into the statement text.
std::string window_bound(std::int64_t days) { return "datetime('now','-" + std::to_string(days) + " days')"; }

const char* kIocSelect =
    "SELECT i.type, i.value, it.source, it.title, it.published_at, it.country, it.confidence";

void write_ioc_csv(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk,
                   const std::string& bound) {
    std::string sql = join(
        {kIocSelect, "FROM iocs i", "JOIN items it ON i.item_id = it.id",
         "WHERE i.type IN ('ip','md5','sha1','sha256')",
         "AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= " + bound,
         include_junk ? "" : "AND it.is_junk=0",
         "ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC, it.id DESC, i.id LIMIT ?1"});
    store::Statement st = conn.prepare(sql);
    st.bind(1, limit);
    store::replace_file_via_temp(out, [&](const std::string& temp) {
        csv::Writer w(temp);
        w.header({"type", "value", "source", "title", "published_at", "country", "confidence"});
        while (st.step()) {
            Row r = st.row();
            w.record({r.text(0), r.text(1), r.optional_text(2), r.optional_text(3), r.optional_text(4),
                      r.optional_text(5), r.optional_text(6)});
        }
        w.close();
    });
}

}  // namespace

void list_items(Connection& conn, std::int64_t limit, bool include_junk) {
    std::string sql = join(
        {"SELECT source, title, author, published_at, country, confidence, item_url",
         "FROM items WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now','-14 days')",
         include_junk ? "" : "AND is_junk=0",
         "ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC, id DESC LIMIT ?1"});
    store::Statement st = conn.prepare(sql);
    st.bind(1, limit);
    Table table;
    table.set_header({"S.no", "Name", "Publisher", "Author", "Time", "Confidence", "Country", "URL"});
    std::int64_t n = 0;
    while (st.step()) {
        Row r = st.row();
        // Read in column order, as the checks of the required columns fail in that order.
        const std::string_view source = r.text_view(0);
        const std::string_view title = r.text_view(1);
        const std::string_view author = r.optional_text_view(2).value_or("");
        const std::string_view published = r.optional_text_view(3).value_or("");
        const std::string_view country = r.optional_text_view(4).value_or("");
        const std::string_view confidence = r.optional_text_view(5).value_or("Medium");
        const std::string_view url = r.text_view(6);
        const std::string number = std::to_string(++n);
        table.add_row({number, title, source, author, published, confidence, country, url});
    }
    table.write([](std::string_view piece) { out_escaped_text(piece); });
    out_text("\n");
}

void apply_retention(Connection& conn) {
    using namespace std::chrono;
    const Timestamp now = process_clock().now();
    const std::string junk_cut = format_rfc3339(now - seconds(259200));
    const std::string delete_cut = format_rfc3339(now - seconds(2592000));
    const std::string keep_rules = std::string("AND item_url <> '") + kLocalRulesItemUrl + "'";
    const std::string old_items =
        join({"SELECT id FROM items", "WHERE datetime(COALESCE(published_at, first_seen_at)) < datetime(?1)",
              keep_rules});

    store::Transaction tx(conn, "BEGIN");
    conn.execute(join({"UPDATE items", "SET is_junk=1", "WHERE is_junk=0",
                       "AND datetime(COALESCE(published_at, first_seen_at)) < datetime(?1)", keep_rules}),
                 {junk_cut});
    // These refer to items with no action on delete: they go first, or the
    // delete of their item fails on the foreign key.
    for (const char* table : {"iocs", "item_tags", "artifacts", "item_techniques"})
        conn.execute(std::string("DELETE FROM ") + table + " WHERE item_id IN (" + old_items + ")",
                     {delete_cut});
    conn.execute(join({"DELETE FROM items",
                       "WHERE datetime(COALESCE(published_at, first_seen_at)) < datetime(?1)", keep_rules}),
                 {delete_cut});
    tx.commit();
}

void reset_db(Connection& conn) {
    static const char* const kTables[] = {"iocs",          "items",           "tags",
                                          "item_tags",     "artifacts",       "twitter_checkpoints",
                                          "twitter_users", "item_techniques", "ioc_enrichment",
                                          "item_cves",     "item_malware",    "stix_objects"};
    // Foreign keys cannot be switched inside a transaction: off first, and
    // on again whatever happens.
    conn.exec("PRAGMA foreign_keys=OFF;");
    struct ForeignKeysBackOn {
        Connection& c;
        ~ForeignKeysBackOn() {
            try {
                c.exec("PRAGMA foreign_keys=ON;");
            } catch (...) {
                // The setting is the connection's only, and the connection ends with the command.
            }
        }
    } back_on{conn};
    {
        store::Transaction tx(conn, "BEGIN");
        for (const char* t : kTables) conn.exec(std::string("DROP TABLE IF EXISTS ") + t + ";");
        tx.commit();
    }
    conn.exec("VACUUM;");
}

// Writes the eight text columns of `sql` (limit bound as ?1) to a CSV file.
static void write_text_rows_csv(Connection& conn, const std::string& sql, std::int64_t limit,
                                const std::string& out, std::initializer_list<std::string_view> header) {
    store::Statement st = conn.prepare(sql);
    st.bind(1, limit);
    store::replace_file_via_temp(out, [&](const std::string& temp) {
        csv::Writer w(temp);
        w.header(header);
        const int columns = static_cast<int>(header.size());
        while (st.step()) {
            Row r = st.row();
            std::vector<csv::Cell> cells;
            for (int i = 0; i < columns; ++i) cells.emplace_back(r.optional_text(i));
            w.record(cells);
        }
        w.close();
    });
}

void export_items(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk) {
    std::string sql = join(
        {"SELECT published_at, source, title, author, country, confidence, item_url, summary",
         "FROM items WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now','-14 days')",
         include_junk ? "" : "AND is_junk=0",
         "ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC, id DESC LIMIT ?1"});
    write_text_rows_csv(
        conn, sql, limit, out,
        {"published_at", "source", "title", "author", "country", "confidence", "item_url", "summary"});
    out_line("[+] Exported to " + out);
}

void export_iocs(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk) {
    write_ioc_csv(conn, out, limit, include_junk, "datetime('now','-14 days')");
    out_line("[+] Exported IOCs to " + out);
}

void export_articles_window(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk,
                            std::int64_t days) {
    check_days_not_negative(days);
    std::string sql =
        join({"SELECT published_at, first_seen_at, source, title, author, country, confidence, item_url",
              "FROM items", "WHERE datetime(COALESCE(published_at, first_seen_at)) >= " + window_bound(days),
              include_junk ? "" : "AND is_junk=0",
              "ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC, id DESC LIMIT ?1"});
    write_text_rows_csv(
        conn, sql, limit, out,
        {"published_at", "first_seen_at", "source", "title", "author", "country", "confidence", "item_url"});
}

void export_iocs_window(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk,
                        std::int64_t days) {
    check_days_not_negative(days);
    write_ioc_csv(conn, out, limit, include_junk, window_bound(days));
}

std::string webhook_iocs_json(Connection& conn, bool include_junk, std::int64_t days, std::int64_t limit) {
    check_days_not_negative(days);
    std::string sql = join(
        {"SELECT i.type, i.value, it.source, it.title, it.published_at", "FROM iocs i",
         "JOIN items it ON i.item_id = it.id", "WHERE i.type IN ('ip','md5','sha1','sha256')",
         "AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= " + window_bound(days),
         include_junk ? "" : "AND it.is_junk=0",
         "ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC, it.id DESC, i.id LIMIT ?1"});
    std::string body = "{\"iocs\":[";
    bool first = true;
    conn.query(sql, {limit}, [&](const Row& r) {
        if (!first) body.push_back(',');
        first = false;
        body += json_string_object({{"type", r.text(0)},
                                    {"value", r.text(1)},
                                    {"source", r.optional_text(2).value_or("")},
                                    {"title", r.optional_text(3).value_or("")},
                                    {"published_at", r.optional_text(4).value_or("")}});
    });
    body += "]}";
    return body;
}

}  // namespace orvik::commands
