/*
 * Turns bytes in a declared or detected encoding into UTF-8, and judges whether decoded text is
 * binary. Labels resolve through the sorted kLabels table. windows-1252 converts through a lookup
 * table built once. Other encodings go through iconv when it can open them, with one U+FFFD per
 * undecodable code unit. UTF-8, and anything iconv cannot open, goes to text::repair_utf8.
 * html_to_utf8 tries the sources in order: byte-order mark, Content-Type charset, a <meta>
 * prescan, then a UTF-8 validity test. is_binary_body counts control and replacement characters
 * over the whole text and over overlapping windows of it.
 */
#include "base/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace orvik::charset {
namespace {

// One row of kLabels; labels must be lowercase, because encoding_for_label lowercases its key
// before comparing.
struct Label {
    std::string_view label;
    std::string_view encoding;  // iconv name, or one of the two handled here
};

// The labels of the Encoding Standard that browsers follow, each with the
// encoding it stands for. Sorted by label for binary search.
constexpr Label kLabels[] = {
    {"866", "IBM866"},
    {"ansi_x3.4-1968", kWindows1252},
    {"arabic", "ISO-8859-6"},
    {"ascii", kWindows1252},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "BIG5-HKSCS"},
    {"big5-hkscs", "BIG5-HKSCS"},
    {"chinese", "GB18030"},
    {"cn-big5", "BIG5-HKSCS"},
    {"cp1250", "WINDOWS-1250"},
    {"cp1251", "WINDOWS-1251"},
    {"cp1252", kWindows1252},
    {"cp1253", "WINDOWS-1253"},
    {"cp1254", "WINDOWS-1254"},
    {"cp1255", "WINDOWS-1255"},
    {"cp1256", "WINDOWS-1256"},
    {"cp1257", "WINDOWS-1257"},
    {"cp1258", "WINDOWS-1258"},
    {"cp819", kWindows1252},
    {"cp866", "IBM866"},
    {"csbig5", "BIG5-HKSCS"},
    {"cseuckr", "CP949"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GB18030"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso58gb231280", "GB18030"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"},
    {"csisolatin1", kWindows1252},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "WINDOWS-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "CP949"},
    {"csmacintosh", "MACINTOSH"},
    {"csshiftjis", "WINDOWS-31J"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "WINDOWS-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "CP949"},
    {"gb18030", "GB18030"},
    {"gb2312", "GB18030"},
    {"gb_2312", "GB18030"},
    {"gb_2312-80", "GB18030"},
    {"gbk", "GB18030"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"ibm819", kWindows1252},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-8859-1", kWindows1252},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "WINDOWS-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-9", "WINDOWS-1254"},
    {"iso-ir-100", kWindows1252},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "WINDOWS-1254"},
    {"iso-ir-149", "CP949"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GB18030"},
    {"iso8859-1", kWindows1252},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "WINDOWS-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "WINDOWS-1254"},
    {"iso88591", kWindows1252},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "WINDOWS-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "WINDOWS-1254"},
    {"iso_8859-1", kWindows1252},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", kWindows1252},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "WINDOWS-1254"},
    {"iso_8859-9:1989", "WINDOWS-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "CP949"},
    {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601-1989", "CP949"},
    {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"},
    {"l1", kWindows1252},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "WINDOWS-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", kWindows1252},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "WINDOWS-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8"},
    {"mac", "MACINTOSH"},
    {"macintosh", "MACINTOSH"},
    {"ms932", "WINDOWS-31J"},
    {"ms_kanji", "WINDOWS-31J"},
    {"shift-jis", "WINDOWS-31J"},
    {"shift_jis", "WINDOWS-31J"},
    {"sjis", "WINDOWS-31J"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "WINDOWS-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", kUtf8},
    {"unicode11utf8", kUtf8},
    {"unicode20utf8", kUtf8},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", kWindows1252},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", kUtf8},
    {"utf8", kUtf8},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "WINDOWS-1250"},
    {"windows-1251", "WINDOWS-1251"},
    {"windows-1252", kWindows1252},
    {"windows-1253", "WINDOWS-1253"},
    {"windows-1254", "WINDOWS-1254"},
    {"windows-1255", "WINDOWS-1255"},
    {"windows-1256", "WINDOWS-1256"},
    {"windows-1257", "WINDOWS-1257"},
    {"windows-1258", "WINDOWS-1258"},
    {"windows-31j", "WINDOWS-31J"},
    {"windows-874", "WINDOWS-874"},
    {"windows-949", "CP949"},
    {"x-cp1250", "WINDOWS-1250"},
    {"x-cp1251", "WINDOWS-1251"},
    {"x-cp1252", kWindows1252},
    {"x-cp1253", "WINDOWS-1253"},
    {"x-cp1254", "WINDOWS-1254"},
    {"x-cp1255", "WINDOWS-1255"},
    {"x-cp1256", "WINDOWS-1256"},
    {"x-cp1257", "WINDOWS-1257"},
    {"x-cp1258", "WINDOWS-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GB18030"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-roman", "MACINTOSH"},
    {"x-mac-ukrainian", "MAC-CYRILLIC"},
    {"x-sjis", "WINDOWS-31J"},
    {"x-unicode20utf8", kUtf8},
    {"x-x-big5", "BIG5-HKSCS"},
};

// windows-1252 at 0x80..0x9F (the five holes keep their C1 code points).
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII whitespace as the prescan counts it; vertical tab is not included.
bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Strips only ASCII whitespace from both ends; an all-whitespace string becomes empty.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_ws(s.back())) s.remove_suffix(1);
    return s;
}

// Encoding names compare case-insensitively in ASCII, so "utf-8" matches kUtf8.
bool same_name(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

// The UTF-8 form of every windows-1252 byte (at most three bytes, padded to
// four so each is copied whole), built once.
struct Cp1252Table {
    unsigned char len[256];
    char bytes[256][4];
    Cp1252Table() {
        for (int c = 0; c < 256; ++c) {
            std::string u;
            text::append_utf8(u, windows1252_char(static_cast<unsigned char>(c)));
            len[c] = static_cast<unsigned char>(u.size());
            // Zeroing first keeps the padding bytes defined, because windows1252_to_utf8 copies
            // all four of them for every byte.
            std::memset(bytes[c], 0, 4);
            std::memcpy(bytes[c], u.data(), u.size());
        }
    }
};

std::string windows1252_to_utf8(std::string_view in) {
    // Built on the first call only; C++ initializes a function-local static once, even when
    // threads make that first call together.
    static const Cp1252Table table;
    // Each byte becomes at most three output bytes, so 3n would do; the extra byte lets the
    // four-byte copy of the last character fit. For n = 1 the buffer is 4 bytes and the copy at
    // offset 0 fills it exactly.
    std::string out(in.size() * 3 + 1, '\0');
    char* o = out.data();
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        std::memcpy(o, table.bytes[c], 4);
        // Advances by the true length, so the next copy overwrites the padding just written.
        o += table.len[c];
    }
    // Cuts the string down to the bytes actually produced.
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

// Bytes of one code unit: an undecodable unit is skipped whole.
std::size_t unit_width(std::string_view encoding) {
    // Prefix match in any case, so "UTF-16BE", "utf-32le" and "UCS-2" all match. Multi-byte
    // encodings such as GB18030 get width 1 and drop one byte per error.
    if (text::starts_with_ascii_ci(encoding, "UTF-32") || text::starts_with_ascii_ci(encoding, "UCS-4"))
        return 4;
    if (text::starts_with_ascii_ci(encoding, "UTF-16") || text::starts_with_ascii_ci(encoding, "UCS-2"))
        return 2;
    return 1;
}

// Returns nothing only when iconv cannot open the encoding, so to_utf8 can fall back. Otherwise it
// yields a string, with each undecodable unit replaced.
std::optional<std::string> iconv_to_utf8(std::string_view bytes, std::string_view encoding) {
    const std::string name(encoding);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    const std::size_t width = unit_width(encoding);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    // iconv takes a non-const char** for its input, so the bytes are copied into a writable
    // buffer.
    std::vector<char> in(bytes.begin(), bytes.end());
    char* inp = in.data();
    std::size_t inleft = in.size();
    // Output goes through this fixed buffer; its filled part is appended after every iconv call,
    // whatever the call returned.
    char buf[16384];
    while (inleft > 0) {
        char* outp = buf;
        std::size_t outleft = sizeof buf;
        const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
        out.append(buf, static_cast<std::size_t>(outp - buf));
        // A complete return or E2BIG (output buffer full) just loops to drain more. Any other
        // failure means an invalid or incomplete sequence at inp.
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // An invalid or cut-off sequence: one U+FFFD for one code unit.
        out += "\xEF\xBF\xBD";
        // Clamped so that a cut-off unit at the end, such as one byte left in UTF-16, cannot step
        // past the input.
        const std::size_t skip = std::min(width, inleft);
        inp += skip;
        inleft -= skip;
        // Resets the conversion state after the skip, so a stateful decoder restarts from its
        // initial state at the next byte.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outp = buf;
    std::size_t outleft = sizeof buf;
    // With null input, iconv writes into buf any sequence needed to end the shift state.
    iconv(cd, nullptr, nullptr, &outp, &outleft);
    out.append(buf, static_cast<std::size_t>(outp - buf));
    iconv_close(cd);
    return text::repair_utf8(out);
}

// Probes by opening and closing a converter from name to UTF-8; no bytes are converted.
bool iconv_knows(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

// "get an attribute" of the prescan: from i inside a tag; false at its end.
bool next_attribute(std::string_view s, std::size_t& i, std::string& name, std::string& value) {
    while (i < s.size() && (is_ascii_ws(s[i]) || s[i] == '/')) ++i;
    // Stops without consuming '>', so callers see the tag's end and step over it themselves.
    if (i >= s.size() || s[i] == '>') return false;
    name.clear();
    value.clear();
    while (i < s.size()) {
        const char c = s[i];
        // An '=' that comes first is taken into the name, so a name read here is never empty; a
        // later '=' ends the name.
        if (c == '=' && !name.empty()) break;
        if (is_ascii_ws(c) || c == '/' || c == '>') break;
        // Names are lowercased in ASCII only, so the comparisons with "charset" and "content"
        // ignore case.
        name.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        ++i;
    }
    while (i < s.size() && is_ascii_ws(s[i])) ++i;
    // An attribute without '=' returns true with an empty value, as in <meta async>.
    if (i >= s.size() || s[i] != '=') return true;
    ++i;
    while (i < s.size() && is_ascii_ws(s[i])) ++i;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        const char q = s[i++];
        const std::size_t close = s.find(q, i);
        // An unclosed quote takes the rest of the scanned text as the value and leaves i at its
        // end.
        const std::size_t end = close == std::string_view::npos ? s.size() : close;
        value.assign(s.substr(i, end - i));
        i = close == std::string_view::npos ? s.size() : close + 1;
        return true;
    }
    while (i < s.size() && !is_ascii_ws(s[i]) && s[i] != '>') value.push_back(s[i++]);
    return true;
}

// The charset named in a meta element's content attribute.
std::optional<std::string> charset_in_content(std::string_view v) {
    std::size_t pos = 0;
    while (true) {
        std::size_t at = std::string_view::npos;
        // Case-insensitive search for "charset" from pos; k + 7 <= size keeps the seven-byte slice
        // inside v.
        for (std::size_t k = pos; k + 7 <= v.size(); ++k)
            if (text::iequals_ascii(v.substr(k, 7), "charset")) {
                at = k;
                break;
            }
        if (at == std::string_view::npos) return std::nullopt;
        std::size_t i = at + 7;
        while (i < v.size() && is_ascii_ws(v[i])) ++i;
        // A "charset" not followed by '=' is skipped and the search resumes after it. In
        // "charsetx; charset=koi8-r" the first match at 0 fails on 'x', and the search from 7
        // finds the second, giving "koi8-r".
        if (i >= v.size() || v[i] != '=') {
            pos = i;
            continue;
        }
        ++i;
        while (i < v.size() && is_ascii_ws(v[i])) ++i;
        // Nothing after the '=' means no charset.
        if (i >= v.size()) return std::nullopt;
        if (v[i] == '"' || v[i] == '\'') {
            const std::size_t close = v.find(v[i], i + 1);
            // A quote without its closing partner gives nothing rather than the rest of the value.
            if (close == std::string_view::npos) return std::nullopt;
            return std::string(v.substr(i + 1, close - i - 1));
        }
        std::size_t end = i;
        while (end < v.size() && !is_ascii_ws(v[end]) && v[end] != ';') ++end;
        return std::string(v.substr(i, end - i));
    }
}

}  // namespace

// UTF-32LE is tested before UTF-16LE because its mark FF FE 00 00 begins with FF FE; a body
// starting FF FE 00 00 is therefore read as UTF-32LE. length is the mark's byte count, so callers
// can cut the mark off.
std::optional<Bom> sniff_bom(std::string_view b) {
    if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return Bom{kUtf8, 3};
    if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4)) return Bom{"UTF-32LE", 4};
    if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) return Bom{"UTF-32BE", 4};
    if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE") return Bom{"UTF-16LE", 2};
    if (b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF") return Bom{"UTF-16BE", 2};
    return std::nullopt;
}

// Lowercases the trimmed label and binary-searches kLabels with lower_bound. That needs the table
// sorted in std::string_view byte order. " Latin1" becomes "latin1" and gives windows-1252. Only
// exact matches count, so "latin" gives nothing.
std::optional<std::string> encoding_for_label(std::string_view label) {
    const std::string key = text::ascii_lower(trim_ascii(label));
    const auto* end = std::end(kLabels);
    const auto* it = std::lower_bound(std::begin(kLabels), end, key,
                                      [](const Label& l, const std::string& k) { return l.label < k; });
    if (it == end || it->label != key) return std::nullopt;
    return std::string(it->encoding);
}

// Falls back to iconv only for names of 1 to 40 characters made of ASCII letters, digits, '-',
// '_', '.' and ':'. The name is returned uppercased, as iconv opened it: "cp437" comes back as
// "CP437" when iconv knows it.
std::optional<std::string> any_encoding_for_label(std::string_view label) {
    if (auto e = encoding_for_label(label)) return e;
    const std::string_view name = trim_ascii(label);
    if (name.empty() || name.size() > 40) return std::nullopt;
    for (char c : name)
        if (!(text::is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
              c == ':'))
            return std::nullopt;
    std::string upper = text::ascii_upper(name);
    if (!iconv_knows(upper)) return std::nullopt;
    return upper;
}

// True exactly for names beginning UTF-16, UTF-32, UCS-2 or UCS-4, in any case.
bool is_wide_encoding(std::string_view encoding) { return unit_width(encoding) > 1; }

// Walks the ';'-separated parameters after the media type and returns the first charset with a
// non-empty value, with matching quotes removed. "text/html; Charset = 'latin1'" gives "latin1".
// Text before the first ';' is never read, and an empty value moves on to the next parameter.
std::optional<std::string> content_type_charset(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::size_t next = content_type.find(';', pos + 1);
        std::string_view param = trim_ascii(content_type.substr(
            pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && text::iequals_ascii(trim_ascii(param.substr(0, eq)), "charset")) {
            std::string_view v = trim_ascii(param.substr(eq + 1));
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            if (!v.empty()) return std::string(v);
        }
        pos = next;
    }
    return std::nullopt;
}

std::optional<std::string> meta_charset(std::string_view html) {
    const std::string_view s = html.substr(0, std::min<std::size_t>(html.size(), 1024));
    std::size_t i = 0;
    std::string name, value;
    while (i < s.size()) {
        if (s.compare(i, 4, "<!--") == 0) {
            const std::size_t end = s.find("-->", i + 4);
            // An unclosed comment ends the scan; nothing after it is looked at.
            if (end == std::string_view::npos) break;
            i = end + 3;
        } else if (i + 6 <= s.size() && text::iequals_ascii(s.substr(i, 5), "<meta") &&
                   (is_ascii_ws(s[i + 5]) || s[i + 5] == '/')) {
            i += 5;
            // Each attribute counts only on its first occurrence. A charset taken from content
            // also needs http-equiv="content-type". A charset attribute needs nothing and
            // overrides one found in content.
            bool got_pragma = false, need_pragma = false, seen_charset = false, seen_content = false,
                 seen_equiv = false;
            std::optional<std::string> charset;
            while (next_attribute(s, i, name, value)) {
                if (name == "http-equiv" && !seen_equiv) {
                    seen_equiv = true;
                    got_pragma = text::iequals_ascii(value, "content-type");
                } else if (name == "content" && !seen_content) {
                    seen_content = true;
                    // A charset attribute seen earlier wins over content.
                    if (!charset)
                        if (auto c = charset_in_content(value)) {
                            charset = std::move(c);
                            need_pragma = true;
                        }
                } else if (name == "charset" && !seen_charset) {
                    seen_charset = true;
                    charset = value;
                    need_pragma = false;
                }
            }
            // A meta element without a usable charset does not end the scan; later meta elements
            // are still tried.
            if (charset && (!need_pragma || got_pragma)) return charset;
        } else if (s[i] == '<' && i + 1 < s.size() &&
                   (text::is_ascii_alpha(s[i + 1]) ||
                    (s[i + 1] == '/' && i + 2 < s.size() && text::is_ascii_alpha(s[i + 2])))) {
            // Another tag: step over its name and attributes.
            ++i;
            while (i < s.size() && !is_ascii_ws(s[i]) && s[i] != '>') ++i;
            // Consumes the attributes, so a '<' or '<meta' inside a quoted value is not taken for
            // markup. The loop stops at '>', which the outer loop then steps over as a plain byte.
            while (next_attribute(s, i, name, value)) {}
        } else if (s[i] == '<' && i + 1 < s.size() &&
                   (s[i + 1] == '!' || s[i + 1] == '/' || s[i + 1] == '?')) {
            // Covers <!DOCTYPE ...>, end tags not followed by a letter, and <?...>: the scan skips
            // to the next '>', or ends when there is none.
            const std::size_t end = s.find('>', i + 1);
            if (end == std::string_view::npos) break;
            i = end + 1;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

// Only 0x80..0x9F need the table. Every other byte maps to the code point of the same value: 0xE9
// gives U+00E9, and 0x80 gives U+20AC from the table.
char32_t windows1252_char(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? char32_t(kCp1252High[byte - 0x80]) : char32_t(byte);
}

// windows-1252 goes through the local table. Any name other than UTF-8 or empty tries iconv.
// UTF-8, empty names and names iconv cannot open fall back to text::repair_utf8 of the raw bytes.
std::string to_utf8(std::string_view bytes, std::string_view encoding) {
    if (same_name(encoding, kWindows1252)) return windows1252_to_utf8(bytes);
    if (!same_name(encoding, kUtf8) && !encoding.empty())
        if (auto r = iconv_to_utf8(bytes, encoding)) return std::move(*r);
    return text::repair_utf8(bytes);
}

std::string utf8_or_windows1252(std::string_view bytes) {
    // One test decides for the whole input: a single invalid byte makes every byte, valid UTF-8
    // sequences included, read as windows-1252.
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    return windows1252_to_utf8(bytes);
}

std::string html_to_utf8(std::string_view body, std::string_view content_type) {
    // A byte-order mark is cut off before conversion and overrides both declarations.
    if (auto bom = sniff_bom(body)) return to_utf8(body.substr(bom->length), bom->encoding);
    // A label missing from kLabels is ignored here, and the next source is tried.
    if (auto label = content_type_charset(content_type))
        if (auto enc = encoding_for_label(*label)) return to_utf8(body, *enc);
    if (auto label = meta_charset(body))
        if (auto enc = encoding_for_label(*label)) {
            // A page that could hold this meta element is not in UTF-16.
            if (is_wide_encoding(*enc)) return text::repair_utf8(body);
            return to_utf8(body, *enc);
        }
    return utf8_or_windows1252(body);
}

namespace {

// Characters counted by is_binary_body, in a stretch of text.
struct CharCounts {
    // Every character, counted once at its first byte.
    std::size_t chars = 0;
    std::size_t controls = 0;  // C0 but tab, line feed, form feed, carriage return, ESC; DEL
    std::size_t others = 0;    // C1 controls and U+FFFD
    CharCounts operator+(const CharCounts& o) const {
        return {chars + o.chars, controls + o.controls, others + o.others};
    }
    // With 8192 characters, 513 C0 controls make the stretch binary (513 * 16 = 8208 > 8192) but
    // 512 do not. Any 4097 controls and replacements together also make it binary.
    bool binary() const { return controls * kBinaryControlShare > chars || (controls + others) * 2 > chars; }
};

// ESC opens the colour codes of a terminal log shown in a page.
constexpr bool is_control_byte(unsigned char b) {
    return (b < 0x20 && b != '\t' && b != '\n' && b != '\f' && b != '\r' && b != 0x1B) || b == 0x7F;
}

// Counts the character that begins at p[i], if one does (a continuation
// byte begins none); C1 controls are C2 80..9F, U+FFFD EF BF BD.
void count_char_at(const unsigned char* p, std::size_t i, std::size_t n, CharCounts& c) {
    const unsigned char b = p[i];
    if (b < 0x80) {
        ++c.chars;
        if (is_control_byte(b)) ++c.controls;
    } else if (b >= 0xC0) {
        ++c.chars;
        // The i + 1 < n and i + 2 < n tests keep the look-ahead inside the text; a sequence cut
        // off at the end counts as a plain character.
        if ((b == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) ||
            (b == 0xEF && i + 2 < n && p[i + 1] == 0xBF && p[i + 2] == 0xBD))
            ++c.others;
    }
}

// Uses the same first-byte rule as count_char_at, so the backward walk in is_binary_body counts
// the same characters.
constexpr bool begins_char(unsigned char b) { return b < 0x80 || b >= 0xC0; }

}  // namespace

bool is_binary_body(std::string_view decoded) {
    // One pass over the UTF-8 bytes in half windows; eight printable ASCII
    // bytes at a time are eight plain characters.
    constexpr std::size_t kHalf = kBinaryWindowChars / 2;
    const auto* p = reinterpret_cast<const unsigned char*>(decoded.data());
    const std::size_t n = decoded.size();
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    CharCounts whole, previous, current;
    std::size_t i = 0;
    while (i < n) {
        std::uint64_t w = 0;
        // The fast path needs eight bytes left and room for eight more characters in the half
        // window. That way current.chars lands exactly on kHalf instead of jumping past it.
        const bool eight = i + 8 <= n && current.chars + 8 <= kHalf;
        if (eight) std::memcpy(&w, p + i, 8);
        // Any byte under 0x20 leaves a high bit set in below_space, and any 0x7F byte leaves one
        // in del. If neither mask nor w itself has a high bit set, all eight bytes are printable
        // ASCII.
        const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w;
        const std::uint64_t del = ((w ^ (0x7F * kOnes)) - kOnes) & ~(w ^ (0x7F * kOnes));
        if (eight && ((w | below_space | del) & kHighs) == 0) {
            current.chars += 8;
            i += 8;
        } else {
            // Otherwise only the byte at i is counted exactly, and the fast path is tried again at
            // i + 1.
            count_char_at(p, i, n, current);
            ++i;
        }
        if (current.chars == kHalf) {
            // Each window is two halves: the one before and this one.
            if (previous.chars > 0 && (previous + current).binary()) return true;
            whole = whole + current;
            previous = current;
            current = CharCounts{};
        }
    }
    whole = whole + current;
    if (whole.binary()) return true;
    if (whole.chars <= kBinaryWindowChars) return false;  // one window: the whole text
    if (current.chars == 0) return false;                 // the last window ended at the end
    // The last window: the body's last kBinaryWindowChars characters,
    // overlapping the window before, so the tail is judged as strictly as
    // the rest.
    std::size_t start = n;
    std::size_t chars = 0;
    // Walks back over bytes until kBinaryWindowChars character starts are seen. whole.chars
    // exceeds that number and counts the same starts, so start stays in bounds. For 10000 ASCII
    // characters, the last window is characters 1808..9999.
    while (chars < kBinaryWindowChars)
        if (begins_char(p[--start])) ++chars;
    CharCounts last;
    for (std::size_t j = start; j < n; ++j) count_char_at(p, j, n, last);
    return last.binary();
}

}  // namespace orvik::charset
