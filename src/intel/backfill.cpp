/*
 * Re-scans stored items for CVE identifiers and known malware family names, adding tag rows for
 * them. backfill_cves_malware asks the store for the items inside an optional window whose cut-off
 * text comes from backfill_cutoff. Inside one deferred transaction, it runs the CVE pattern and a
 * FamilyMatcher over each item's joined texts and adds every hit through the store's insert
 * helpers. The result sums those helpers' return values.
 */
#include "intel/backfill.h"

#include <chrono>
#include <cstdio>

#include "base/clock.h"
#include "base/regex.h"
#include "intel/family_matcher.h"
#include "intel/tagging.h"
#include "store/cve_malware.h"
#include "store/db.h"
#include "store/items.h"

namespace orvik::intel {
// Built once on first use and shared with the matcher below.
const std::vector<std::string>& backfill_family_names() {
    static const std::vector<std::string> names = {
        "Emotet",   "QakBot",  "IcedID", "TrickBot", "AsyncRAT",       "Remcos",        "AgentTesla",
        "FormBook", "Vidar",   "Lumma",  "RedLine",  "SmokeLoader",    "Cobalt Strike", "Raspberry Robin",
        "BlackCat", "LockBit", "Cl0p",   "Raccoon",  "Gootloader",     "Ryuk",          "Conti",
        "Hive",     "Mirai",   "Quasar", "Xworm",    "Snakekeylogger",
    };
    return names;
}

std::string backfill_cutoff(Timestamp now, std::int64_t days) {
    using namespace std::chrono;
    // Years 0000 to 9999 in seconds since the epoch.
    constexpr std::int64_t kMin = -62167219200;  // 0000-01-01 00:00:00
    constexpr std::int64_t kMax = 253402300799;  // 9999-12-31 23:59:59
    const std::int64_t now_s = floor<seconds>(now).time_since_epoch().count();
    // The product is computed in 128 bits so that a huge day count only clamps. For example, now
    // 1,000,000 s and days 1 give 913,600 s, printed as 1970-01-11 13:46:40.
    __int128 cut = static_cast<__int128>(now_s) - static_cast<__int128>(days) * 86400;
    if (cut < kMin) cut = kMin;
    if (cut > kMax) cut = kMax;
    const sys_seconds t{seconds{static_cast<std::int64_t>(cut)}};
    // floor rather than a cast, so times before the epoch fall on the earlier day.
    const sys_days day = floor<std::chrono::days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{t - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()));
    return buf;
}

std::uint64_t backfill_cves_malware(store::Connection& conn, std::optional<std::int64_t> days) {
    const std::vector<BackfillRow> rows = store::items_for_backfill(
        conn,
        days ? std::optional<std::string>(backfill_cutoff(process_clock().now(), *days)) : std::nullopt);

    // Built once per process, with hyphens allowed in suffix stems.
    static const FamilyMatcher matcher(backfill_family_names(), true);

    std::uint64_t inserted = 0;
    store::Transaction tx(conn, "BEGIN DEFERRED");
    for (const BackfillRow& row : rows) {
        // Newlines are neither word nor stem characters, and none of the listed names contains
        // one, so no match spans two fields.
        const std::string tag_text = row.title + "\n" + row.summary + "\n" + row.content;
        for (const Match& m : cve_pattern().find_all(tag_text)) {
            inserted += static_cast<std::uint64_t>(
                store::add_item_cve_upper(conn, row.id, std::string(m.group(tag_text))));
        }
        const FamilyMatcher::Found found = matcher.find(tag_text);
        // Names come back as list indexes and are stored in their listed spelling; suffix words
        // are stored as they appear in the text.
        for (std::size_t k : found.names) {
            inserted += static_cast<std::uint64_t>(store::add_item_family(conn, row.id, matcher.names()[k]));
        }
        for (const std::string& word : found.suffix_words) {
            inserted += static_cast<std::uint64_t>(store::add_item_family(conn, row.id, word));
        }
    }
    tx.commit();
    return inserted;
}

}  // namespace orvik::intel
