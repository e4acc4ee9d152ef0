#pragma once
// One URL parser and serialiser (WHATWG-style for http(s) URLs).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

struct Url {
    std::string scheme;    // lower case, without ':'
    std::string username;  // percent-encoded as in the input
    std::string password;
    std::string host;  // lower case for special schemes; IPv6 with brackets
    HostKind host_kind = HostKind::None;
    std::optional<std::uint16_t> port;    // absent when default or not given
    std::string path;                     // percent-encoded; "/" for an empty http(s) path
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'

    // Parses an absolute URL, or `input` relative to `base` when given.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
    std::string serialize() const;
    std::string origin() const;                      // scheme://host[:port]
    std::vector<std::string> path_segments() const;  // still percent-encoded
    std::uint16_t port_or_default() const;
    bool is_http() const { return scheme == "http" || scheme == "https"; }
};

std::string percent_encode(std::string_view s, bool keep_slash = false);  // RFC 3986 unreserved kept
std::optional<std::string> percent_decode(std::string_view s);            // nullopt on a bad escape
std::string form_encode(std::string_view s);  // application/x-www-form-urlencoded value

// A URL as it is stored (an item's or a source's URL, its identity):
// without user name and password, whatever its form. A URL read with a host
// loses its user-info and is serialised again (one that carries none comes
// back unchanged); any other text (no scheme, a scheme without "//", not
// readable as a URL) that may begin with a user name loses everything from
// the start, or from after "scheme://", up to its last '@', so a password
// holding '/', '?', '#', '\' or '@' goes too.
std::string stored_url(std::string_view url);

// A URL as the program prints it, in its own lines and in errors: the
// stored form, less what may still carry a secret after the authority. A
// "user:password@" in any piece of the path, query or fragment (a
// redirector's "/go/http://user:pw@host/", "?proxy=user:pw@host"), raw or
// percent-encoded, goes as the user-info does. A parameter starts at '?',
// '&', ';' or '#': in the query, in the fragment and in the path
// ("/a.html;jsessionid=..."). Its value is "***" when its name,
// percent-decoded and in any case, is "pw", "pwd", "sid", "phpsessid",
// "jwt" or "sessid", or holds "key", "token", "secret", "pass", "auth",
// "sig", "session" or "credential" ("api_key", "X-Amz-Signature",
// "sessiontoken"), unless every word of the name (split at anything but a
// letter) that holds one of those is one of the ordinary words "keyword",
// "keywords", "keyboard", "author", "authors", "design", "signup",
// "passage", "compass" and "monkey"; a name still encoded after four
// layers is secret too. The value is read again as a parameter up to its
// next '=' ("?x=token=***"), and a last value that is a JSON Web Token
// after decoding is "***" whatever its name; a path segment is no
// parameter. A URL quoted percent-encoded inside the query or the path is
// read the same way through up to four layers of encoding ("%3A", "%253A"
// ...); a piece that, decoded, still hides a secret from those rules, or
// is still encoded after four layers, is "***" whole.
std::string shown_url(std::string_view url);

// A text that may be a URL as the program prints it: shown_url when it
// begins with "http://" or "https://" (a source named by its feed's URL,
// which is stored with its query), else the text as it is (a feed's title).
std::string shown_if_url(std::string_view text);

// A URL as a message names it: shown_url without its query and fragment, so
// no key passed in a query shows ("scheme://host[:port]/path" for a URL read
// with a host, serialised again, its path as shown_url shows it).
std::string redacted_url(std::string_view url);

// `message`, a library's text about a request for `request`, without the
// credentials it may carry: every URL it quotes as redacted_url; the
// request's user-info ("user:password@", "user@") and its query ("?query"),
// raw or percent-encoded, where they stand as such. A word of the text that
// merely equals the password, user name or query stays: with a password
// "0", "port 9 after 0 ms" is kept as it is.
std::string without_credentials(std::string_view message, const Url& request);

// Trims, lower-cases ASCII and removes every leading "www." repetition.
std::string normalize_host(std::string_view host);

}  // namespace orvik
