/*
 * Scans short HTML by hand, without building a tree. fragment_text copies the text between tags,
 * drops tags, comments, doctypes and the content of script and style, and decodes character
 * references only once the tags are gone, so an escaped "&lt;b&gt;" survives as the text "<b>".
 * looks_like_html checks each tag against a short list of names and asks for at least one end tag
 * or <br>. Both rely on tag_end, which gives up on a tag at the next unquoted '<'.
 */
#include "html/fragment_text.h"

#include "base/html_entities.h"
#include "base/text.h"
#include "html/markup_scan.h"

namespace orvik::html {
namespace {

// The '>' that closes the tag opened at `lt`, skipping quoted attribute
// values; npos when the tag never closes: the text ends, or another '<'
// outside quotes comes first (so no stretch of text is scanned again for
// every '<' in it).
std::size_t tag_end(std::string_view s, std::size_t lt) {
    // A quote opens only when the last non-blank character was '=', so an apostrophe in words such
    // as "don't" does not swallow the rest of the text.
    char quote = 0;
    char prev = 0;
    for (std::size_t i = lt + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if ((c == '"' || c == '\'') && prev == '=') {
            quote = c;
        } else if (c == '>') {
            return i;
        } else if (c == '<') {
            return std::string_view::npos;
        }
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') prev = c;
    }
    return std::string_view::npos;
}

std::string tag_name(std::string_view s, std::size_t from) {
    std::string name;
    while (from < s.size() && (text::is_ascii_alpha(s[from]) || (s[from] >= '0' && s[from] <= '9')))
        name.push_back(static_cast<char>(s[from] | 0x20)), ++from;
    return name;
}

bool is_inline_html_element(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "a",     "abbr", "acronym", "b",      "big",  "blockquote", "br",   "center", "cite", "code",
        "del",   "dfn",  "div",     "em",     "font", "h1",         "h2",   "h3",     "h4",   "h5",
        "h6",    "i",    "img",     "ins",    "kbd",  "mark",       "p",    "q",      "s",    "samp",
        "small", "span", "strike",  "strong", "sub",  "sup",        "time", "tt",     "u",    "var"};
    for (auto k : kNames)
        if (name == k) return true;
    return false;
}

}  // namespace

bool looks_like_html(std::string_view s) {
    bool closed = false;
    // A '<' not followed by a letter, or by '/' and a letter, is taken as words, as in "a < b"; a
    // text with no tag at all gives false.
    for (std::size_t lt = s.find('<'); lt != std::string_view::npos; lt = s.find('<', lt + 1)) {
        const bool end_tag = lt + 1 < s.size() && s[lt + 1] == '/';
        const std::size_t at = lt + (end_tag ? 2 : 1);
        if (at >= s.size() || !text::is_ascii_alpha(s[at])) continue;
        const std::size_t end = tag_end(s, lt);
        // A single tag that never closes, or a single name outside the list, is enough to answer
        // false.
        if (end == std::string_view::npos) return false;
        const std::string name = tag_name(s, at);
        if (!is_inline_html_element(name)) return false;
        if (end_tag || name == "br") closed = true;
        lt = end;
    }
    return closed;
}

std::string fragment_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    bool script_unclosed = false, style_unclosed = false;
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, lt - i));
        const char next = lt + 1 < s.size() ? s[lt + 1] : '\0';
        if (s.compare(lt, 4, "<!--") == 0) {
            const std::size_t end = s.find("-->", lt + 4);
            i = end == std::string_view::npos ? s.size() : end + 3;
        } else if (text::is_ascii_alpha(next) ||
                   (next == '/' && lt + 2 < s.size() && text::is_ascii_alpha(s[lt + 2]))) {
            const std::size_t end = tag_end(s, lt);
            if (end == std::string_view::npos) {  // a tag that never closes is text
                out.push_back('<');
                i = lt + 1;
                continue;
            }
            i = end + 1;
            const std::string name = next == '/' ? std::string() : tag_name(s, lt + 1);
            if (name == "script" || name == "style") {
                // Their content goes too, up to the end tag; without one the
                // rest stays text (and is not searched again).
                bool& unclosed = name == "script" ? script_unclosed : style_unclosed;
                const std::size_t close =
                    unclosed ? std::string_view::npos : detail::find_ci(s, "</" + name, i);
                unclosed = close == std::string_view::npos;
                if (close != std::string_view::npos) {
                    const std::size_t close_end = s.find('>', close);
                    i = close_end == std::string_view::npos ? s.size() : close_end + 1;
                }
            }
        } else if (next == '!' || next == '?' || next == '/') {
            const std::size_t end = s.find('>', lt + 1);
            i = end == std::string_view::npos ? s.size() : end + 1;
        } else {
            out.push_back('<');
            i = lt + 1;
        }
    }
    // Decoding after tag removal keeps escaped markup as text; whitespace is collapsed last, so
    // decoded spaces are collapsed too.
    return text::collapse_whitespace(decode_html_references(out));
}

}  // namespace orvik::html
