#include "ioc/ioc.h"

#include <algorithm>

#include "base/clock.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/time.h"
#include "store/db.h"

namespace orvik::ioc {
namespace {

struct Classifier {
    const Regex* pattern;
    std::string_view type;  // empty for the hexadecimal pattern (type by length)
};

const std::array<Classifier, 6>& classifiers() {
    static const Regex ip(R"(^\d{1,3}(\.\d{1,3}){3}$)");
    static const Regex url(R"((?i)^(https?|ftp)://[^\s/$.?#].[^\s]*$)");
    static const Regex email(R"((?i)^[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}$)");
    static const Regex cve(R"((?i)^CVE-\d{4}-\d{4,7}$)");
    static const Regex domain(R"((?i)^[a-z0-9][a-z0-9\-\.]+\.[a-z]{2,}$)");
    static const Regex hex(R"((?i)^[0-9a-f]+$)");
    static const std::array<Classifier, 6> all = {{
        {&ip, IocType::ip},
        {&url, IocType::url},
        {&email, IocType::email},
        {&cve, IocType::cve},
        {&domain, IocType::domain},
        {&hex, {}},
    }};
    return all;
}

struct ArticlePattern {
    const Regex* pattern;
    std::string_view type;
};

const std::array<ArticlePattern, 4>& article_patterns() {
    static const Regex ip(
        R"(\b(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\b)");
    static const Regex md5(R"(\b[a-fA-F0-9]{32}\b)");
    static const Regex sha1(R"(\b[a-fA-F0-9]{40}\b)");
    static const Regex sha256(R"(\b[a-fA-F0-9]{64}\b)");
    static const std::array<ArticlePattern, 4> all = {{
        {&ip, IocType::ip},
        {&md5, IocType::md5},
        {&sha1, IocType::sha1},
        {&sha256, IocType::sha256},
    }};
    return all;
}

// Replaces every occurrence in place, scanning left to right; skips the work
// (and the copy) when `from` does not occur.
void replace_in(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = s.find(from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t last = 0;
    while (pos != std::string::npos) {
        out.append(s, last, pos - last);
        out.append(to);
        last = pos + from.size();
        pos = s.find(from, last);
    }
    out.append(s, last, std::string::npos);
    s = std::move(out);
}

std::string_view hash_type_for_length(std::size_t length) {
    if (length == 32) return IocType::md5;
    if (length == 40) return IocType::sha1;
    return IocType::sha256;
}

}  // namespace

bool is_ioc_type(std::string_view text) {
    return std::find(IocType::all.begin(), IocType::all.end(), text) != IocType::all.end();
}

std::string refang(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> steps[] = {
        {"[.]", "."},          {"(.)", "."},         {" dot ", "."},       {"[dot]", "."},
        {" . ", "."},          {"hxxps://", "https://"}, {"hxxp://", "http://"},
        {"hxxps", "https"},    {"hxxp", "http"},     {"[:]", ":"},         {"[/]", "/"},
        {"[://]", "://"},      {"[at]", "@"},        {" at ", "@"},
    };
    std::string s(text::trim(text));
    for (const auto& [from, to] : steps) replace_in(s, from, to);
    return s;
}

std::optional<std::string> classify(std::string_view value) {
    for (const Classifier& c : classifiers()) {
        if (!c.pattern->is_match(value)) continue;
        if (c.type.empty()) return std::string(hash_type_for_length(value.size()));
        return std::string(c.type);
    }
    return std::nullopt;
}

std::optional<Ioc> parse_ioc_line(std::string_view line) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;

    // The explicit "value,type" form: exactly two fields, the second naming a type.
    const std::size_t comma = trimmed.find(',');
    if (comma != std::string_view::npos && comma > 0 &&
        trimmed.find(',', comma + 1) == std::string_view::npos) {
        std::string type = text::to_lower(trimmed.substr(comma + 1));
        if (is_ioc_type(type)) return Ioc{refang(trimmed.substr(0, comma)), std::move(type)};
    }

    std::string value = refang(trimmed);
    std::optional<std::string> type = classify(text::trim(value));
    if (!type) return std::nullopt;
    return Ioc{std::move(value), std::move(*type)};
}

std::vector<Ioc> parse_ioc_text(std::string_view input) {
    std::string repaired;
    if (!text::is_valid_utf8(input)) {
        repaired = text::repair_utf8(input);
        input = repaired;
    }
    std::vector<Ioc> out;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t nl = input.find('\n', start);
        const bool last = nl == std::string_view::npos;
        std::string_view line = input.substr(start, last ? std::string_view::npos : nl - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto ioc = parse_ioc_line(line)) out.push_back(std::move(*ioc));
        if (last) break;
        start = nl + 1;
    }
    return out;
}

std::int64_t store_iocs(store::Connection& conn, std::int64_t item_id, const std::vector<Ioc>& iocs) {
    if (iocs.empty()) return 0;
    const std::string now = format_rfc3339(process_clock().now());
    store::Transaction tx(conn, "BEGIN DEFERRED");
    store::Statement& insert = conn.prepare_cached(
        "INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at, ingested_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    struct Resetter {
        store::Statement& s;
        ~Resetter() { s.reset(); }
    } resetter{insert};
    std::int64_t inserted = 0;
    for (const Ioc& ioc : iocs) {
        insert.reset();
        insert.bind_all({item_id, ioc.type, ioc.value, now, now});
        insert.step();
        inserted += conn.changes();
    }
    insert.reset();
    tx.commit();
    return inserted;
}

std::vector<Ioc> find_article_iocs(std::string_view input) {
    std::string repaired;
    if (!text::is_valid_utf8(input)) {
        repaired = text::repair_utf8(input);
        input = repaired;
    }
    std::vector<Ioc> out;
    for (const ArticlePattern& p : article_patterns()) {
        p.pattern->for_each(input, [&](const Match& m) {
            out.push_back(Ioc{std::string(m.group(input)), std::string(p.type)});
        });
    }
    return out;
}

void extract_article_iocs(store::Connection& conn, std::int64_t item_id, std::string_view text,
                          const std::string& first_seen_at) {
    std::vector<Ioc> found;
    try {
        found = find_article_iocs(text);
    } catch (const std::exception&) {
        return;
    }
    for (const Ioc& ioc : found) {
        try {
            conn.execute(
                "INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at) "
                "VALUES (?1, ?2, ?3, ?4)",
                {item_id, ioc.type, ioc.value, first_seen_at});
        } catch (const std::exception&) {
            // A row that cannot be inserted is simply absent.
        }
    }
}

}  // namespace orvik::ioc
