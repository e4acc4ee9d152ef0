// URL parsing after the WHATWG URL standard, for the parts this program
// needs: special schemes (http, https, ws, wss, ftp, file) with their host
// rules, IPv4 and IPv6 hosts, percent-encoding sets, dot segments and
// resolution against a base. Internationalised domain names are kept as
// lower-cased Unicode text (no Punycode).
#include "base/url.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/text.h"

namespace orvik {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// A character after the first of a scheme.
bool is_scheme_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c >= 0x7F) return true;  // C0 controls and everything non-ASCII
    switch (set) {
        case EncodeSet::C0: return false;
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    }
    return false;
}

void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
}

std::string encoded(std::string_view s, EncodeSet set) {
    std::string out;
    append_encoded(out, s, set);
    return out;
}

// Percent-decoding that keeps malformed escapes as they are.
std::string lenient_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && text::is_ascii_hex(s[i + 1]) && text::is_ascii_hex(s[i + 2])) {
            out.push_back(static_cast<char>(text::hex_value(s[i + 1]) * 16 + text::hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// ---- hosts ----

std::optional<std::uint64_t> parse_ipv4_number(std::string_view s, bool& valid) {
    valid = true;
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && text::is_ascii_hex(c))
            d = text::hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // large enough to fail later
    }
    return v;
}

std::vector<std::string_view> split_on(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            parts.push_back(s.substr(start));
            break;
        }
        parts.push_back(s.substr(start, p - start));
        start = p + 1;
    }
    return parts;
}

bool ends_in_number(std::string_view host) {
    auto parts = split_on(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    bool valid = true;
    return parse_ipv4_number(last, valid).has_value() && last.size() >= 2 && last[0] == '0' &&
           (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_on(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        bool valid = true;
        auto n = parse_ipv4_number(p, valid);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const std::size_t rest = 5 - numbers.size();
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < rest; ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        std::uint64_t f = 1;
        for (std::size_t k = 0; k < 3 - i; ++k) f *= 256;
        ipv4 += numbers[i] * f;
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>((ipv4 >> 24) & 255),
                  static_cast<unsigned>((ipv4 >> 16) & 255), static_cast<unsigned>((ipv4 >> 8) & 255),
                  static_cast<unsigned>(ipv4 & 255));
    return std::string(buf);
}

// Parses the text between the brackets; returns "[canonical]".
std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> addr{};
    int piece = 0;
    int compress = -1;
    std::size_t i = 0;
    auto at = [&](std::size_t k) -> char { return k < in.size() ? in[k] : '\0'; };
    if (at(i) == ':') {
        if (at(i + 1) != ':') return std::nullopt;
        i += 2;
        compress = ++piece;
    }
    while (i < in.size()) {
        if (piece == 8) return std::nullopt;
        if (at(i) == ':') {
            if (compress != -1) return std::nullopt;
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && text::is_ascii_hex(at(i))) {
            value = value * 16 + static_cast<unsigned>(text::hex_value(at(i)));
            ++i;
            ++length;
        }
        if (at(i) == '.') {
            if (length == 0) return std::nullopt;
            i -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (i < in.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(i) == '.' && numbers_seen < 4)
                        ++i;
                    else
                        return std::nullopt;
                }
                if (!is_ascii_digit(at(i))) return std::nullopt;
                while (is_ascii_digit(at(i))) {
                    const int n = at(i) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = n;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + n;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++i;
                }
                addr[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(addr[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(i) == ':') {
            ++i;
            if (i >= in.size()) return std::nullopt;
        } else if (i < in.size()) {
            return std::nullopt;
        }
        addr[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(addr[static_cast<std::size_t>(piece)],
                      addr[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // Serialise: compress the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    for (int k = 0; k < 8;) {
        if (addr[static_cast<std::size_t>(k)] != 0) {
            ++k;
            continue;
        }
        int e = k;
        while (e < 8 && addr[static_cast<std::size_t>(e)] == 0) ++e;
        if (e - k > best_len) {
            best = k;
            best_len = e - k;
        }
        k = e;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int k = 0; k < 8; ++k) {
        if (ignore0 && addr[static_cast<std::size_t>(k)] == 0) continue;
        ignore0 = false;
        if (k == best) {
            out += k == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", addr[static_cast<std::size_t>(k)]);
        out += buf;
        if (k != 7) out += ':';
    }
    out += ']';
    return out;
}

bool forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

bool forbidden_domain_char(unsigned char c) {
    return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

struct Host {
    std::string text;
    HostKind kind = HostKind::None;
};

std::optional<Host> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::nullopt;
        return Host{*v6, HostKind::Ipv6};
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
        return Host{encoded(input, EncodeSet::C0), input.empty() ? HostKind::None : HostKind::Opaque};
    }
    std::string domain = lenient_decode(input);
    if (!text::is_valid_utf8(domain)) return std::nullopt;
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    domain = ascii ? text::ascii_lower(domain) : text::to_lower(domain);
    if (domain.empty()) return std::nullopt;
    for (char c : domain)
        if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(domain)) {
        auto v4 = parse_ipv4(domain);
        if (!v4) return std::nullopt;
        return Host{*v4, HostKind::Ipv4};
    }
    return Host{domain, HostKind::Domain};
}

// ---- paths ----

bool is_single_dot(std::string_view s) { return s == "." || text::iequals_ascii(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || text::iequals_ascii(s, ".%2e") || text::iequals_ascii(s, "%2e.") ||
           text::iequals_ascii(s, "%2e%2e");
}

// Applies the segments of `input` (a path without query or fragment) on top
// of `segments`.
void apply_path(std::vector<std::string>& segments, std::string_view input, bool special) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
        const std::string_view seg = input.substr(start, end - start);
        const bool last = end >= input.size();
        if (is_double_dot(seg)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(encoded(seg, EncodeSet::Path));
        }
        if (last) break;
        start = end + 1;
    }
}

std::string join_path(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    return out;
}

std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> segs;
    if (path.empty() || path[0] != '/') return segs;
    std::size_t start = 1;
    while (true) {
        const std::size_t p = path.find('/', start);
        if (p == std::string::npos) {
            segs.push_back(path.substr(start));
            break;
        }
        segs.push_back(path.substr(start, p - start));
        start = p + 1;
    }
    return segs;
}

// Splits "path?query#fragment".
struct Tail {
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

Tail split_tail(std::string_view s) {
    Tail t;
    const std::size_t hash = s.find('#');
    if (hash != std::string_view::npos) {
        t.fragment = s.substr(hash + 1);
        s = s.substr(0, hash);
    }
    const std::size_t q = s.find('?');
    if (q != std::string_view::npos) {
        t.query = s.substr(q + 1);
        s = s.substr(0, q);
    }
    t.path = s;
    return t;
}

void set_query_fragment(Url& url, const Tail& t) {
    if (t.query)
        url.query = encoded(*t.query, is_special(url.scheme) ? EncodeSet::SpecialQuery : EncodeSet::Query);
    else
        url.query.reset();
    if (t.fragment)
        url.fragment = encoded(*t.fragment, EncodeSet::Fragment);
    else
        url.fragment.reset();
}

// Parses "authority[/path][?query][#fragment]" after the slashes.
std::optional<Url> parse_authority_and_rest(std::string scheme, std::string_view rest) {
    const bool special = is_special(scheme);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
           !(special && rest[end] == '\\'))
        ++end;
    std::string_view authority = rest.substr(0, end);
    const std::string_view after = rest.substr(end);
    Url url;
    url.scheme = std::move(scheme);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        url.username = encoded(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            url.password = encoded(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority = authority.substr(at + 1);
        if (authority.empty()) return std::nullopt;
    }
    // Port: after the last ':' outside brackets.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    const std::size_t close = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
        host_text = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    if (url.scheme == "file") {
        if (port_text || at != std::string_view::npos) return std::nullopt;
        if (!host_text.empty()) {
            auto host = parse_host(host_text, true);
            if (!host) return std::nullopt;
            url.host = host->text == "localhost" ? "" : host->text;
            url.host_kind = url.host.empty() ? HostKind::Domain : host->kind;
        } else {
            url.host_kind = HostKind::Domain;  // empty host: "file:///"
        }
    } else {
        if (host_text.empty()) {
            if (special) return std::nullopt;
            if (port_text && !port_text->empty()) return std::nullopt;
            url.host_kind = HostKind::Opaque;  // "scheme://" with an empty host
        } else {
            auto host = parse_host(host_text, special);
            if (!host) return std::nullopt;
            url.host = host->text;
            url.host_kind = host->kind;
        }
    }
    if (port_text && !port_text->empty()) {
        std::uint32_t port = 0;
        for (char c : *port_text) {
            if (!is_ascii_digit(c)) return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
    const Tail t = split_tail(after);
    std::vector<std::string> segments;
    if (!t.path.empty()) apply_path(segments, t.path.substr(1), special);
    url.path = join_path(segments);
    if (special && url.path.empty()) url.path = "/";
    set_query_fragment(url, t);
    return url;
}

std::string clean_input(std::string_view raw) {
    std::size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
    std::string s;
    s.reserve(e - b);
    for (std::size_t i = b; i < e; ++i)
        if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') s.push_back(raw[i]);
    if (!text::is_valid_utf8(s)) s = text::repair_utf8(s);
    return s;
}

bool starts_with_two_slashes(std::string_view s, bool special) {
    auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    return s.size() >= 2 && slash(s[0]) && slash(s[1]);
}

std::string_view skip_slashes(std::string_view s, bool special) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == '/' || (special && s[i] == '\\'))) ++i;
    return s.substr(i);
}

// `rest` relative to `base` (same scheme, or no scheme given).
std::optional<Url> resolve(const Url& base, std::string_view rest) {
    const bool special = is_special(base.scheme);
    const bool opaque = !base.path.empty() && base.path[0] != '/';
    if (opaque) {
        if (rest.empty() || rest[0] != '#') return std::nullopt;
        Url url = base;
        url.fragment = encoded(rest.substr(1), EncodeSet::Fragment);
        return url;
    }
    if (starts_with_two_slashes(rest, special)) {
        if (special && base.scheme != "file")
            return parse_authority_and_rest(base.scheme, skip_slashes(rest, true));
        return parse_authority_and_rest(base.scheme, rest.substr(2));
    }
    Url url = base;
    const Tail t = split_tail(rest);
    if (t.path.empty()) {
        if (t.query)
            set_query_fragment(url, t);
        else {
            // Only a fragment, or nothing: keep the base query.
            if (t.fragment)
                url.fragment = encoded(*t.fragment, EncodeSet::Fragment);
            else
                url.fragment.reset();
        }
        return url;
    }
    std::vector<std::string> segments;
    if (t.path[0] == '/' || (special && t.path[0] == '\\')) {
        apply_path(segments, t.path.substr(1), special);
    } else {
        segments = split_path(base.path);
        if (!segments.empty()) segments.pop_back();
        apply_path(segments, t.path, special);
    }
    url.path = join_path(segments);
    if (special && url.path.empty()) url.path = "/";
    set_query_fragment(url, t);
    return url;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    const std::string s = clean_input(input);
    // Scheme.
    std::size_t i = 0;
    std::optional<std::string> scheme;
    if (!s.empty() && is_ascii_alpha(s[0])) {
        i = 1;
        while (i < s.size() && is_scheme_char(s[i])) ++i;
        if (i < s.size() && s[i] == ':') scheme = text::ascii_lower(std::string_view(s).substr(0, i));
    }
    if (!scheme) {
        if (!base) return std::nullopt;
        return resolve(*base, s);
    }
    const std::string_view rest = std::string_view(s).substr(i + 1);
    if (is_special(*scheme)) {
        const bool slashed = !rest.empty() && (rest[0] == '/' || rest[0] == '\\');
        if (base && base->scheme == *scheme && !slashed) return resolve(*base, rest);
        if (*scheme == "file") {
            if (starts_with_two_slashes(rest, true)) return parse_authority_and_rest(*scheme, rest.substr(2));
            // "file:/path" or "file:path": no host.
            Url url;
            url.scheme = *scheme;
            url.host_kind = HostKind::Domain;
            const Tail t = split_tail(rest);
            std::vector<std::string> segments;
            apply_path(segments, skip_slashes(t.path, true), true);
            url.path = join_path(segments);
            if (url.path.empty()) url.path = "/";
            set_query_fragment(url, t);
            return url;
        }
        return parse_authority_and_rest(*scheme, skip_slashes(rest, true));
    }
    if (rest.substr(0, 2) == "//") return parse_authority_and_rest(*scheme, rest.substr(2));
    Url url;
    url.scheme = *scheme;
    const Tail t = split_tail(rest);
    if (!t.path.empty() && t.path[0] == '/') {
        std::vector<std::string> segments;
        apply_path(segments, t.path.substr(1), false);
        url.path = join_path(segments);
    } else {
        url.path = encoded(t.path, EncodeSet::C0);  // opaque path
    }
    set_query_fragment(url, t);
    return url;
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host_kind != HostKind::None) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::vector<std::string> Url::path_segments() const { return split_path(path); }

std::uint16_t Url::port_or_default() const {
    if (port) return *port;
    return default_port(scheme).value_or(0);
}

std::string percent_encode(std::string_view s, bool keep_slash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' ||
            (keep_slash && ch == '/')) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size() || !text::is_ascii_hex(s[i + 1]) || !text::is_ascii_hex(s[i + 2]))
            return std::nullopt;
        out.push_back(static_cast<char>(text::hex_value(s[i + 1]) * 16 + text::hex_value(s[i + 2])));
        i += 2;
    }
    return out;
}

std::string form_encode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == ' ') {
            out.push_back('+');
        } else if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '*' || ch == '-' || ch == '.' ||
                   ch == '_') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string normalize_host(std::string_view host) {
    std::string h = text::ascii_lower(text::trim(host));
    std::string_view v = h;
    while (v.substr(0, 4) == "www.") v.remove_prefix(4);
    return std::string(v);
}

namespace {

bool is_slash(char c) { return c == '/' || c == '\\'; }

// Where a user name would begin in a text that is not read as a URL with a
// host: after "scheme://" (any slashes or backslashes), after "scheme:" for
// the special schemes, which read an authority without slashes too, after a
// scheme that lost its colon ("http//"), after two or more slashes at the
// start ("//", "\\\\"), and otherwise at the start: "admin:secret@host/"
// names no scheme but a user.
std::size_t userinfo_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
    const std::size_t begin = i;
    const auto after_slashes = [&](std::size_t from) {
        while (from < s.size() && is_slash(s[from])) ++from;
        return from;
    };
    if (after_slashes(begin) >= begin + 2) return after_slashes(begin);
    if (i == s.size() || !is_ascii_alpha(s[i])) return begin;
    while (i < s.size() && is_scheme_char(s[i])) ++i;
    if (after_slashes(i) >= i + 2) return after_slashes(i);
    if (i == s.size() || s[i] != ':') return begin;
    const std::string_view scheme = s.substr(begin, i - begin);
    const std::size_t after = after_slashes(i + 1);
    if (after > i + 1 || is_special(text::ascii_lower(scheme))) return after;
    return begin;
}

// The user-info of a text that is not read as a URL with a host: from
// where it begins up to `at`, its last '@'.
struct LooseUserinfo {
    std::size_t begin = 0;
    std::size_t at = 0;
};

// When the text may begin with a user name (a ':' or '@' before any '/',
// '?', '#' or '\'), its user-info runs up to its last '@'. A password may
// hold any of those characters and '@', so where it ends cannot be told
// from a path or query holding '@': such a text shows less rather than a
// part of a password. A text whose first ':' or '@' comes after a '/' keeps
// an '@' ("/@user/post"), but not a user name and password after a path
// ("http/admin:secret@host"): its user-info runs from the segment holding
// the first ':' up to the last '@' after it.
std::optional<LooseUserinfo> loose_userinfo(std::string_view s) {
    const std::size_t last_at = s.rfind('@');
    if (last_at == std::string_view::npos) return std::nullopt;
    const std::size_t start = userinfo_start(s);
    const std::size_t user_end = s.find_first_of(":@/?#\\", start);
    if (user_end != std::string_view::npos && (s[user_end] == ':' || s[user_end] == '@')) {
        if (last_at < user_end) return std::nullopt;
        return LooseUserinfo{start, last_at};
    }
    const std::size_t colon = s.find(':', start);
    if (colon == std::string_view::npos || colon > last_at) return std::nullopt;
    return LooseUserinfo{s.find_last_of("/\\", colon) + 1, last_at};  // 0 when there is no '/'
}

}  // namespace

std::string stored_url(std::string_view url) {
    // Read as a URL with a host, the URL says what its user-info is: that is
    // what a request would send.
    if (std::optional<Url> u = Url::parse(url); u && u->host_kind != HostKind::None) {
        if (u->username.empty() && u->password.empty()) return std::string(url);
        u->username.clear();
        u->password.clear();
        return u->serialize();
    }
    // Any other text (no scheme, a scheme without "//", not readable) loses
    // its user-info with the '@' after it.
    std::string out(url);
    if (const std::optional<LooseUserinfo> userinfo = loose_userinfo(out))
        out.erase(userinfo->begin, userinfo->at + 1 - userinfo->begin);
    return out;
}

namespace {

// Percent-encoding is read through this many layers: a URL quoted inside
// another is encoded once more than the one quoting it, so ':' stands as
// "%3A" in a quoted URL, "%253A" in one quoted inside that, and "%2525253A"
// four quotes deep.
constexpr int kLayers = 4;

// What stands for a cut: a user-info, a secret value, a piece that hides one.
constexpr std::string_view kMark = "***";
// A user-info as printed: "***@" where the URL has one.
constexpr std::string_view kMarkedUserinfo = "***@";

bool hex_pair_at(std::string_view s, std::size_t i) {
    return i + 1 < s.size() && text::is_ascii_hex(s[i]) && text::is_ascii_hex(s[i + 1]);
}

unsigned char hex_pair(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(text::hex_value(s[i]) * 16 + text::hex_value(s[i + 1]));
}

// An escape at `i` read through up to kLayers layers ("%3A" to "%2525253A"
// for ':'): its length, 0 when none stands there, and the character it
// stands for.
struct Escape {
    std::size_t length = 0;
    unsigned char c = 0;
};

Escape escape_at(std::string_view s, std::size_t i) {
    if (i >= s.size() || s[i] != '%' || !hex_pair_at(s, i + 1)) return {};
    Escape e{3, hex_pair(s, i + 1)};
    for (int layer = 1; layer < kLayers && e.c == '%' && hex_pair_at(s, i + e.length); ++layer) {
        e.c = hex_pair(s, i + e.length);
        e.length += 2;
    }
    return e;
}

// The length of the character `c` at `i`, as itself or percent-encoded
// ("%2F" or "%252F" for '/'); 0 when another character stands there.
std::size_t char_at(std::string_view s, std::size_t i, char c) {
    if (i >= s.size()) return 0;
    if (s[i] == c) return 1;
    const Escape e = escape_at(s, i);
    return e.length != 0 && e.c == static_cast<unsigned char>(c) ? e.length : 0;
}

// Which of `chars` stands at `i`, raw or percent-encoded, and its length;
// a length of 0 for none.
struct Found {
    std::size_t length = 0;
    char c = 0;
};

Found one_of_at(std::string_view s, std::size_t i, std::string_view chars) {
    for (const char c : chars)
        if (const std::size_t n = char_at(s, i, c)) return {n, c};
    return {};
}

// The layer of encoding a character of this length stands at: 0 as
// itself, 1 for "%2F", 2 for "%252F" ...
std::size_t layer_of(std::size_t length) { return (length - 1) / 2; }

// One character, or one escape ("%3A", "%253A"), from `i`.
std::size_t unit_at(std::string_view s, std::size_t i) {
    const std::size_t n = escape_at(s, i).length;
    return n != 0 ? n : 1;
}

bool holds_escape(std::string_view s) {
    for (std::size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1))
        if (hex_pair_at(s, i + 1)) return true;
    return false;
}

// `s` decoded layer by layer until nothing changes, at most kLayers times.
std::string decoded_layers(std::string_view s) {
    std::string plain(s);
    for (int layer = 0; layer < kLayers && plain.find('%') != std::string::npos; ++layer) {
        std::string next = lenient_decode(plain);
        if (next == plain) break;
        plain = std::move(next);
    }
    return plain;
}

// Where a text to be read again starts: in a path (a '/' ends a piece, the
// text before the first parameter's start is none) or in a parameter's
// value (the text is one).
enum class From { Path, Value };

// A value beginning with "mailto:" (its ':' raw or encoded) names an
// address, not a user and password, unless a second ':' stands before its
// last '@' ("mailto:admin:S@x" names both). `piece` is the value up to its
// end.
bool is_mailto(std::string_view piece) {
    if (piece.size() <= 6 || !text::iequals_ascii(piece.substr(0, 6), "mailto")) return false;
    const std::size_t colon = char_at(piece, 6, ':');
    if (colon == 0) return false;
    std::size_t at = std::string_view::npos;
    bool second_colon = false, colon_before_at = false;
    for (std::size_t j = 6 + colon; j < piece.size(); j += unit_at(piece, j)) {
        if (char_at(piece, j, ':')) second_colon = true;
        if (char_at(piece, j, '@')) {
            at = j;
            colon_before_at = colon_before_at || second_colon;
        }
    }
    return at == std::string_view::npos || !colon_before_at;
}

// The starts of a parameter, raw or encoded.
constexpr std::string_view kParameterStarts = "?&;#";

// One component of a URL's text (the query, the fragment or one path
// segment; a parameter's value read again is one) with a "name:value@" in
// it as "***" up to the last '@' of the component: from the start of the
// parameter in which its ':' stands (its name, or its value after its
// first '='), whatever '=', '&', ';', '/' or escapes stand between, as a
// password may hold any of them ("?proxy=me:pa&S@px" is "?proxy=***@px").
// A ':' or '@' of a value that begins with "mailto:" (is_mailto) counts for
// nothing there, nor in a path segment (`mailto_exempt`). A cut that would
// take in two slashes is left to the reading of the authority after them
// ("?u=http://user:pw@host").
void append_component(std::string& out, std::string_view c, bool mailto_exempt, bool starts_as_value) {
    constexpr std::string_view kSlashes = "/\\";
    constexpr std::size_t kNone = std::string_view::npos;
    if (c.find_first_of("@%") == kNone) {
        out.append(c);
        return;
    }
    struct Parameter {
        std::size_t begin, value, end;  // value: after its first '=', or none
        std::size_t mailto;             // where an address's "mailto:" begins, or none
    };
    std::vector<Parameter> parameters;
    Parameter p{0, kNone, 0, kNone};
    bool colon = false;
    const auto close = [&](std::size_t end) {
        p.end = end;
        if (mailto_exempt) {
            if (p.value != kNone && is_mailto(c.substr(p.value, end - p.value)))
                p.mailto = p.value;
            else if (starts_as_value && parameters.empty() && is_mailto(c.substr(0, end)))
                p.mailto = 0;
        }
        parameters.push_back(p);
    };
    for (std::size_t j = 0; j < c.size();) {
        if (const std::size_t s = one_of_at(c, j, kParameterStarts).length) {
            close(j);
            p = {j + s, kNone, 0, kNone};
            j += s;
            continue;
        }
        const std::size_t n = unit_at(c, j);
        if (p.value == kNone && char_at(c, j, '=')) p.value = j + n;
        colon = colon || char_at(c, j, ':');
        j += n;
    }
    close(c.size());
    // The last '@' that is no address's.
    std::size_t last_at = kNone;
    if (colon)
        for (const Parameter& q : parameters)
            for (std::size_t j = q.begin; j < q.end; j += unit_at(c, j))
                if (char_at(c, j, '@') && !(q.mailto != kNone && j >= q.mailto)) last_at = j;
    if (last_at == kNone) {
        out.append(c);
        return;
    }
    // Where the last two slashes in a row before it stand.
    std::size_t pair = kNone, slash = kNone;
    for (std::size_t j = 0; j < last_at; j += unit_at(c, j)) {
        if (!one_of_at(c, j, kSlashes).length) {
            slash = kNone;
            continue;
        }
        if (slash != kNone) pair = slash;
        slash = j;
    }
    for (const Parameter& q : parameters) {
        if (q.begin >= last_at) break;
        for (std::size_t j = q.begin; j < std::min(q.end, last_at); j += unit_at(c, j)) {
            if (!char_at(c, j, ':') || (q.mailto != kNone && j == q.mailto + 6)) continue;
            const std::size_t from = q.value != kNone && j >= q.value ? q.value : q.begin;
            if (pair != kNone && pair >= from) continue;
            out.append(c.substr(0, from));
            out += kMark;
            out.append(c.substr(last_at));
            return;
        }
    }
    out.append(c);
}

// `text` with the "name:value@" of each of its components cut as
// append_component cuts it. In a path (From::Path) the components are its
// segments, up to the first '?' or '#', then the query and the fragment;
// a value (From::Value) is one component and begins as a value.
std::string with_loose_userinfo_marked(std::string_view text, From from) {
    if (text.find_first_of("@%") == std::string_view::npos) return std::string(text);
    std::string out;
    if (from == From::Value) {
        append_component(out, text, true, true);
        return out;
    }
    std::size_t i = 0;
    const std::size_t query = std::min(text.find_first_of("?#"), text.size());
    while (true) {
        const std::size_t end = std::min(text.find_first_of("/\\", i), query);
        append_component(out, text.substr(i, end - i), false, false);
        if (end >= query) break;
        out += text[end];
        i = end + 1;
    }
    if (query == text.size()) return out;
    const std::size_t fragment = text[query] == '#' ? query : std::min(text.find('#', query), text.size());
    if (fragment > query) {
        out += '?';
        append_component(out, text.substr(query + 1, fragment - query - 1), true, false);
    }
    if (fragment < text.size()) {
        out += '#';
        append_component(out, text.substr(fragment + 1), true, false);
    }
    return out;
}

// A piece of a URL's text (between two of '/', '\', '?', '#', '&' and '=',
// raw or encoded) as it may be printed: a "name:value@" in it
// ("?proxy=user:pw@host", "/go/user:pw@host") is "***" up to its last '@'
// ("?proxy=***@host"), unless it is a value (`value`) that is_mailto reads
// as an address.
void append_piece(std::string& out, std::string_view piece, bool value) {
    std::size_t colon = std::string_view::npos, at = std::string_view::npos;
    for (std::size_t j = 0; j < piece.size(); j += unit_at(piece, j)) {
        if (colon == std::string_view::npos && char_at(piece, j, ':')) colon = j;
        if (char_at(piece, j, '@')) at = j;
    }
    if (colon != std::string_view::npos && at != std::string_view::npos && colon < at &&
        !(value && is_mailto(piece))) {
        out += kMark;
        out.append(piece.substr(at));
    } else {
        out.append(piece);
    }
}

// `rest` with every user-info in it marked. Wherever two slashes stand
// ("//", or "%2F%2F" in a URL quoted inside another), an authority follows
// at the layer of encoding they stand at: it ends at the first '/', '?',
// '#' or '\' of that layer ("%2F" after "%2F%2F", where "%252F" belongs to
// the authority). When it holds an '@', all of it up to its last '@' is
// "***", whatever it holds. Elsewhere, a "name:value@" in a piece between
// '/', '\', '?', '#', '&' and '=' is cut as append_piece does.
std::string with_userinfo_marked(std::string_view rest, From from) {
    constexpr std::string_view kPieceEnds = "/\\?#&=";
    constexpr std::string_view kSlashes = "/\\";
    constexpr std::string_view kAuthorityEnds = "/?#\\";
    std::string out;
    std::size_t i = 0;
    bool value = from == From::Value;
    while (i < rest.size()) {
        std::size_t end = i;
        Found sep;
        while (end < rest.size() && !(sep = one_of_at(rest, end, kPieceEnds)).length)
            end += unit_at(rest, end);
        append_piece(out, rest.substr(i, end - i), value);
        if (end == rest.size()) break;
        out.append(rest.substr(end, sep.length));
        i = end + sep.length;
        value = sep.c == '=';
        const std::size_t second = sep.c == '/' || sep.c == '\\' ? one_of_at(rest, i, kSlashes).length : 0;
        if (second == 0) continue;
        // An authority, after any further slashes, as a URL with a special
        // scheme reads "///user@host".
        const std::size_t layer = std::max(layer_of(sep.length), layer_of(second));
        std::size_t from_slashes = i;
        while (const std::size_t n = one_of_at(rest, from_slashes, kSlashes).length) from_slashes += n;
        out.append(rest.substr(i, from_slashes - i));
        std::size_t to = from_slashes, at = std::string_view::npos;
        while (to < rest.size()) {
            const Found f = one_of_at(rest, to, kAuthorityEnds);
            if (f.length && layer_of(f.length) == layer) break;
            if (char_at(rest, to, '@')) at = to;
            to += unit_at(rest, to);
        }
        if (at != std::string_view::npos) {
            out += kMark;
            from_slashes = at;
        }
        out.append(rest.substr(from_slashes, to - from_slashes));
        i = to;
        value = false;
    }
    return out;
}

bool is_base64url(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_'; }

// One character of a URL's text, as itself or as an escape read through
// up to kLayers layers: its length and the character it stands for.
Escape unit_char(std::string_view s, std::size_t i) {
    const Escape e = escape_at(s, i);
    return e.length != 0 ? e : Escape{1, static_cast<unsigned char>(s[i])};
}

// Where a JSON Web Token that starts at `i` ends: "eyJ" (a JSON object's
// start) and base64url, then two more parts (signed) or four (encrypted)
// after '.', any of them empty, each part with up to two '=' of padding,
// and one more '.' after the last; every character raw or encoded. npos
// when none starts there.
std::size_t json_web_token_end(std::string_view s, std::size_t i) {
    for (const char c : std::string_view("eyJ")) {
        if (i >= s.size()) return std::string_view::npos;
        const Escape u = unit_char(s, i);
        if (u.c != static_cast<unsigned char>(c)) return std::string_view::npos;
        i += u.length;
    }
    int dots = 0;
    bool empty_part = false;
    while (true) {
        empty_part = true;
        while (i < s.size()) {
            const Escape u = unit_char(s, i);
            if (!is_base64url(static_cast<char>(u.c))) break;
            empty_part = false;
            i += u.length;
        }
        for (int pad = 0; pad < 2 && i < s.size() && unit_char(s, i).c == '='; ++pad) {
            i += unit_char(s, i).length;
            empty_part = false;
        }
        if (i >= s.size() || unit_char(s, i).c != '.' || dots == 5) break;
        i += unit_char(s, i).length;
        ++dots;
    }
    const bool trailing_dot = (dots == 3 || dots == 5) && empty_part;
    return dots == 2 || dots == 4 || trailing_dot ? i : std::string_view::npos;
}

// A JSON Web Token, the whole of `s` (decoded).
bool is_json_web_token(std::string_view s) {
    return !s.empty() && s.find('%') == std::string_view::npos && json_web_token_end(s, 0) == s.size();
}

// What a token of its own stands between: the start or end of a value or a
// path segment, a blank or a '+' (a blank in a query), raw or encoded.
bool ends_token(unsigned char c) {
    return std::string_view("/\\?&;#= +").find(static_cast<char>(c)) != std::string_view::npos;
}

// `piece` with every JSON Web Token that stands as a token of its own
// (ends_token on both sides, or the piece's start or end) as "***"
// ("?h=Bearer%20***", "/reset/***/"); the text around it stays.
std::string with_json_web_tokens_masked(std::string_view piece) {
    if (piece.find('%') == std::string_view::npos && piece.find("eyJ") == std::string_view::npos)
        return std::string(piece);
    std::string out;
    std::size_t copied = 0;
    bool at_start = true;
    for (std::size_t i = 0; i < piece.size();) {
        if (at_start) {
            const std::size_t end = json_web_token_end(piece, i);
            if (end != std::string_view::npos &&
                (end == piece.size() ||
                 (unit_char(piece, end).c != '=' && ends_token(unit_char(piece, end).c)))) {
                out.append(piece.substr(copied, i - copied));
                out += kMark;
                copied = i = end;
                continue;
            }
        }
        const Escape u = unit_char(piece, i);
        at_start = ends_token(u.c);
        i += u.length;
    }
    if (copied == 0) return std::string(piece);
    out.append(piece.substr(copied));
    return out;
}

// A word that holds one of the words a credential's name holds, and names
// none: a name made of such words (and of words holding none) is shown.
bool is_ordinary_word(std::string_view word) {
    static constexpr std::array<std::string_view, 10> kOrdinary = {
        "keyword", "keywords", "keyboard", "author",  "authors",
        "design",  "signup",   "passage",  "compass", "monkey"};
    for (const std::string_view ordinary : kOrdinary)
        if (text::iequals_ascii(word, ordinary)) return true;
    return false;
}

// Whether `word` holds `part` (lower-case ASCII), in any case.
bool holds_ascii_ci(std::string_view word, std::string_view part) {
    for (std::size_t i = 0; i + part.size() <= word.size(); ++i) {
        std::size_t k = 0;
        while (k < part.size() && (word[i + k] | 0x20) == part[k]) ++k;
        if (k == part.size()) return true;
    }
    return false;
}

// A parameter name that may carry a secret, read after percent-decoding
// ("api%5Fkey", "p%77d") and in any case, split into words at every ASCII
// character but a letter: a word that is one of the short names "pw",
// "pwd", "sid", "phpsessid", "jwt" and "sessid" ("user_pw", "pwd2",
// "x-jwt"), or that holds "key", "token", "secret", "pass", "auth", "sig",
// "session" or "credential" ("api_key", "X-Amz-Signature",
// "sessiontoken") and is no ordinary word on the list above ("author",
// "keyword_2"). A name still encoded after kLayers layers says nothing of
// what it names, and is secret too.
bool secret_parameter(std::string_view name) {
    std::string decoded;
    std::string_view plain = name;
    if (name.find('%') != std::string_view::npos) {
        decoded = decoded_layers(name);
        if (holds_escape(decoded)) return true;
        plain = decoded;
    }
    const auto in_word = [](char c) { return is_ascii_alpha(c) || static_cast<unsigned char>(c) >= 0x80; };
    for (std::size_t i = 0; i < plain.size();) {
        if (!in_word(plain[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < plain.size() && in_word(plain[end])) ++end;
        const std::string_view word = plain.substr(i, end - i);
        static constexpr std::array<std::string_view, 6> kShortNames = {"pw",  "pwd",    "sid",
                                                                        "jwt", "sessid", "phpsessid"};
        static constexpr std::array<std::string_view, 8> kSecretWords = {
            "key", "token", "secret", "pass", "auth", "sig", "session", "credential"};
        for (const std::string_view exact : kShortNames)
            if (text::iequals_ascii(word, exact)) return true;
        for (const std::string_view secret : kSecretWords)
            if (holds_ascii_ci(word, secret) && !is_ordinary_word(word)) return true;
        i = end;
    }
    return false;
}

std::string shown_text(std::string_view text, bool deep, From from);

// Whether `piece`, decoded layer by layer, shows a user-info or a secret
// parameter that its encoded form hid from the reading above, which takes
// each escape whole ("%25%33A" escapes the escape's digits: it is "%3A"
// decoded once, ':' twice), or is still encoded after kLayers layers. An
// ordinary value ("a%20b", "a%2520b") decodes to a text that shows nothing
// more.
bool hides_more(std::string_view piece, From from) {
    std::string text(piece);
    for (int layer = 0; layer < kLayers; ++layer) {
        if (text.find('%') == std::string::npos) return false;
        std::string next = lenient_decode(text);
        if (next == text) return false;
        text = std::move(next);
        if (shown_text(text, false, from) != text) return true;
    }
    return holds_escape(text);
}

// A parameter ("name=value", or a value alone) as it may be printed. Its
// value is read again as a parameter up to its next '=' ("x=token=S" is
// "x=token=***"), and so on: from the first secret name on, the rest is
// "***". So is a last value that is a JSON Web Token, whatever its name.
// `deep`: its decoded forms are read too.
std::string shown_parameter(std::string_view piece, bool deep) {
    std::size_t name = 0;                                            // where the name being read begins
    std::size_t first_eq = std::string_view::npos, first_value = 0;  // the first '=', and after it
    for (std::size_t j = 0; j < piece.size();) {
        const std::size_t eq = char_at(piece, j, '=');
        if (eq == 0) {
            j += unit_at(piece, j);
            continue;
        }
        const std::size_t value = j + eq;
        if (value < piece.size() && secret_parameter(piece.substr(name, j - name)))
            return std::string(piece.substr(0, value)).append(kMark);
        if (first_eq == std::string_view::npos) {
            first_eq = j;
            first_value = value;
        }
        name = j = value;
    }
    // `name` is now where the last value begins.
    if (name < piece.size() && is_json_web_token(decoded_layers(piece.substr(name))))
        return std::string(piece.substr(0, name)).append(kMark);
    if (!deep) return std::string(piece);
    if (first_eq == std::string_view::npos)
        return hides_more(piece, From::Value) ? std::string(kMark) : std::string(piece);
    if (hides_more(piece.substr(0, first_eq), From::Path)) return std::string(kMark);
    if (hides_more(piece.substr(first_value), From::Value))
        return std::string(piece.substr(0, first_value)).append(kMark);
    return std::string(piece);
}

// `rest` with the value of every secret parameter as "***". A parameter
// follows a '?', '&', ';' or '#', raw or percent-encoded, so that of a URL
// quoted inside a query or a path is read too; in the query and the
// fragment it runs to the next of these. In the path, up to the first '?'
// or '#', a '/' also ends a piece: a path parameter ("/a.html;jsessionid=S/b")
// belongs to its segment, and a segment is no parameter ("/api_key=1/x").
// `deep`: a piece is read in its decoded forms too, and is "***" whole
// when they hide more than it shows.
std::string with_secret_parameters_masked(std::string_view rest, bool deep, From from) {
    constexpr std::string_view kStarts = "?&;#";
    std::string out;
    std::size_t i = 0;
    bool path = from == From::Path;
    bool parameter = from == From::Value;
    while (true) {
        std::size_t end = i;
        Found sep;
        while (end < rest.size() && !(sep = one_of_at(rest, end, kStarts)).length &&
               !(path && rest[end] == '/'))
            end += unit_at(rest, end);
        const std::string_view piece = rest.substr(i, end - i);
        // In a path, what stands before the first '/' is the host (or a
        // text read as one): no token of its own.
        const std::string masked = path && i == 0 ? std::string(piece) : with_json_web_tokens_masked(piece);
        if (parameter)
            out += shown_parameter(masked, deep);
        else
            out += deep && hides_more(masked, From::Path) ? std::string(kMark) : masked;
        if (end == rest.size()) break;
        if (!sep.length) sep = {1, '/'};
        out.append(rest.substr(end, sep.length));
        parameter = sep.c != '/';
        path = path && sep.c != '?' && sep.c != '#';
        i = end + sep.length;
    }
    return out;
}

std::string shown_text(std::string_view text, bool deep, From from) {
    return with_secret_parameters_masked(with_userinfo_marked(with_loose_userinfo_marked(text, from), from),
                                         deep, from);
}

// The text of a URL after its scheme and user-info (host, path, query,
// fragment) as it may be printed.
std::string shown_rest(std::string_view rest) { return shown_text(rest, true, From::Path); }

// `shown`, a URL as printed, with its own user-info marked as a request
// would read it. A cut may join what stood for a host to an '@' after it,
// and a text that did not read as a URL may read as one once cut: the
// quoted authority of "http://h%2F%2Fa b/c@d" runs to its '@', and
// "http://h%2F%2F***@d" would read with the user name "h%2F%2F***"; it is
// printed "http://***@d/".
std::string with_own_userinfo_marked(std::string shown) {
    if (shown.find('@') == std::string::npos) return shown;
    std::optional<Url> u = Url::parse(shown);
    if (!u || u->host_kind == HostKind::None ||
        (u->password.empty() && (u->username.empty() || u->username == kMark)))
        return shown;
    u->username = kMark;
    u->password.clear();
    return u->serialize();
}

// `url` as shown_url prints it, before with_own_userinfo_marked.
std::string shown_url_text(std::string_view url) {
    // The URL's own user-info, read as a request reads it, is "***".
    if (std::optional<Url> u = Url::parse(url); u && u->host_kind != HostKind::None) {
        if (u->username.empty() && u->password.empty()) {
            const std::size_t rest = userinfo_start(url);
            return std::string(url.substr(0, rest)) + shown_rest(url.substr(rest));
        }
        u->username.clear();
        u->password.clear();
        const std::string stored = u->serialize();
        const std::size_t rest = u->scheme.size() + 3;  // after "scheme://"
        return stored.substr(0, rest) + std::string(kMarkedUserinfo) +
               shown_rest(std::string_view(stored).substr(rest));
    }
    // A text not read with a host: its user-info as stored_url finds it, and
    // the rest, would-be host included ("http://h:1;jsessionid=S/x"), read as
    // that of a URL.
    if (const std::optional<LooseUserinfo> userinfo = loose_userinfo(url))
        return shown_rest(url.substr(0, userinfo->begin)) + std::string(kMarkedUserinfo) +
               shown_rest(url.substr(userinfo->at + 1));
    const std::size_t rest = userinfo_start(url);
    return std::string(url.substr(0, rest)) + shown_rest(url.substr(rest));
}

// Whether shown_url shows `url` as it is, told without reading it: without
// an '@' there is no user-info anywhere, without a '%' nothing encoded,
// without "eyJ" no JSON Web Token, and the value of no parameter is masked
// when no text before an '=' from the last '?', '&', ';' or '#' is a secret
// name (each holds every name read before that '=', and more words, with
// the path before it, can only make it secret). Most URLs a listing prints
// are such, a query of feed parameters ("?utm_source=feed&id=7") included.
bool shown_as_it_is(std::string_view url) {
    std::size_t name = 0;
    for (std::size_t i = 0; i < url.size(); ++i) {
        switch (url[i]) {
            case '@':
            case '%': return false;
            case 'e':
                if (i + 2 < url.size() && url[i + 1] == 'y' && url[i + 2] == 'J') return false;
                break;
            case '=':
                if (secret_parameter(url.substr(name, i - name))) return false;
                [[fallthrough]];
            case '?':
            case '&':
            case ';':
            case '#': name = i + 1; break;
            default: break;
        }
    }
    return true;
}

}  // namespace

std::string shown_url(std::string_view url) {
    if (shown_as_it_is(url)) return std::string(url);
    return with_own_userinfo_marked(shown_url_text(url));
}

std::string_view shown_url(std::string_view url, std::string& buffer) {
    if (shown_as_it_is(url)) return url;
    buffer = with_own_userinfo_marked(shown_url_text(url));
    return buffer;
}

std::string shown_if_url(std::string_view text) {
    std::string buffer;
    return std::string(shown_if_url(text, buffer));
}

std::string_view shown_if_url(std::string_view text, std::string& buffer) {
    if (text.starts_with("http://") || text.starts_with("https://")) return shown_url(text, buffer);
    return text;
}

std::string redacted_url(std::string_view url) {
    if (auto u = Url::parse(url); u && u->host_kind != HostKind::None) {
        std::string out = u->scheme + "://";
        if (!u->username.empty() || !u->password.empty()) out += kMarkedUserinfo;
        std::string rest = u->host;
        if (u->port) rest += ":" + std::to_string(*u->port);
        return out + shown_rest(rest + u->path);
    }
    // Not read with a host: nothing from any '?' or '#' on.
    std::string out = shown_url(url);
    return out.substr(0, out.find_first_of("?#"));
}

namespace {

// `message` with every URL it quotes ("scheme://" up to a blank, a quote or
// an angle bracket, less the punctuation of the sentence or the brackets
// around it) as `shown` gives it. `whole`, when the text quotes it, is
// one URL to its end, though it may end in that punctuation.
template <typename Shown>
std::string with_quoted_urls(std::string_view message, const Shown& shown, std::string_view whole = {}) {
    constexpr std::string_view kEnds = " \t\r\n\"'<>";
    constexpr std::string_view kClosing = ").,;:!";
    // Whether `whole` stands at `start`, followed only by closing
    // punctuation up to where a quote ends.
    const auto whole_at = [&](std::size_t start) {
        if (whole.empty() || message.substr(start, whole.size()) != whole) return false;
        const std::size_t after = start + whole.size();
        const std::size_t end = std::min(message.find_first_of(kEnds, after), message.size());
        return message.substr(after, end - after).find_first_not_of(kClosing) == std::string_view::npos;
    };
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t mark = message.find("://", from);
        if (mark == std::string_view::npos) break;
        from = mark + 3;
        std::size_t start = mark;
        while (start > copied && is_scheme_char(message[start - 1])) --start;
        while (start < mark && !is_ascii_alpha(message[start])) ++start;
        if (start == mark) continue;
        std::size_t end = std::min(message.find_first_of(kEnds, from), message.size());
        while (end > from && kClosing.find(message[end - 1]) != std::string_view::npos) --end;
        if (whole_at(start)) end = start + whole.size();
        out.append(message.substr(copied, start - copied));
        out += shown(message.substr(start, end - start));
        copied = end;
        from = end;
    }
    out.append(message.substr(copied));
    return out;
}

}  // namespace

std::string without_credentials(std::string_view message, const Url& request) {
    std::string out = with_quoted_urls(message, [](std::string_view url) { return redacted_url(url); });
    // Each form is replaced where it stands as a whole token (text::replace_token).
    const auto replace = [&out](const std::string& encoded, const std::string& raw, const std::string& to) {
        out = text::replace_token(out, encoded, to);
        if (raw != encoded) out = text::replace_token(out, raw, to);
    };
    const auto decoded = [](const std::string& s) { return percent_decode(s).value_or(s); };
    if (!request.username.empty() || !request.password.empty()) {
        const auto userinfo = [](const std::string& user, const std::string& password) {
            return password.empty() ? user + "@" : user + ":" + password + "@";
        };
        replace(userinfo(request.username, request.password),
                userinfo(decoded(request.username), decoded(request.password)), std::string(kMarkedUserinfo));
    }
    if (request.query && !request.query->empty())
        replace("?" + *request.query, "?" + decoded(*request.query), "");
    return out;
}

std::string shown_capability_url(std::string_view url) {
    constexpr std::string_view kCut = "\u2026";
    if (const std::optional<Url> u = Url::parse(url);
        u && u->host_kind != HostKind::None && !u->host.empty()) {
        std::string out = u->scheme + "://";
        if (!u->username.empty() || !u->password.empty()) out += kMarkedUserinfo;
        out += u->host;
        if (u->port) out += ":" + std::to_string(*u->port);
        if ((!u->path.empty() && u->path != "/") || u->query || u->fragment) out += "/" + std::string(kCut);
        return out;
    }
    // Not read with a host: where its secret would stand cannot be told, so
    // only the scheme shows.
    std::size_t start = 0;
    while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
    std::size_t i = start;
    if (i < url.size() && is_ascii_alpha(url[i]))
        while (i < url.size() && is_scheme_char(url[i])) ++i;
    std::string out;
    if (i > start && i < url.size() && url[i] == ':') {
        out = text::ascii_lower(url.substr(start, i - start)) + ":";
        start = i + 1;
    }
    if (start < url.size()) out += kCut;
    return out;
}

std::string with_capability_urls_shown(std::string_view message, std::string_view url) {
    // The client's texts quote the request's URL as redacted_url shows it,
    // which keeps no query to tell whether anything followed the path.
    const std::string quoted = redacted_url(url);
    const std::string form = shown_capability_url(url);
    return with_quoted_urls(
        message, [&](std::string_view q) { return q == quoted ? form : shown_capability_url(q); }, quoted);
}

namespace {

// A byte that may go on a piece of a URL quoted in a text: letters, digits,
// "-_~%" and every byte of a non-ASCII character. A '.' goes on it only
// before one of these ("a.html"), not at the end of a sentence.
bool continues_piece(std::string_view s, std::size_t i) {
    const auto piece_byte = [&](std::size_t k) {
        const auto c = static_cast<unsigned char>(s[k]);
        return is_ascii_alpha(s[k]) || is_ascii_digit(s[k]) || c == '-' || c == '_' || c == '~' || c == '%' ||
               c >= 0x80;
    };
    if (i >= s.size()) return false;
    if (s[i] == '.') return i + 1 < s.size() && piece_byte(i + 1);
    return piece_byte(i);
}

// `text` with every whole-token occurrence of `piece` as `to`.
std::string with_piece_replaced(std::string_view text, std::string_view piece, std::string_view to) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t hit = text.find(piece); hit != std::string_view::npos; hit = text.find(piece, hit + 1)) {
        const std::size_t end = hit + piece.size();
        if (continues_piece(piece, 0) && hit > 0 && continues_piece(text, hit - 1)) continue;
        if (continues_piece(piece, piece.size() - 1) && continues_piece(text, end)) continue;
        out.append(text.substr(copied, hit - copied));
        out.append(to);
        copied = end;
        hit = end - 1;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string with_capability_url_tail_hidden(std::string_view reply, std::string_view url) {
    const std::optional<Url> u = Url::parse(url);
    if (!u || u->host_kind == HostKind::None) return std::string(reply);
    // The pieces as sent, longest first, so that a piece hidden within a
    // longer one leaves nothing of it.
    std::vector<std::string> pieces;
    const std::string target = u->path + (u->query ? "?" + *u->query : "");
    pieces.push_back(target + (u->fragment ? "#" + *u->fragment : ""));
    pieces.push_back(target);
    if (u->path != "/") pieces.push_back(u->path);
    for (const std::string& segment : u->path_segments())
        if (segment.size() >= 8) pieces.push_back(segment);
    std::vector<std::string> forms;
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece == "/") continue;
        const std::string decoded = lenient_decode(piece);
        for (const std::string& form :
             {piece, decoded, percent_encode(decoded), text::replace_all(piece, "/", "\\/"),
              text::replace_all(decoded, "/", "\\/")})
            if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
    }
    std::stable_sort(forms.begin(), forms.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string out(reply);
    for (const std::string& form : forms) out = with_piece_replaced(out, form, "\u2026");
    return out;
}

}  // namespace orvik
