#include "ioc/ioc.h"

#include <algorithm>

#include "base/clock.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/time.h"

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
    static const Regex ip(R"(\b(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\b)");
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
        {"[.]", "."},           {"(.)", "."},       {" dot ", "."},
        {"[dot]", "."},         {" . ", "."},       {"hxxps://", "https://"},
        {"hxxp://", "http://"}, {"hxxps", "https"}, {"hxxp", "http"},
        {"[:]", ":"},           {"[/]", "/"},       {"[://]", "://"},
        {"[at]", "@"},          {" at ", "@"},
    };
    std::string s(text::trim(text));
    // Most steps find nothing: those cost a search, not a copy.
    for (const auto& [from, to] : steps)
        if (s.find(from) != std::string::npos) s = text::replace_all(s, from, to);
    return s;
}

std::optional<std::string> classify(std::string_view value) {
    // Cheap tests of what each pattern needs (a pattern is only tried when its
    // test passes, which changes no result): an address has three dots, a URL
    // "://", an e-mail address "@", a CVE id "-", a domain "."; every pattern
    // needs a non-empty value.
    if (value.empty()) return std::nullopt;
    const auto has = [&](std::string_view what) { return value.find(what) != std::string_view::npos; };
    const bool dot = has(".");
    const bool needed[6] = {
        dot && std::count(value.begin(), value.end(), '.') >= 3, has("://"), has("@"), has("-"), dot, true,
    };
    const auto& all = classifiers();
    for (std::size_t k = 0; k < all.size(); ++k) {
        const Classifier& c = all[k];
        if (!needed[k] || !c.pattern->is_match(value)) continue;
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
    out.reserve(static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1);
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
    return store::insert_iocs(conn, item_id, iocs, format_rfc3339(process_clock().now()));
}

// The article patterns only ever match inside certain runs of text, so the
// scan looks for those runs first and lets each pattern confirm (through the
// regex engine, with the real text around the run visible to its word
// boundaries) only where it can match:
// - a digest is a run of ASCII hex digits; hex digits are word characters, so
//   a match of \b[hex]{n}\b is exactly a maximal run of n of them;
// - an address consists of digits (any Unicode decimal digit, so non-ASCII
//   bytes count as possible digits) and dots, with three dots.
// The matches and their order are those of running each pattern over the
// whole text.
namespace {

bool is_ascii_hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool may_be_in_address(unsigned char c) { return (c >= '0' && c <= '9') || c == '.' || c >= 0x80; }

void find_addresses(std::string_view text, const Regex& pattern, std::vector<Ioc>& out) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (!may_be_in_address(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        int dots = 0;
        while (j < n && may_be_in_address(static_cast<unsigned char>(text[j]))) {
            dots += text[j] == '.';
            ++j;
        }
        if (dots >= 3 && j - i >= 7) {
            const std::string_view window = text::through_next_char(text, j);
            std::size_t pos = i;
            while (pos < j) {
                std::optional<Match> m = pattern.find(window, pos);
                if (!m || m->start() >= j) break;
                out.push_back(Ioc{std::string(m->group(window)), std::string(IocType::ip)});
                pos = m->end() > m->start() ? m->end() : m->start() + 1;
            }
        }
        i = j;
    }
}

}  // namespace

std::vector<Ioc> find_article_iocs(std::string_view input) {
    std::string repaired;
    if (!text::is_valid_utf8(input)) {
        repaired = text::repair_utf8(input);
        input = repaired;
    }
    const auto& patterns = article_patterns();
    std::vector<Ioc> out;
    find_addresses(input, *patterns[0].pattern, out);

    std::vector<Ioc> by_length[3];  // md5, sha1, sha256
    const std::size_t n = input.size();
    std::size_t i = 0;
    while (i < n) {
        if (!is_ascii_hex(static_cast<unsigned char>(input[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && is_ascii_hex(static_cast<unsigned char>(input[j]))) ++j;
        const std::size_t len = j - i;
        const int slot = len == 32 ? 0 : len == 40 ? 1 : len == 64 ? 2 : -1;
        if (slot >= 0) {
            const ArticlePattern& p = patterns[static_cast<std::size_t>(slot) + 1];
            const std::string_view window = text::through_next_char(input, j);
            if (std::optional<Match> m = p.pattern->find(window, i); m && m->start() == i) {
                by_length[slot].push_back(Ioc{std::string(m->group(window)), std::string(p.type)});
            }
        }
        i = j;
    }
    for (auto& list : by_length) {
        for (Ioc& ioc : list) out.push_back(std::move(ioc));
    }
    return out;
}

std::vector<Ioc> scan_article_iocs(std::string_view text) {
    try {
        return find_article_iocs(text);
    } catch (const Error&) {  // only compiling the patterns can fail
        return {};
    }
}

void extract_article_iocs(store::Connection& conn, std::int64_t item_id, std::string_view text,
                          const std::string& first_seen_at) {
    store_article_iocs(conn, item_id, scan_article_iocs(text), first_seen_at);
}

void store_article_iocs(store::Connection& conn, std::int64_t item_id, const std::vector<Ioc>& found,
                        const std::string& first_seen_at) {
    store::insert_article_iocs(conn, item_id, found, first_seen_at);
}

}  // namespace orvik::ioc
