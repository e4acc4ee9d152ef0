#include "intel/tagging.h"

#include <functional>
#include <optional>
#include <set>

#include "base/text.h"
#include "store/db.h"

namespace orvik::intel {
namespace {

struct TaggingPatterns {
    Regex cve{R"(\bCVE-\d{4}-\d{4,7}\b)"};
    Regex family_suffix{
        R"(\b([A-Za-z][A-Za-z0-9._]{2,})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b)"};
    // Where a family-suffix match can end: a suffix word followed by a word boundary.
    Regex suffix_end{R"((?:Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)\b)"};
    std::vector<std::pair<std::string, Regex>> known = word_regex(known_family_names());
};

const TaggingPatterns& patterns() {
    static const TaggingPatterns p;  // built once, even under concurrent first use
    return p;
}

bool in_stem_class(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
}


// Every match of the family-suffix pattern, as running it over the whole
// text would find them. A match lies inside one run of [A-Za-z0-9._] and
// ends where a suffix word meets a word boundary; the greedy stem reaches the
// last such place in the run. So the pattern runs only on runs that hold such
// a place, and only up to the last one: a long run without a suffix (for
// instance "a.a.a.a...") costs a single pass instead of a search from every
// one of its words.
void for_each_suffix_family(std::string_view text, const TaggingPatterns& p,
                            const std::function<void(const Match&, std::string_view)>& fn) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (!in_stem_class(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && in_stem_class(static_cast<unsigned char>(text[j]))) ++j;
        if (j - i >= 6) {  // a three-character stem and the shortest suffix
            const std::string_view run_window = text::through_next_char(text, j);
            std::size_t last_end = std::string_view::npos;
            for (std::size_t pos = i; pos < j;) {
                std::optional<Match> m = p.suffix_end.find(run_window, pos);
                if (!m || m->start() >= j) break;
                last_end = m->end();
                pos = m->end();
            }
            if (last_end != std::string_view::npos) {
                const std::string_view window = text::through_next_char(text, last_end);
                for (std::size_t pos = i; pos < last_end;) {
                    std::optional<Match> m = p.family_suffix.find(window, pos);
                    if (!m || m->start() >= last_end) break;
                    fn(*m, window);
                    pos = m->end();
                }
            }
        }
        i = j;
    }
}

}  // namespace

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
        "Emotet",        "QakBot",          "IcedID",        "TrickBot",     "AsyncRAT",
        "Remcos",        "AgentTesla",      "FormBook",      "Vidar",        "Lumma",
        "RedLine",       "SmokeLoader",     "Cobalt Strike", "Raspberry Robin", "BlackCat",
        "LockBit",       "Cl0p",            "Raccoon",       "Gootloader",   "Infostealer",
        "Ryuk",          "Conti",           "Hive",          "Mirai",        "XWorm",
        "DCRat",         "SnakeKeylogger",  "PhantomStealer", "DonutLoader", "Rhadamanthys",
        "Amadey",        "Gafgyt",          "AlphV",         "njRAT",        "RagnarLocker",
    };
    return names;
}

FoundTags find_tags(std::string_view tag_text) {
    const TaggingPatterns& p = patterns();
    std::set<std::string> cves;
    p.cve.for_each(tag_text, [&](const Match& m) {
        cves.insert(text::ascii_upper(m.group(tag_text)));
    });
    std::set<std::string> families;
    for (const auto& [name, pattern] : p.known) {
        if (pattern.is_match(tag_text)) families.insert(name);
    }
    for_each_suffix_family(tag_text, p, [&](const Match& m, std::string_view subject) {
        std::string word(m.group(subject, 1));
        word += m.group(subject, 2);
        families.insert(std::move(word));
    });
    return FoundTags{{cves.begin(), cves.end()}, {families.begin(), families.end()}};
}

std::uint64_t tag_item(store::Connection& conn, std::int64_t item_id) {
    std::string tag_text = store::query_one_row(
        conn,
        "SELECT IFNULL(title,''), IFNULL(summary,''), IFNULL(content,'')\n"
        "         FROM items WHERE id=?1",
        {item_id}, [](const store::Row& row) {
            return row.text(0) + "\n" + row.text(1) + "\n" + row.text(2);
        });
    if (!text::is_valid_utf8(tag_text)) tag_text = text::repair_utf8(tag_text);
    return tag_item_text(conn, item_id, tag_text);
}

std::uint64_t tag_item_text(store::Connection& conn, std::int64_t item_id, std::string_view tag_text) {
    const FoundTags found = find_tags(tag_text);

    store::Transaction tx(conn, "BEGIN DEFERRED");
    conn.execute("DELETE FROM item_cves WHERE item_id=?1", {item_id});
    conn.execute("DELETE FROM item_malware WHERE item_id=?1", {item_id});
    std::uint64_t inserted = 0;
    for (const std::string& cve : found.cves) {
        inserted += static_cast<std::uint64_t>(conn.execute(
            "INSERT OR IGNORE INTO item_cves(item_id, cve) VALUES (?1, ?2)", {item_id, cve}));
    }
    for (const std::string& family : found.families) {
        inserted += static_cast<std::uint64_t>(conn.execute(
            "INSERT OR IGNORE INTO item_malware(item_id, family) VALUES (?1, ?2)",
            {item_id, family}));
    }
    tx.commit();
    return inserted;
}

}  // namespace orvik::intel
