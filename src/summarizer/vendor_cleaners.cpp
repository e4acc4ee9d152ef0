// Cleaners for vendor research pages whose stored text still holds HTML.
#include <array>
#include <cmath>
#include <unordered_set>

#include "base/regex.h"
#include "base/text.h"
#include "summarizer/cleaners.h"
#include "summarizer/text_util.h"

namespace orvik::summarizer {
namespace {

using namespace detail;

// page_paragraphs replaces each of these with a blank line before any tag is stripped, so the text
// of adjacent blocks lands in separate paragraphs instead of running together.
constexpr std::array<std::string_view, 14> kBlockTags = {
    "</p>",  "</div>", "</li>", "</section>", "<br>", "<br/>", "<br />",
    "</h1>", "</h2>",  "</h3>", "</h4>",      "<p>",  "<div>", "<section>",
};

// The removals "<script[^>]*>.*?</script>", "<style[^>]*>.*?</style>",
// "<!--.*?-->" and "<[^>]+>" (case-insensitive, the dot matching line feeds),
// each applied to the whole text in this order. They are done by hand because
// a page with many openers and no closer would make the patterns rescan the
// rest of the page from every opener.
std::size_t find_ascii_ci(std::string_view hay, std::string_view needle, std::size_t from) {
    // Rejects a start past the end before the subtraction, which would otherwise wrap around as
    // unsigned.
    if (needle.empty() || from > hay.size() || hay.size() - from < needle.size())
        return std::string_view::npos;
    const char first = needle[0];
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        char c = hay[i];
        // Only the haystack byte is lowered for the quick first-byte test, so `needle` must
        // already be lower case or it can never match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == first && text::iequals_ascii(hay.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

// Removes every "<open…>…close" element; `open` and `close` are lower case.
std::string remove_elements(std::string_view s, std::string_view open, std::string_view close) {
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        std::size_t at = find_ascii_ci(s, open, from);
        if (at == std::string_view::npos) break;
        // Only the prefix is compared, so "<scripts" also counts as an opener; the element's
        // contents begin after the first following '>'.
        std::size_t gt = s.find('>', at + open.size());
        if (gt == std::string_view::npos) break;  // no later opener can match either
        std::size_t end = find_ascii_ci(s, close, gt + 1);
        // With no closer after this opener, no later opener can find one either, so the rest is
        // kept as it is and any tags in it are left for remove_tags.
        if (end == std::string_view::npos) break;
        out.append(s.substr(copied, at - copied));
        // The search resumes after the closer, so "a<script x>b</script>c" becomes "ac".
        copied = from = end + close.size();
    }
    out.append(s.substr(copied));
    return out;
}

std::string remove_comments(std::string_view s) {
    std::string out;
    std::size_t copied = 0;
    while (true) {
        std::size_t at = s.find("<!--", copied);
        if (at == std::string_view::npos) break;
        // The closer is searched after the full opener, so "<!-->" does not close itself; an
        // unclosed comment leaves the rest of the text in place.
        std::size_t end = s.find("-->", at + 4);
        if (end == std::string_view::npos) break;
        out.append(s.substr(copied, at - copied));
        copied = end + 3;
    }
    out.append(s.substr(copied));
    return out;
}

std::string remove_tags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        std::size_t at = s.find('<', from);
        if (at == std::string_view::npos) break;
        std::size_t gt = s.find('>', at + 1);
        if (gt == std::string_view::npos) break;  // no later '<' can match either
        // Resuming one byte later keeps "a<>b" unchanged, while "x<<b>y" becomes "xy" because the
        // tag then runs from the first '<'.
        if (gt == at + 1) {                       // "<>" is no tag
            from = at + 1;
            continue;
        }
        out.append(s.substr(copied, at - copied));
        copied = from = gt + 1;
    }
    out.append(s.substr(copied));
    return out;
}

// Lines that hold page scripts (the Fortinet pages inline several).
bool fortinet_script_line(std::string_view line) {
    // "NREUM" is matched case-sensitively on the original line; the list below is compared with
    // the lowered line, so its entries only match when written in lower case.
    if (line.find("NREUM") != std::string_view::npos) return true;
    static const std::array<std::string_view, 14> lowered_markers = {
        markers::kFortinetBeaconHost,
        markers::kFortinetBeaconFragment,
        "newrelic",
        "window.",
        "function(",
        "function (",
        "function loadadbtgt",
        "document.createelement('script'",
        "document.createelement(\"script\"",
        "/etc/designs/fortinet/adb-target",
        "table.details-tbl",
        "table.",
        "tr th {",
        "tr td {",
    };
    std::string lower = text::to_lower(line);
    for (std::string_view m : lowered_markers)
        if (lower.find(m) != std::string::npos) return true;
    return false;
}

std::vector<std::string> page_paragraphs(std::string_view content, bool drop_script_lines) {
    // The order matters: no-break spaces become blanks so normalize_line can collapse them, and
    // whole script, style and comment blocks are removed with their contents before the remaining
    // tags are stripped.
    std::string s = replace_nbsp(valid_utf8(content));
    for (std::string_view tag : kBlockTags) s = text::replace_all(s, tag, "\n\n");
    s = remove_elements(s, "<script", "</script>");
    s = remove_elements(s, "<style", "</style>");
    s = remove_comments(s);
    s = remove_tags(s);
    std::vector<std::string> lines;
    for (std::string_view raw : text::split_lines(s)) {
        std::string line = normalize_line(raw);
        // Script lines are emptied rather than removed, so each one acts as a paragraph break in
        // build_paragraphs.
        if (drop_script_lines && fortinet_script_line(line)) line.clear();
        lines.push_back(std::move(line));
    }
    std::vector<std::string> out;
    for (std::string& p : build_paragraphs(lines)) {
        std::string_view t = text::trim(p);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

bool has_sentence_mark(std::string_view s) { return s.find_first_of(".!?") != std::string_view::npos; }

// The start paragraph and the next one or two, while the text stays under 1800 bytes.
std::string start_with_followers(const std::vector<std::string>& kept, std::size_t start) {
    // Needs start < kept.size(). The size check comes before each addition, so the result can pass
    // 1800 bytes: a 1700-byte start plus a 500-byte follower gives 2202 bytes; at most three
    // paragraphs are joined.
    std::string out = kept[start];
    for (std::size_t i = start + 1; i < kept.size() && i <= start + 2; ++i) {
        if (out.size() >= 1800) break;
        out += "\n\n";
        out += kept[i];
    }
    return out;
}

}  // namespace

std::string clean_fortinet_article(std::string_view content) {
    static const Regex boilerplate(
        R"((?i)\b(affected platforms|impact(ed)? users|impact:|severity level|severity:|summary:|author:|posted|figure\b|victim industries|table of contents|read more|subscribe|share\b|copyright|global threat landscape report|download now)\b)");
    static const Regex script("(?i)(window\\.|function\\s*\\(|newrelic|google|gtag|" +
                              regex_escape(markers::kFortinetBeaconFragment) + "|licence|license|nr-loader)");
    // Because of (?i), [A-Z] also matches lower case, so any paragraph opening with a short label
    // such as "Note: " is dropped.
    static const Regex label(R"((?i)^[A-Z][A-Za-z0-9 /()'-]{1,30}:\s+)");
    static const Regex heading(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-\|]{1,80}\s*$)");
    // A year of this century and the word report, in either order. Paragraphs
    // hold no line feed, so this is "\b20\d{2}\b.*\breport\b|\breport\b.*\b20\d{2}\b"
    // without its rescans from every year.
    static const Regex year(R"((?i)\b20\d{2}\b)");
    static const Regex report(R"((?i)\breport\b)");
    static const Regex technical(
        R"((?i)\b(threat|attack|campaign|malware|botnet|iot|device|actor|adversar|exploit|vulnerab|fortiguard|fortinet|observed|identified|infection|spread|propagat|registry|forensic|autologger|startup|boot|persistence|dll|logging|wmi|event|timeline)\b)");

    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (std::string& p : page_paragraphs(content, true)) {
        if (boilerplate.is_match(p) || script.is_match(p) || label.is_match(p) ||
            (year.is_match(p) && report.is_match(p)))
            continue;
        if (heading.is_match(p) && !has_sentence_mark(p)) continue;
        std::string lower = text::to_lower(p);
        if (lower.find("threat landscape report") != std::string::npos) continue;
        // A pipe together with any "20" is taken for a header or breadcrumb line and dropped.
        if (p.find('|') != std::string::npos && p.find("20") != std::string::npos) continue;
        // Duplicates are detected on the lowered text, and only the first occurrence is kept.
        if (!seen.insert(lower).second) continue;
        kept.push_back(std::move(p));
    }
    if (kept.empty()) return {};
    std::size_t start = 0;
    // Starts at the first paragraph with at least 12 words, a full stop and a technical term; when
    // none qualifies, start stays at the first kept paragraph.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string& p = kept[i];
        if (word_count(p) >= 12 && p.find('.') != std::string::npos && technical.is_match(p)) {
            start = i;
            break;
        }
    }
    return start_with_followers(kept, start);
}

std::string clean_checkpoint_article(std::string_view content) {
    static const Regex cookie(R"((?i)\b(cookie|cookies|consent|privacy|gdpr|preferences)\b)");
    static const Regex subscription(R"((?i)\b(subscribe|register|captcha|your email)\b)");
    static const Regex label(R"((?i)^[A-Z][A-Za-z0-9 /()'-]{1,40}:\s+)");
    static const Regex heading(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-]{1,60}\s*$)");
    // The words are joined unescaped, so a new entry must not contain regex metacharacters.
    static const Regex keywords = [] {
        const char* words[] = {"windows",
                               "graphics",
                               "gdi",
                               "rce",
                               "code execution",
                               "memory",
                               "exposure",
                               "cve",
                               "vulnerab",
                               "exploit",
                               "heap",
                               "overflow",
                               "out-of-bounds",
                               "checkpoint research",
                               "technical details"};
        std::string pattern = "(?i)\\b(";
        bool first = true;
        for (const char* w : words) {
            if (!first) pattern += "|";
            pattern += w;
            first = false;
        }
        pattern += ")\\b";
        return Regex(pattern);
    }();

    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (std::string& p : page_paragraphs(content, false)) {
        if (cookie.is_match(p) || subscription.is_match(p) || label.is_match(p)) continue;
        // Headings are only tested on paragraphs of at most 64 bytes, and unlike the Fortinet
        // cleaner a sentence mark does not save them.
        if (p.size() <= 64 && heading.is_match(p)) continue;
        if (!seen.insert(text::to_lower(p)).second) continue;
        kept.push_back(std::move(p));
    }
    if (kept.empty()) return {};

    const std::size_t n = kept.size();
    // The skipped share is computed in single precision, as the pages were tuned with it.
    const float share = 0.35f * static_cast<float>(n);
    // std::lround rounds to the nearest integer, with halves away from zero: n = 4 gives 1.4 and
    // skips 1, n = 6 gives 2.1 and skips 2. skip always stays below n.
    const std::size_t skip = static_cast<std::size_t>(std::lround(share));
    for (std::size_t i = skip; i < n; ++i) {
        // Picks the first paragraph past the skipped share that has a keyword and at least 10
        // words.
        if (keywords.is_match(kept[i]) && word_count(kept[i]) >= 10) return start_with_followers(kept, i);
    }
    std::string out;
    // Fallback: up to three paragraphs from the middle, with no byte cap; n = 5 takes indices 2, 3
    // and 4, and n = 1 takes index 0.
    for (std::size_t i = n / 2; i < n && i < n / 2 + 3; ++i) {
        if (!out.empty()) out += "\n\n";
        out += kept[i];
    }
    return out;
}

}  // namespace orvik::summarizer
