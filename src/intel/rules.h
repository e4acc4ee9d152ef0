#pragma once
// YARA and Sigma rules written inside an item's text, stored as artifacts of
// the item (kinds "yara" and "sigma"), each distinct rule text once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::store {
class Connection;
}

namespace orvik::intel {

// CRLF and CR become LF, trailing white space goes from every line, and the
// whole is trimmed: the form in which rule texts are compared and stored.
std::string normalize_newlines(std::string_view text);

// Whether `text` holds a YARA rule as YARA's grammar reads it (see
// intel/yara_source.h).
bool looks_like_yara(std::string_view text);
bool looks_like_sigma(std::string_view text);

// The bodies of the ```yaml / ```yml fenced blocks, trimmed, in text order.
std::vector<std::string_view> sigma_fence_bodies(std::string_view text);

// A YARA rule found in a text.
struct YaraRule {
    std::string name;
    // The import and include lines of its block, a blank line, then the
    // rule; newlines normalised. Just the rule when its block imports none,
    // or when the imports already written into the text's rules take as
    // many bytes as the text (a hostile page's many rules under one block).
    std::string content;
    std::string rule;  // the rule alone, newlines normalised
    bool operator==(const YaraRule&) const = default;
};

// The rules found: YARA rules as YARA reads them, sorted by their content,
// and Sigma rules, sorted; each list without duplicates, in normalised form.
struct FoundRules {
    std::vector<YaraRule> yara;
    std::vector<std::string> sigma;
};
FoundRules find_rules(std::string_view text);

// One artifact row of a rule found in an item's text.
struct ItemRule {
    const char* kind;  // "yara" / "sigma"
    std::string name;
    std::string content;  // newlines normalised
    std::string rule;     // YARA: the rule without the import lines of `content`
};
// The artifact rows of the rules of `text`: YARA first, then Sigma, each
// named by its rule name or title ("sigma_rule" without a text title).
std::vector<ItemRule> item_rules(std::string_view text);

// Stores the rows (INSERT OR IGNORE), each inserted one recorded as rule
// extraction's own. A YARA row takes the place of the item's rows that rule
// extraction recorded and that it supersedes: a row whose text holds the
// rule (it was stored inside a stretch of prose, or without its block's
// import lines), or a row "yara_rule" of the same text; the removal and the
// insert commit together. Rows without a record (added by hand, or stored
// by a build that kept none) and rows nothing supersedes stay. Returns the
// artifacts inserted; a failing insert throws at once (earlier inserts
// stay).
std::uint64_t store_item_rules(store::Connection& conn, std::int64_t item_id,
                               const std::vector<ItemRule>& rules);

// Finds the rules of `text` and stores them: store_item_rules(item_rules(text)).
std::uint64_t extract_rules_from_item(store::Connection& conn, std::int64_t item_id, std::string_view text);

}  // namespace orvik::intel
