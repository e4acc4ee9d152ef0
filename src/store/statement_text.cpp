#include "store/statement_text.h"

#include "store/items.h"

namespace orvik::store::sql {

std::string item_date(std::string_view alias) {
    const std::string prefix = alias.empty() ? std::string() : std::string(alias) + ".";
    return "COALESCE(" + prefix + "published_at, " + prefix + "first_seen_at)";
}

std::string items_dated_before() {
    return "datetime(" + item_date() + ") < datetime(?1) AND item_url <> '" + kLocalRulesItemUrl + "'";
}

std::string ids_of_items_dated_before() { return "SELECT id FROM items WHERE " + items_dated_before(); }

std::string item_dated_since(std::string_view bound) {
    const std::string b(bound);
    return "(\n                (published_at IS NOT NULL AND published_at >= " + b +
           ") OR\n                (published_at IS NULL     AND first_seen_at >= " + b + ")\n           )";
}

std::string days_ago(std::int64_t days) {
    const std::string bound = "datetime('now','-" + std::to_string(days) + " days')";
    // Before the first date SQLite's date functions reach (about 2,461,000
    // days back) the bound is NULL, which matches nothing: such a window
    // holds every dated item.
    return days < 0 ? bound : "COALESCE(" + bound + ", '')";
}

std::string join(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view p : pieces) {
        if (p.empty()) continue;
        if (!text.empty()) text.push_back(' ');
        text.append(p);
    }
    return text;
}

}  // namespace orvik::store::sql
