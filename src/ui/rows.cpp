/*
 * Turns stored items and IOCs into the rows the window shows, each stored time rewritten as UTC
 * text to the second. A loader reads the clock once, before its query, so every row whose time
 * cannot be read shows that same instant. It then converts each stored record with
 * item_row_from_sql or ioc_row_from_sql, and display_utc tries RFC 3339 first, then SQLite's
 * datetime text, before falling back to that load time.
 */
#include "ui/rows.h"

#include <chrono>
#include <cstdio>

namespace orvik::ui {
namespace {

Timestamp load_time() {
    // Wall-clock time, because it is shown as a date wherever a stored time cannot be read.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

std::string format_utc_z(Timestamp t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    // Flooring to days gives that day's midnight, before 1970 as well, so secs - day lies in [0,
    // 24 h) and fits hh_mm_ss. For example, 2025-03-04T05:06:07.9Z gives 2025-03-04 and 05:06:07,
    // with the fraction dropped by the floor to seconds.
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss<seconds> hms{secs - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::string display_utc(std::string_view stored, Timestamp now) {
    // parse_rfc3339 also reads SQLite's "YYYY-MM-DD HH:MM:SS" (as UTC).
    if (auto t = parse_rfc3339(stored)) return format_utc_z(*t);
    if (auto t = parse_sqlite_datetime(stored)) return format_utc_z(*t);
    return format_utc_z(now);
}

ItemRow item_row_from_sql(const store::ListedItem& item, Timestamp now) {
    ItemRow r;
    r.id = item.id;
    r.title = item.title;
    r.url = item.item_url;
    if (item.confidence) r.confidence = std::string(*item.confidence);
    r.source = item.source;
    // An absent date is passed as the empty text, which neither parser reads, so the row shows the
    // load time.
    r.pub = display_utc(item.date.value_or(""), now);
    return r;
}

IocRow ioc_row_from_sql(const store::StoredIoc& ioc, Timestamp now) {
    IocRow r;
    r.value = ioc.value;
    r.type = ioc.type;
    r.ing = display_utc(ioc.stored_at, now);
    return r;
}

std::vector<ItemRow> load_items(store::Connection& conn, std::uint64_t limit) {
    Timestamp now = load_time();
    std::vector<ItemRow> rows;
    store::Rows<store::ListedItem> items =
        store::newest_items(conn, store::ItemListing{.limit = static_cast<std::int64_t>(limit),
                                                     .days = std::nullopt,
                                                     .include_junk = true,
                                                     .undated_as_now = true,
                                                     .untitled_as_empty = true});
    while (std::optional<store::ListedItem> item = items.next())
        rows.push_back(item_row_from_sql(*item, now));
    return rows;
}

std::vector<IocRow> load_recent_iocs(store::Connection& conn) {
    Timestamp now = load_time();
    std::vector<IocRow> rows;
    for (const store::StoredIoc& ioc : store::recently_stored_iocs(conn, 20))
        rows.push_back(ioc_row_from_sql(ioc, now));
    return rows;
}

}  // namespace orvik::ui
