/*
 * Byte-level helpers over raw markup that fold ASCII case only. find_ci underlies the rest:
 * find_element pairs an opening prefix with the next closing text, and find_elements and
 * remove_elements step through such spans without overlap. The remove and replace functions copy
 * the input around what they match and leave an unterminated match as written.
 * find_executive_summary_heading matches a heading by hand, memoizing runs of tags, and its white
 * space includes non-ASCII White_Space characters.
 */
#include "html/markup_scan.h"

#include <cstring>
#include <unordered_map>

#include "base/text.h"

namespace orvik::html::detail {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci_at(std::string_view s, std::size_t i, std::string_view prefix) {
    // Written so no subtraction can wrap: `i` past the end, or fewer bytes left than the prefix
    // needs, is simply no match.
    if (i > s.size() || s.size() - i < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        if (lower(s[i + k]) != lower(prefix[k])) return false;
    }
    return true;
}

// Byte length of the White_Space character at i, 0 when there is none.
std::size_t ws_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[i]);
    // ASCII white space here is the space and 0x09 to 0x0D, vertical tab included; a byte from
    // 0x80 starts a UTF-8 character that is decoded and tested, giving its whole byte length when
    // it is White_Space.
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    std::size_t j = i;
    const char32_t cp = text::next_char(s, j);
    return text::is_white_space(cp) ? j - i : 0;
}

std::size_t skip_ws(std::string_view s, std::size_t i) {
    while (std::size_t len = ws_at(s, i)) i += len;
    return i;
}

}  // namespace

std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from) {
    // An empty needle matches at `from` itself, or nowhere when `from` lies past the end.
    if (needle.empty()) return from <= s.size() ? from : std::string_view::npos;
    const char first = needle[0];
    // Only a needle starting with a letter needs the case-folding scan; any other first byte is
    // located with memchr.
    const bool letter = lower(first) != first || (first >= 'a' && first <= 'z');
    for (std::size_t i = from; i < s.size();) {
        std::size_t at;
        if (!letter) {
            const void* hit = std::memchr(s.data() + i, first, s.size() - i);
            if (hit == nullptr) return std::string_view::npos;
            at = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
        } else {
            at = i;
            while (at < s.size() && lower(s[at]) != lower(first)) ++at;
            if (at == s.size()) return std::string_view::npos;
        }
        // A first-byte hit that fails the full comparison resumes one byte on, so overlapping
        // candidates are still tried.
        if (starts_with_ci_at(s, at, needle)) return at;
        i = at + 1;
    }
    return std::string_view::npos;
}

std::optional<ElementSpan> find_element(std::string_view s, std::string_view open, std::string_view close,
                                        std::size_t from) {
    const std::size_t p = find_ci(s, open, from);
    if (p == std::string_view::npos) return std::nullopt;
    // The opening tag ends at the first '>' after the name; when no closing
    // text follows it, no later start can match either.
    const std::size_t g = s.find('>', p + open.size());
    if (g == std::string_view::npos) return std::nullopt;
    const std::size_t e = find_ci(s, close, g + 1);
    if (e == std::string_view::npos) return std::nullopt;
    // The positions are the element's start, just past the opening tag's '>', the start of the
    // closing text and just past it: for "<b x>hi</b>" with "<b" and "</b>" that is 0, 5, 7, 11.
    return ElementSpan{p, g + 1, e, e + close.size()};
}

std::vector<ElementSpan> find_elements(std::string_view s, std::string_view open, std::string_view close) {
    std::vector<ElementSpan> out;
    std::size_t pos = 0;
    while (auto m = find_element(s, open, close, pos)) {
        out.push_back(*m);
        // The next search starts at the previous span's end, so spans never overlap.
        pos = m->end;
    }
    return out;
}

std::string remove_elements(std::string_view s, std::string_view open, std::string_view close) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    // The loop stops at the first start with no close after it; from there on the input is copied
    // unchanged.
    while (auto m = find_element(s, open, close, pos)) {
        out.append(s.substr(pos, m->start - pos));
        pos = m->end;
    }
    out.append(s.substr(pos));
    return out;
}

std::string remove_start_tags(std::string_view s, std::string_view open) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        // Only the start tag through its '>' is removed, its content and any end tag stay; a start
        // with no '>' after it ends the removals.
        const std::size_t p = find_ci(s, open, pos);
        if (p == std::string_view::npos) break;
        const std::size_t g = s.find('>', p + open.size());
        if (g == std::string_view::npos) break;
        out.append(s.substr(pos, p - pos));
        pos = g + 1;
    }
    out.append(s.substr(pos));
    return out;
}

std::string remove_comments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t p = s.find("<!--", pos);
        if (p == std::string_view::npos) break;
        // An unclosed comment and everything after it are kept as written.
        const std::size_t e = s.find("-->", p + 4);
        if (e == std::string_view::npos) break;
        out.append(s.substr(pos, p - pos));
        pos = e + 3;
    }
    out.append(s.substr(pos));
    return out;
}

std::string replace_tags(std::string_view s, std::string_view replacement) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    std::size_t scan = 0;
    for (;;) {
        const std::size_t p = s.find('<', scan);
        if (p == std::string_view::npos) break;
        // A '<' at the very end or followed by '>' is skipped, and the search goes on from the
        // next byte.
        if (p + 1 >= s.size() || s[p + 1] == '>') {  // "<>" is no tag
            scan = p + 1;
            continue;
        }
        // Everything from '<' to the next '>' counts as one tag: replace_tags("a<b>c", " ") gives
        // "a c".
        const std::size_t q = s.find('>', p + 1);
        if (q == std::string_view::npos) break;  // no later '<' can close either
        out.append(s.substr(pos, p - pos));
        out.append(replacement);
        pos = scan = q + 1;
    }
    out.append(s.substr(pos));
    return out;
}

// Returns the span from the "<h1" to "<h4" of the first heading whose words are "executive", white
// space and "summary" in any case, with only white space and tags around them, to the end of its
// closing </h1> to </h4> tag.
std::optional<std::pair<std::size_t, std::size_t>> find_executive_summary_heading(std::string_view s) {
    const std::size_t npos = std::string_view::npos;
    const std::size_t n = s.size();

    // The end of the tag "<[^>]+>" starting at x, or npos.
    auto tag_end = [&](std::size_t x) -> std::size_t {
        if (x + 1 >= n || s[x] != '<' || s[x + 1] == '>') return npos;
        const std::size_t q = s.find('>', x + 1);
        return q == npos ? npos : q + 1;
    };
    // The end of the run of consecutive tags from x. A run is walked once;
    // every tag start on it remembers where the run ends.
    std::unordered_map<std::size_t, std::size_t> run_end;
    // A position that starts no tag is a run of length zero and comes back unchanged.
    auto chain_end = [&](std::size_t x) {
        std::vector<std::size_t> path;
        std::size_t y = x;
        for (;;) {
            if (auto it = run_end.find(y); it != run_end.end()) {
                y = it->second;
                break;
            }
            const std::size_t next = tag_end(y);
            if (next == npos) break;
            path.push_back(y);
            y = next;
        }
        for (std::size_t p : path) run_end[p] = y;
        return y;
    };
    // True for "</h1>" to "</h4>" exactly, the 'h' in either case and nothing else inside the tag.
    auto closing_heading_at = [&](std::size_t b) {
        return b + 4 < n && s[b] == '<' && s[b + 1] == '/' && lower(s[b + 2]) == 'h' && s[b + 3] >= '1' &&
               s[b + 3] <= '4' && s[b + 4] == '>';
    };
    // From y (after the tags before the title): the end of the whole heading, or npos.
    auto rest_from = [&](std::size_t y) -> std::size_t {
        std::size_t z = skip_ws(s, y);
        if (!starts_with_ci_at(s, z, "executive")) return npos;
        z += 9;
        // At least one white-space character must part the words, so "executivesummary" is no
        // match.
        if (ws_at(s, z) == 0) return npos;
        z = skip_ws(s, z);
        if (!starts_with_ci_at(s, z, "summary")) return npos;
        z += 7;
        // "\s*(?:<[^>]+>)*\s*</h[1-4]>": greedy, so the most tags that still
        // leave a closing heading tag after them.
        std::size_t t = skip_ws(s, z);
        std::size_t best = npos;
        // Tries the closing tag after each prefix of the tag run and keeps the last that fits: for
        // "Executive Summary</h2></div>" that is the </h2>, as "</div>" ends no heading.
        for (;;) {
            const std::size_t b = skip_ws(s, t);
            if (closing_heading_at(b)) best = b + 5;
            const std::size_t next = tag_end(t);
            if (next == npos) break;
            t = next;
        }
        return best;
    };

    std::size_t pos = 0;
    std::size_t g = npos;
    std::size_t last_g = npos, last_g_result = npos;
    std::size_t last_y = npos, last_y_result = npos;
    for (;;) {
        const std::size_t p = find_ci(s, "<h", pos);
        if (p == npos) return std::nullopt;
        pos = p + 1;
        // An "<h" without a digit 1 to 4 after it, as in <hr> or <head>, is passed over.
        if (p + 2 >= n || s[p + 2] < '1' || s[p + 2] > '4') continue;
        // The '>' found for an earlier candidate still serves while it lies past this one's digit,
        // so an "<h" inside that tag shares it, and the result cached for that '>' below.
        if (g == npos || g < p + 3) {
            g = s.find('>', p + 3);
            if (g == npos) return std::nullopt;
        }
        std::size_t result;
        if (g == last_g) {
            result = last_g_result;
        } else {
            // Tags may follow the opening tag after white space but must then stand back to back;
            // candidates whose runs end at the same place share one rest_from result.
            const std::size_t y = chain_end(skip_ws(s, g + 1));
            if (y == last_y) {
                result = last_y_result;
            } else {
                result = rest_from(y);
                last_y = y;
                last_y_result = result;
            }
            last_g = g;
            last_g_result = result;
        }
        // The first candidate that reaches a heading end wins; a failing one lets the search go on
        // from the next byte.
        if (result != npos) return std::make_pair(p, result);
    }
}

// Each run of bytes from `set` becomes one blank and nothing is trimmed: collapse_runs("a \n\n b",
// " \n") gives "a b".
std::string collapse_runs(std::string_view s, std::string_view set) {
    std::string out;
    out.reserve(s.size());
    bool in_run = false;
    for (char c : s) {
        if (set.find(c) != std::string_view::npos) {
            if (!in_run) out.push_back(' ');
            in_run = true;
        } else {
            out.push_back(c);
            in_run = false;
        }
    }
    return out;
}

std::size_t count_letters(std::string_view s) {
    std::size_t letters = 0;
    // next_char decodes one UTF-8 character and moves i past it, so each letter counts once
    // whatever its byte length.
    for (std::size_t i = 0; i < s.size();) {
        if (text::is_alphabetic(text::next_char(s, i))) ++letters;
    }
    return letters;
}

}  // namespace orvik::html::detail
