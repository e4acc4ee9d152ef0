#pragma once
// CVE and malware-family tags of one stored item (tables item_cves and
// item_malware), rewritten from scratch on every call.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regex.h"

namespace orvik::store {
class Connection;
}

namespace orvik::intel {

// One (name, pattern) per name, in order: "(?i)\b" + escaped name + "\b".
std::vector<std::pair<std::string, Regex>> word_regex(const std::vector<std::string>& names);

// The 35 known family names, in list order.
const std::vector<std::string>& known_family_names();

// "\bCVE-\d{4}-\d{4,7}\b", compiled once.
const Regex& cve_pattern();

// What the tag text names: CVE ids (upper-cased, de-duplicated) and families
// (the known names and the family-suffix words, in one pass).
struct FoundTags {
    std::vector<std::string> cves;      // sorted
    std::vector<std::string> families;  // sorted
};
FoundTags find_tags(std::string_view tag_text);

// Reads the item's title, summary and content, then replaces its item_cves
// and item_malware rows in one transaction. Returns the rows inserted; throws
// the store's error (NoRowsError for an unknown id) and writes nothing then.
std::uint64_t tag_item(store::Connection& conn, std::int64_t item_id);
// The same, for a caller that holds the item's tag text (its title, summary
// and content joined by line feeds, each NULL as empty; valid UTF-8), which
// it hands over instead of having it read back.
std::uint64_t tag_item_text(store::Connection& conn, std::int64_t item_id, std::string_view tag_text);
// The writing half of tag_item_text, for tags found beforehand (find_tags),
// so that the matching runs outside the caller's write lock.
std::uint64_t store_tags(store::Connection& conn, std::int64_t item_id, const FoundTags& found);

}  // namespace orvik::intel
