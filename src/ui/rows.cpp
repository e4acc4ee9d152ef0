#include "ui/rows.h"

#include <chrono>
#include <cstdio>

namespace orvik::ui {
namespace {

const std::string kItemsSql =
    "SELECT id, IFNULL(title, '') AS title, item_url AS url, confidence, source, "
    "COALESCE(published_at, first_seen_at, CURRENT_TIMESTAMP) AS pub "
    "FROM items ORDER BY datetime(pub) DESC LIMIT ?1";

// IOCs stored without an ingestion time fall back to when they were first
// seen, so old rows do not all show the moment of loading.
const std::string kIocsSql =
    "SELECT value, type, COALESCE(ingested_at, first_seen_at, CURRENT_TIMESTAMP) AS ing "
    "FROM iocs ORDER BY datetime(ing) DESC LIMIT ?1";

template <typename Row, typename Map>
std::vector<Row> load_cached(store::Connection& conn, const std::string& sql, std::int64_t limit, Map map) {
    store::Statement& st = conn.prepare_cached(sql);
    store::StatementScope scope{st};
    st.bind_all({limit});
    std::vector<Row> out;
    while (st.step()) out.push_back(map(st.row()));
    return out;
}

Timestamp load_time() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

std::string format_utc_z(Timestamp t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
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

ItemRow item_row_from_sql(const store::Row& row, Timestamp now) {
    ItemRow r;
    std::string pub = row.text(5);
    r.id = row.integer(0);
    r.title = row.text(1);
    r.url = row.text(2);
    r.confidence = row.optional_text(3);
    r.source = row.text(4);
    r.pub = display_utc(pub, now);
    return r;
}

IocRow ioc_row_from_sql(const store::Row& row, Timestamp now) {
    IocRow r;
    r.value = row.text(0);
    r.type = row.text(1);
    r.ing = display_utc(row.text(2), now);
    return r;
}

std::vector<ItemRow> load_items(store::Connection& conn, std::uint64_t limit) {
    Timestamp now = load_time();
    return load_cached<ItemRow>(conn, kItemsSql, static_cast<std::int64_t>(limit),
                                [&](const store::Row& row) { return item_row_from_sql(row, now); });
}

std::vector<IocRow> load_recent_iocs(store::Connection& conn) {
    Timestamp now = load_time();
    return load_cached<IocRow>(conn, kIocsSql, 20,
                               [&](const store::Row& row) { return ioc_row_from_sql(row, now); });
}

}  // namespace orvik::ui
