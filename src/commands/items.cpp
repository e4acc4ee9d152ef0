/*
 * Implements the item command bodies on a store connection: the newest-items table, retention,
 * reset, CSV exports of items and IOCs, and the JSON body of the webhook push. Both CSV writers
 * run their query inside store::reading_database. They stream rows from a store::Rows cursor into
 * a csv::Writer on the temporary path that store::replace_file_via_temp hands them. list, export
 * and export-iocs use a fixed 14-day window. The windowed exports and the webhook body take their
 * day count from the caller and refuse a negative one first.
 */
#include "commands/items.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/csv.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "base/time.h"
#include "base/url.h"
#include "commands/json_text.h"
#include "commands/table.h"
#include "store/db.h"
#include "store/iocs.h"
#include "store/item_stats.h"
#include "store/items.h"
#include "store/replace_file.h"

namespace orvik::commands {
namespace {

using store::Connection;

// Rows of equal time come newest item first, and the IOCs of one item in
// the order they were stored, so the same data always gives the same output.

void write_ioc_csv(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk,
                   std::int64_t days) {
    // The query and the whole file write run inside one reading_database call, so every row is
    // consumed before that scope ends.
    store::reading_database(conn, [&] {
        store::Rows<store::ItemIoc> rows = store::item_iocs_within(conn, days, include_junk, limit);
        store::replace_file_via_temp(out, [&](const std::string& temp) {
            csv::Writer w(temp);
            w.header({"type", "value", "source", "title", "published_at", "country", "confidence"});
            while (std::optional<store::ItemIoc> r = rows.next())
                w.record(
                    {r->type, r->value, r->source, r->title, r->published_at, r->country, r->confidence});
            // Closed inside the callback, so the temporary file is finished before
            // replace_file_via_temp goes on.
            w.close();
        });
    });
}

// The named item columns of the items dated within `days` days as a CSV
// file, the column names as its header.
void write_items_csv(Connection& conn, const std::string& out,
                     std::initializer_list<std::string_view> columns, std::int64_t days, bool include_junk,
                     std::int64_t limit) {
    store::reading_database(conn, [&] {
        store::Rows<store::ItemColumns> rows =
            store::item_columns_within(conn, columns, days, include_junk, limit);
        store::replace_file_via_temp(out, [&](const std::string& temp) {
            csv::Writer w(temp);
            w.header(columns);
            while (std::optional<store::ItemColumns> r = rows.next()) w.record({r->begin(), r->end()});
            w.close();
        });
    });
}

}  // namespace

void list_items(Connection& conn, std::int64_t limit, bool include_junk) {
    // days is fixed at 14, so list never shows older items whatever the limit. The three display
    // flags are all off here.
    store::Rows<store::ListedItem> items =
        store::newest_items(conn, store::ItemListing{.limit = limit,
                                                     .days = 14,
                                                     .include_junk = include_junk,
                                                     .undated_as_now = false,
                                                     .untitled_as_empty = false,
                                                     .id_and_date = false});
    Table table;
    table.set_header({"S.no", "Name", "Publisher", "Author", "Time", "Confidence", "Country", "URL"});
    std::int64_t n = 0;
    // The cells shown otherwise than stored; the table keeps a copy of each.
    std::string source_buffer, url_buffer;
    while (std::optional<store::ListedItem> item = items.next()) {
        // S.no counts the rows shown, starting at 1; it is not an item id.
        const std::string number = std::to_string(++n);
        // A missing author, date or country shows as an empty cell, and a missing confidence shows
        // as Medium, the same value normalize_confidence gives any unrecognised word.
        table.add_row({number, item->title, shown_if_url(item->source, source_buffer),
                       item->author.value_or(""), item->published_at.value_or(""),
                       item->confidence.value_or("Medium"), item->country.value_or(""),
                       shown_url(item->item_url, url_buffer)});
    }
    table.write([](std::string_view piece) { out_escaped_text(piece); });
    out_text("\n");
}

void apply_retention(Connection& conn) {
    using namespace std::chrono;
    const Timestamp now = process_clock().now();
    // 259200 s is 3 days and 2592000 s is 30 days before now. Both are passed as RFC 3339 text,
    // and retire_old_items decides which items each cut-off applies to.
    store::retire_old_items(conn, format_rfc3339(now - seconds(259200)),
                            format_rfc3339(now - seconds(2592000)));
}

void reset_db(Connection& conn) { store::reset_database(conn); }

void export_items(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk) {
    // Plain item export includes summary but not first_seen_at; export_articles_window has
    // first_seen_at and no summary.
    write_items_csv(
        conn, out,
        {"published_at", "source", "title", "author", "country", "confidence", "item_url", "summary"}, 14,
        include_junk, limit);
    out_line("[+] Exported to " + out);
}

void export_iocs(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk) {
    // Always a 14-day window; export_iocs_window takes its window from the caller.
    write_ioc_csv(conn, out, limit, include_junk, 14);
    out_line("[+] Exported IOCs to " + out);
}

void export_articles_window(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk,
                            std::int64_t days) {
    // A negative day count is refused before any query or file write.
    check_days_not_negative(days);
    write_items_csv(
        conn, out,
        {"published_at", "first_seen_at", "source", "title", "author", "country", "confidence", "item_url"},
        days, include_junk, limit);
}

void export_iocs_window(Connection& conn, const std::string& out, std::int64_t limit, bool include_junk,
                        std::int64_t days) {
    check_days_not_negative(days);
    write_ioc_csv(conn, out, limit, include_junk, days);
}

// Builds the JSON by hand with one json_string_object per IOC. A missing source, title or date
// becomes an empty string, and with no rows the body is {"iocs":[]}.
std::string webhook_iocs_json(Connection& conn, bool include_junk, std::int64_t days, std::int64_t limit) {
    check_days_not_negative(days);
    store::Rows<store::ItemIoc> rows = store::item_iocs_within(conn, days, include_junk, limit);
    std::string body = "{\"iocs\":[";
    bool first = true;
    while (std::optional<store::ItemIoc> r = rows.next()) {
        // A comma goes before every object but the first, so the array has no trailing comma.
        if (!first) body.push_back(',');
        first = false;
        body += json_string_object({{"type", r->type},
                                    {"value", r->value},
                                    {"source", r->source.value_or("")},
                                    {"title", r->title.value_or("")},
                                    {"published_at", r->published_at.value_or("")}});
    }
    body += "]}";
    return body;
}

}  // namespace orvik::commands
