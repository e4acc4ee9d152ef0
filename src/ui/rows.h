#pragma once
// The rows of the item table and the IOC list, and their loaders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "store/db.h"
#include "store/iocs.h"
#include "store/items.h"

namespace orvik::ui {

struct ItemRow {
    std::int64_t id = 0;
    std::string title;
    std::string url;
    std::optional<std::string> confidence;
    std::string source;
    std::string pub;  // UTC, "2025-03-04T05:06:07Z"

    bool operator==(const ItemRow&) const = default;
};

struct IocRow {
    std::string value;
    std::string type;
    std::string ing;  // UTC, "2025-03-04T05:06:07Z"

    bool operator==(const IocRow&) const = default;
};

// A stored time (RFC 3339 with an offset, or SQLite's own text read as UTC)
// rewritten as UTC to the second with "Z"; `now` when it cannot be read.
std::string display_utc(std::string_view stored, Timestamp now);
std::string format_utc_z(Timestamp t);

// One stored item or IOC as the window shows it, its time as UTC.
ItemRow item_row_from_sql(const store::ListedItem& item, Timestamp now);
IocRow ioc_row_from_sql(const store::StoredIoc& ioc, Timestamp now);

// The `limit` newest items, the console's listing of every item, junk
// included, an undated one as now and an untitled one as "": the first
// failure ends the load with its error.
std::vector<ItemRow> load_items(store::Connection& conn, std::uint64_t limit);
// The 20 newest IOCs.
std::vector<IocRow> load_recent_iocs(store::Connection& conn);

}  // namespace orvik::ui
