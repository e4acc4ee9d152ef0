#pragma once
// The `item_techniques` table: the ATT&CK techniques mapped to items.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace orvik::store {

struct Technique {
    std::string technique_id, technique_name;
    bool operator==(const Technique&) const = default;
};
// Adds the techniques the item does not have yet, in one deferred
// transaction; returns how many were added. On failure nothing stays.
std::uint64_t add_item_techniques(Connection& conn, std::int64_t item_id,
                                  const std::vector<Technique>& found);

// The item's techniques by id; a row whose two columns are not both text
// reads as nothing.
Rows<std::optional<Technique>> techniques_of_item(Connection& conn, std::int64_t item_id);

struct TechniqueCount {
    std::string technique_id, technique_name;  // a NULL name reads as ""
    std::int64_t n = 0;
};
// The five techniques of most items published at or after `cutoff` (SQLite
// date-time text, compared with datetime() of the stored time).
std::vector<TechniqueCount> top_techniques_since(Connection& conn, const std::string& cutoff);

// Retention: the techniques of the items it deletes (store/items.h).
void delete_techniques_of_items_dated_before(Connection& conn, const std::string& delete_before);

}  // namespace orvik::store
