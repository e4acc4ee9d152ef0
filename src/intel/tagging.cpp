/*
 * Finds CVE ids and malware-family names in an item's text and writes them as the item's tags.
 * tag_item reads the text from the store, repairs invalid UTF-8, then passes it through
 * tag_item_text to find_tags and store_tags. The compiled CVE pattern and the family matcher are
 * function-local statics built on first use and shared by every call.
 */
#include "intel/tagging.h"

#include <set>

#include "base/text.h"
#include "intel/family_matcher.h"
#include "store/cve_malware.h"
#include "store/items.h"

namespace orvik::intel {
namespace {

const FamilyMatcher& family_matcher() {
    // Built once, even under concurrent first use.
    static const FamilyMatcher matcher(known_family_names(), false);
    return matcher;
}

}  // namespace

// Both "\b" anchors make a name match only as a whole word, case-insensitively. For example,
// "LockBit" matches "lockbit" but not "LockBit3", because no boundary lies between "t" and "3".
std::vector<std::pair<std::string, Regex>> word_regex(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, Regex>> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        out.emplace_back(name, Regex("(?i)\\b" + regex_escape(name) + "\\b"));
    }
    return out;
}

const std::vector<std::string>& known_family_names() {
    static const std::vector<std::string> names = {
        "Emotet",  "QakBot",         "IcedID",         "TrickBot",        "AsyncRAT",
        "Remcos",  "AgentTesla",     "FormBook",       "Vidar",           "Lumma",
        "RedLine", "SmokeLoader",    "Cobalt Strike",  "Raspberry Robin", "BlackCat",
        "LockBit", "Cl0p",           "Raccoon",        "Gootloader",      "Infostealer",
        "Ryuk",    "Conti",          "Hive",           "Mirai",           "XWorm",
        "DCRat",   "SnakeKeylogger", "PhantomStealer", "DonutLoader",     "Rhadamanthys",
        "Amadey",  "Gafgyt",         "AlphV",          "njRAT",           "RagnarLocker",
    };
    return names;
}

const Regex& cve_pattern() {
    // The closing "\b" rejects an over-long number: in "CVE-2021-12345678" no 4-to-7-digit prefix
    // is followed by a boundary, so nothing is found.
    static const Regex re(R"(\bCVE-\d{4}-\d{4,7}\b)");
    return re;
}

FoundTags find_tags(std::string_view tag_text) {
    // The sets de-duplicate and order the tags, which gives FoundTags its sorted lists.
    std::set<std::string> cves;
    cve_pattern().for_each(tag_text,
                           [&](const Match& m) { cves.insert(text::ascii_upper(m.group(tag_text))); });
    const FamilyMatcher& matcher = family_matcher();
    FamilyMatcher::Found found = matcher.find(tag_text);
    std::set<std::string> families;
    // found.names holds indexes into matcher.names(), not the names themselves.
    for (std::size_t k : found.names) families.insert(matcher.names()[k]);
    // Suffix words go into the same set, so one that equals a known name is stored once.
    for (std::string& word : found.suffix_words) families.insert(std::move(word));
    return FoundTags{{cves.begin(), cves.end()}, {families.begin(), families.end()}};
}

std::uint64_t tag_item(store::Connection& conn, std::int64_t item_id) {
    std::string tag_text = store::item_tag_text(conn, item_id);
    // Repair happens only for invalid input, so find_tags always receives valid UTF-8.
    if (!text::is_valid_utf8(tag_text)) tag_text = text::repair_utf8(tag_text);
    return tag_item_text(conn, item_id, tag_text);
}

std::uint64_t tag_item_text(store::Connection& conn, std::int64_t item_id, std::string_view tag_text) {
    return store_tags(conn, item_id, find_tags(tag_text));
}

std::uint64_t store_tags(store::Connection& conn, std::int64_t item_id, const FoundTags& found) {
    return store::replace_cve_malware_tags(conn, item_id, found.cves, found.families);
}

}  // namespace orvik::intel
