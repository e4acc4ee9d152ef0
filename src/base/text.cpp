/*
 * UTF-8 text helpers built around one decoder, decode_at, which reads a single character and, on
 * bad input, reports the maximal ill-formed subpart. That lets validation, repair, decoding,
 * counting, trimming, splitting and escaping treat broken bytes the same way. Hot ASCII paths test
 * eight bytes at a time by loading them into a 64-bit word. Case mapping, character properties and
 * column widths are handed to libunistring. The functions keep no state and return views into
 * their input or newly built strings.
 */
#include "base/text.h"

#include <cstring>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include <unicase.h>
#include <unictype.h>
#include <uniwidth.h>

namespace orvik::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Result of decode_at: on failure cp is U+FFFD and len is the number of bytes that one replacement
// stands for.
struct Decoded {
    char32_t cp;
    std::size_t len;  // bytes consumed: the character, or the maximal invalid subpart (>= 1)
    bool valid;
};

// Decodes one character at byte i (i < s.size()). An invalid sequence reports
// the length of its maximal subpart, so repair replaces each ill-formed
// subsequence with one U+FFFD.
Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 80-9F would encode code points below U+0800 in three bytes, an overlong form, so
        // after E0 the second byte must start at A0.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // F0 80-8F would be overlong, and F4 90 and above would go past U+10FFFF, hence the
        // narrowed bounds.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0 and C1 can only start overlong two-byte forms, F5-FF start nothing valid, and a lone
        // continuation byte starts nothing: each is one replacement of one byte.
        return {kReplacement, 1, false};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        // The text ends mid-sequence: k counts the lead and the good continuation bytes so far, so
        // E2 82 at the end is one replacement of 2 bytes.
        if (i + k >= s.size()) return {kReplacement, k, false};
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        // A byte out of range ends the subpart before it: E0 80 fails with length 1, then 80 fails
        // on its own, giving two replacements in all.
        if (b < l || b > h) return {kReplacement, k, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Frees the malloc'd buffer that libunistring returns when it is given no result buffer.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// Runs a libunistring case mapper with no language and no normalization. The input is repaired
// first, so the mapper only sees well-formed UTF-8, and empty text returns before any call.
template <typename Fn>
std::string map_case(std::string_view s, Fn fn) {
    std::string input;
    if (!is_valid_utf8(s)) {
        input = repair_utf8(s);
        s = input;
    }
    if (s.empty()) return {};
    std::size_t len = 0;
    std::unique_ptr<uint8_t, FreeDeleter> out(
        fn(reinterpret_cast<const uint8_t*>(s.data()), s.size(), nullptr, nullptr, nullptr, &len));
    if (!out) return std::string(s);  // out of memory: keep the text as it is
    return std::string(reinterpret_cast<const char*>(out.get()), len);
}

}  // namespace

namespace {

// True when all eight bytes at `p` lie in 0x20-0x7E.
bool printable_ascii8(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    // Subtracting 0x20 from each byte sets the high bit of a byte below 0x20, and masking with ~x
    // drops bytes whose high bit was already set. A borrow between bytes can only start at a byte
    // already below 0x20, so the answer stays exact.
    const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;           // some byte < 0x20
    // Adding 1 to each byte turns 0x7F into 0x80, and OR with x keeps the high bit of bytes at
    // 0x80 or above. A carry can only come out of an 0xFF byte, which is caught anyway.
    const std::uint64_t above_tilde = ((x + kOnes * (127 - 0x7E)) | x) & kHigh;  // some byte > 0x7E
    return (below_space | above_tilde) == 0;
}

// True when all eight bytes at `p` are ASCII.
bool ascii8(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return (x & 0x8080808080808080ULL) == 0;
}

}  // namespace

// Length of the leading run of bytes in 0x20-0x7E, whole words first and then byte by byte for the
// tail. It is 0 for empty text or for text that starts with a control or a non-ASCII byte.
std::size_t printable_ascii_run(std::string_view s) {
    std::size_t i = 0;
    while (i + 8 <= s.size() && printable_ascii8(s.data() + i)) i += 8;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
           static_cast<unsigned char>(s[i]) < 0x7F)
        ++i;
    return i;
}

// Accepts exactly what decode_at accepts, so overlong forms, surrogates, code points above
// U+10FFFF and sequences cut off by the end are rejected. Empty text is valid.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII, most text, eight bytes at a time.
        while (i + 8 <= s.size() && ascii8(s.data() + i)) i += 8;
        if (i >= s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode_at(s, i);
        if (!d.valid) return false;
        i += d.len;
    }
    return true;
}

// Copies valid characters byte for byte and writes one U+FFFD (EF BF BD) per maximal ill-formed
// subpart. C3 28 becomes EF BF BD 28, and a trailing E2 82 becomes a single EF BF BD.
std::string repair_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out.push_back(s[i++]);
            continue;
        }
        const Decoded d = decode_at(s, i);
        if (d.valid)
            out.append(s.substr(i, d.len));
        else
            out.append("\xEF\xBF\xBD");
        i += d.len;
    }
    return out;
}

// Exactly the 25 code points of Unicode's White_Space property; zero-width space U+200B and U+FEFF
// are not among them.
bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2000:
        case 0x2001:
        case 0x2002:
        case 0x2003:
        case 0x2004:
        case 0x2005:
        case 0x2006:
        case 0x2007:
        case 0x2008:
        case 0x2009:
        case 0x200A:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return false;
    }
}

// Each property test rejects values above U+10FFFF before calling libunistring, so any char32_t
// may be passed.
bool is_alphabetic(char32_t c) { return c <= 0x10FFFF && uc_is_property_alphabetic(c); }
bool is_uppercase(char32_t c) { return c <= 0x10FFFF && uc_is_property_uppercase(c); }
bool is_lowercase(char32_t c) { return c <= 0x10FFFF && uc_is_property_lowercase(c); }
bool is_numeric(char32_t c) { return c <= 0x10FFFF && uc_is_general_category(c, UC_CATEGORY_N); }
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// In ASCII, word characters are letters, digits and underscore. Beyond ASCII they are alphabetic
// characters, combining marks, decimal digits, connector punctuation and the join controls.
bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    return c <= 0x10FFFF && (uc_is_property_alphabetic(c) || uc_is_general_category(c, UC_CATEGORY_M) ||
                             uc_is_general_category(c, UC_CATEGORY_Nd) ||
                             uc_is_general_category(c, UC_CATEGORY_Pc) || uc_is_property_join_control(c));
}

bool is_closing_char(char32_t c) {
    switch (c) {
        case U'"':
        case U'\'':
        case U')':
        case U']':
        case U'\u00BB':
        case U'\u2019':
        case U'\u201D': return true;
        default: return false;
    }
}

// Stops at the first byte that is not a valid white-space character, so invalid bytes are never
// trimmed; the result is a view into s.
std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode_at(s, i);
        if (!d.valid || !is_white_space(d.cp)) break;
        i += d.len;
    }
    return s.substr(i);
}

// Walks back one character at a time, and trimming stops unless the candidate start decodes to a
// white-space character ending exactly at end. For a then C2 A0, start steps from 2 to 1, C2 A0
// decodes to U+00A0 ending at 3, and a is left.
std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last character (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
        const Decoded d = decode_at(s, start);
        if (!d.valid || start + d.len != end || !is_white_space(d.cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

// Largest index no greater than max_bytes that is not inside a character. For 61 E2 82 AC with
// max_bytes 2, byte 2 is a continuation and the lead E2 one back decodes to 3 bytes, more than 1,
// so the answer is 1. A max_bytes at or past the end gives s.size().
std::size_t floor_char_boundary(std::string_view s, std::size_t max_bytes) {
    if (max_bytes >= s.size()) return s.size();
    std::size_t i = max_bytes;
    if (!is_continuation(static_cast<unsigned char>(s[i]))) return i;
    // i is inside a character when a lead byte up to three bytes back covers it.
    for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
        const std::size_t j = i - back;
        const auto b = static_cast<unsigned char>(s[j]);
        if (is_continuation(b)) continue;
        const Decoded d = decode_at(s, j);
        // The lead's sequence covers i only when its length is greater than the distance back; an
        // invalid lead reports a shorter length, and i is kept.
        if (d.len > back) return j;
        return i;
    }
    return i;
}

// Trims, then turns each run of white space into one space. An invalid byte reads as U+FFFD
// through next_char and is copied unchanged, because the output takes the original bytes from
// start to i.
std::string collapse_whitespace(std::string_view input) {
    const std::string_view s = trim(input);
    std::string out;
    out.reserve(s.size());
    bool in_space = false;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(s, i);
        if (is_white_space(c)) {
            if (!in_space) out.push_back(' ');
            in_space = true;
        } else {
            out.append(s.substr(start, i - start));
            in_space = false;
        }
    }
    return out;
}

// Never ends inside a multi-byte character, so the prefix may be up to three bytes shorter than
// max_bytes.
std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes) {
    return s.substr(0, floor_char_boundary(s, max_bytes));
}

std::string to_lower(std::string_view s) { return map_case(s, u8_tolower); }
std::string to_upper(std::string_view s) { return map_case(s, u8_toupper); }

// Only A-Z and a-z change; every other byte, UTF-8 included, is copied as it is.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {
char lower_ascii_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Compares byte by byte and folds only ASCII letters, so non-ASCII text must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii_char(a[i]) != lower_ascii_char(b[i])) return false;
    return true;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// Code points past U+10FFFF and surrogates are written as U+FFFD, so the output is always
// well-formed. The branches give 1 to 4 bytes; for example U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Unlike decode and repair_utf8, an invalid sequence moves i by only one byte, so a trailing E2 82
// yields two U+FFFD here. Past the end it returns U+FFFD and leaves i where it is.
char32_t next_char(std::string_view s, std::size_t& i) {
    if (i >= s.size()) return kReplacement;
    const Decoded d = decode_at(s, i);
    if (!d.valid) {
        ++i;
        return kReplacement;
    }
    i += d.len;
    return d.cp;
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode_at(s, i);
        out.push_back(d.cp);  // U+FFFD for each maximal invalid subpart, as repair_utf8
        i += d.len;
    }
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// Counts characters the way decode does: each maximal ill-formed subpart counts as one.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        i += decode_at(s, i).len;
        ++n;
    }
    return n;
}

// Splits on LF and drops one CR before each break, so CRLF works too. A final LF adds no empty
// line: a\n gives one line, a\n\nb gives a, an empty line and b, and empty text gives none.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t nl = s.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? s.size() : nl;
        std::size_t line_end = end;
        if (line_end > start && s[line_end - 1] == '\r') --line_end;
        lines.push_back(s.substr(start, line_end - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Counts steps from white space into other text and stops once stop_at words are found. ASCII
// bytes are tested directly and step one byte, while next_char moves i past other bytes. Invalid
// bytes read as U+FFFD and count as word text, so a, two spaces, b gives 2.
std::size_t count_words(std::string_view s, std::size_t stop_at) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size() && words < stop_at;) {
        const auto b = static_cast<unsigned char>(s[i]);
        const bool ws = b < 0x80 ? (b == ' ' || (b >= 0x09 && b <= 0x0D)) : is_white_space(next_char(s, i));
        if (b < 0x80) ++i;
        if (!ws && !in_word) ++words;
        in_word = !ws;
    }
    return words;
}

// Invalid subparts are not white space, so they stay inside words; the returned views point into
// s.
std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t word_start = std::string_view::npos;
    while (i < s.size()) {
        const Decoded d = decode_at(s, i);
        const bool ws = d.valid && is_white_space(d.cp);
        if (ws) {
            if (word_start != std::string_view::npos) {
                words.push_back(s.substr(word_start, i - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = i;
        }
        i += d.len;
    }
    if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
    return words;
}

// A negative width from uc_width adds nothing, and an invalid subpart is measured as U+FFFD.
std::size_t display_width(std::string_view s) {
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x80) {  // ASCII: printable characters take one column, controls none
            width += (byte >= 0x20 && byte < 0x7F) ? 1 : 0;
            ++i;
            continue;
        }
        const Decoded d = decode_at(s, i);
        i += d.len;
        const int w = uc_width(d.cp, "UTF-8");
        if (w > 0) width += static_cast<std::size_t>(w);
    }
    return width;
}

// Replaces non-overlapping matches from left to right and resumes after each one, so replacing aa
// in aaa makes one replacement. An empty from would never advance, hence the early return.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

namespace {
// Bytes that can continue a token: ASCII letters and digits, - . _ ~ %, and every non-ASCII byte.
bool is_token_byte(char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '%' || static_cast<unsigned char>(c) >= 0x80;
}
}  // namespace

// Replaces only whole occurrences: an end of the token that is itself a token byte must not touch
// another token byte in s. With token id and to X, the match inside valid follows l and is
// skipped, so id valid id gives X valid X; a token starting with a byte such as $ gets no start
// check.
std::string replace_token(std::string_view s, std::string_view token, std::string_view to) {
    if (token.empty()) return std::string(s);
    const bool open_start = is_token_byte(token.front());
    const bool open_end = is_token_byte(token.back());
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;   // copied up to here
    std::size_t from = 0;  // searched from here
    while (true) {
        const std::size_t hit = s.find(token, from);
        if (hit == std::string_view::npos) break;
        const std::size_t end = hit + token.size();
        const bool whole = !(open_start && hit > 0 && is_token_byte(s[hit - 1])) &&
                           !(open_end && end < s.size() && is_token_byte(s[end]));
        if (!whole) {
            // A rejected hit resumes one byte later, so a match overlapping it can still be found;
            // pos stays, and the text since the last replacement is copied only at the next one.
            from = hit + 1;
            continue;
        }
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = from = end;
    }
    out.append(s.substr(pos));
    return out;
}

// Moves to a larger unit only while the value is an exact multiple of 1024, up to GiB: 2048 gives
// 2 KiB, 1536 stays 1536 bytes, and 0 stays 0 bytes.
std::string byte_size_text(std::size_t bytes) {
    constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB"};
    std::size_t unit = 0;
    while (unit + 1 < std::size(kUnits) && bytes >= 1024 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + " " + kUnits[unit];
}

// Whole seconds show as seconds: 2000 gives 2 s, 1500 gives 1500 ms, and 0 gives 0 s.
std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// Prefix of s through the character that starts at end, taking up to three continuation bytes
// after it: for a, then €, then b, with end 1, the prefix is a and the three bytes of €. An end at
// or past the size returns s whole.
std::string_view through_next_char(std::string_view s, std::size_t end) {
    if (end >= s.size()) return s;
    std::size_t stop = end + 1;
    while (stop < s.size() && stop < end + 4 && (static_cast<unsigned char>(s[stop]) & 0xC0) == 0x80) ++stop;
    return s.substr(0, stop);
}

namespace {

// C0 controls except newline, DEL, the C1 controls, and the bidirectional embedding, override and
// isolate controls.
bool shown_as_escape(char32_t c) {
    return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void append_hex_escape(std::string& out, const char* prefix, std::uint32_t value, const char* suffix) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out += prefix;
    if (n == 1) out += '0';
    while (n > 0) out += digits[--n];
    out += suffix;
}

}  // namespace

std::string terminal_safe(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of plain characters are copied whole.
        std::size_t run = i;
        while (run < s.size()) {
            // Eight printable ASCII characters at a time.
            while (run + 8 <= s.size() && printable_ascii8(s.data() + run)) run += 8;
            if (run >= s.size()) break;
            const auto b = static_cast<unsigned char>(s[run]);
            if (b < 0x80) {
                if (shown_as_escape(b)) break;
                ++run;
                continue;
            }
            // Well-formed two- and three-byte sequences without decoding:
            // there the escaped ranges are C2 80-9F (C1), E2 80 AA-AE and
            // E2 81 A6-A9 (bidirectional controls).
            const auto b1 = run + 1 < s.size() ? static_cast<unsigned char>(s[run + 1]) : 0;
            if (b >= 0xC2 && b <= 0xDF && is_continuation(b1)) {
                if (b == 0xC2 && b1 < 0xA0) break;
                run += 2;
                continue;
            }
            const auto b2 = run + 2 < s.size() ? static_cast<unsigned char>(s[run + 2]) : 0;
            // E0 and ED leads need narrowed second-byte ranges, and four-byte leads need more
            // bytes, so those fall through to decode_at.
            if (b >= 0xE1 && b <= 0xEF && b != 0xED && is_continuation(b1) && is_continuation(b2)) {
                if (b == 0xE2 &&
                    ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)))
                    break;
                run += 3;
                continue;
            }
            // Everything else, invalid bytes included, goes through the full decoder; an invalid
            // subpart or an escaped code point ends the run.
            const Decoded d = decode_at(s, run);
            if (!d.valid || shown_as_escape(d.cp)) break;
            run += d.len;
        }
        out.append(s.substr(i, run - i));
        i = run;
        if (i >= s.size()) break;
        // The run stopped at a character that must be escaped, and it is decoded again here to
        // choose the form.
        const Decoded d = decode_at(s, i);
        if (!d.valid) {
            for (std::size_t k = 0; k < d.len; ++k)
                append_hex_escape(out, "\\x", static_cast<unsigned char>(s[i + k]), "");
        } else if (d.cp < 0x80) {
            append_hex_escape(out, "\\x", d.cp, "");
        } else {
            append_hex_escape(out, "\\u{", d.cp, "}");
        }
        i += d.len;
    }
    return out;
}

std::string printable_peer_text(std::string_view s, std::size_t cap) {
    const std::string_view cut = cut_at_boundary(s, cap);
    const std::string repaired = repair_utf8(cut);
    std::string out;
    out.reserve(repaired.size());
    std::size_t i = 0;
    while (i < repaired.size()) {
        const std::size_t start = i;
        const char32_t c = next_char(repaired, i);
        const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) ||
                             (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (!control) {
            out.append(repaired, start, i - start);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(c));
            out += buf;
        }
    }
    // A cut text tells how long the whole was: cap 5 on 12 bytes ends with ... (12 bytes in all).
    if (cut.size() < s.size()) out += "... (" + std::to_string(s.size()) + " bytes in all)";
    return out;
}

}  // namespace orvik::text
