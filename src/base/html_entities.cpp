/*
 * Decodes HTML character references. match_char_ref sends "&#" forms to match_numeric and looks
 * names up in the sorted table by binary search, falling back to legacy prefixes when not strict.
 * decode_html_references scans from one '&' to the next, copying the text between them and
 * replacing each reference that matches. Numeric values are mapped through html_numeric_reference
 * before being encoded as UTF-8.
 */
#include "base/html_entities.h"

#include <algorithm>

#include "base/charset.h"
#include "base/html_entities_table.h"
#include "base/text.h"

namespace orvik {
namespace {

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const detail::NamedCharRef* find_named(std::string_view name) {
    const detail::NamedCharRef* begin = detail::kNamedCharRefs;
    const detail::NamedCharRef* end = begin + detail::kNamedCharRefCount;
    const auto* it = std::lower_bound(
        begin, end, name, [](const detail::NamedCharRef& r, std::string_view n) { return r.name < n; });
    return it != end && it->name == name ? it : nullptr;
}

// The longest name in the table is 31 characters.
constexpr std::size_t kMaxNameLength = 32;

std::optional<CharRef> match_numeric(std::string_view s, bool strict) {
    // s starts with "&#"
    std::size_t i = 2;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_start = i;
    unsigned long long value = 0;
    for (; i < s.size(); ++i) {
        const int d = hex ? text::hex_value(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) break;
        // Accumulation stops once the value passes 0x10FFFF, but digits are still consumed, so
        // "&#99999999999999999999;" is read whole without overflow and maps to U+FFFD.
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
    }
    // "&#;" and "&#x;" contain no digits, so they are not references.
    if (i == digits_start) return std::nullopt;
    if (i < s.size() && s[i] == ';')
        ++i;
    else if (strict)
        return std::nullopt;
    CharRef r;
    // The length runs from the '&' through the optional ';': "&#65;" has length 5 and value "A".
    r.length = i;
    text::append_utf8(r.value, html_numeric_reference(value));
    return r;
}

}  // namespace

std::optional<std::string_view> html_named_reference(std::string_view name) {
    if (const auto* r = find_named(name)) return r->value;
    return std::nullopt;
}

char32_t html_numeric_reference(unsigned long long value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F) return charset::windows1252_char(static_cast<unsigned char>(value));
    return static_cast<char32_t>(value);
}

std::optional<CharRef> match_char_ref(std::string_view s, bool strict) {
    if (s.size() < 2 || s[0] != '&') return std::nullopt;
    if (s[1] == '#') return match_numeric(s, strict);
    std::size_t n = 1;
    while (n < s.size() && n <= kMaxNameLength && is_alnum(s[n])) ++n;
    const std::string_view run = s.substr(1, n - 1);
    if (run.empty()) return std::nullopt;
    if (n < s.size() && s[n] == ';')
        if (const auto* r = find_named(run)) return CharRef{n + 1, std::string(r->value)};
    if (strict) return std::nullopt;
    // Without a ';', prefixes of the run are tried from longest to shortest, and only names marked
    // legacy count; the length includes the '&', so a 3-letter legacy name consumes 4 bytes.
    for (std::size_t len = run.size(); len >= 2; --len) {
        const auto* r = find_named(run.substr(0, len));
        if (r && r->legacy) return CharRef{len + 1, std::string(r->value)};
    }
    return std::nullopt;
}

std::string decode_html_references(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        if (auto r = match_char_ref(s.substr(amp), false)) {
            out += r->value;
            i = amp + r->length;
        } else {
            // An '&' that starts no reference is copied as is, and scanning resumes at the next
            // byte.
            out.push_back('&');
            i = amp + 1;
        }
    }
    return out;
}

}  // namespace orvik
