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

// A URL as the program prints it, in its own lines and in errors: what may
// carry a credential is "***", and nothing is cut without that mark. Its
// own user-info is "***@": as a request reads it for a URL read with a
// host ("http://***@host/", serialised again as stored_url does), and what
// stored_url drops, up to the last '@', for any other text.
//
// A "name:value@" is read within its component (the query, the fragment,
// one path segment) before any other rule reads it: it runs from the start
// of the parameter its ':' stands in (its name, or its value after the
// first '=') up to the component's last '@', whatever '=', '&', ';', '/'
// or escapes stand between, and is "***" up to that '@' ("?proxy=***@px"
// for "?proxy=me:pa&S@px", "/wiki/***@home"). A parameter's value that
// begins with "mailto:" is an address, its ':' and '@' no user-info's,
// unless a second ':' stands before its last '@'; a path segment is never
// one. A cut that would take in two slashes is left to the rule that
// follows. Wherever two slashes stand, raw or percent-encoded through up
// to four layers ("%2F%2F", "%252F%252F"), the authority after them is read
// at their layer: it ends at the first '/', '?', '#' or '\' of that layer,
// and when it holds an '@', all of it up to its last '@' is "***", whatever
// it holds ("/go/http://***@host/", "?next=//***@cdn/"); a "name:value@"
// between two of '/', '\', '?', '#', '&' and '=' in what is left is cut the
// same way. What is printed never reads as a URL with a user-info other
// than "***".
//
// A parameter starts at '?', '&', ';' or '#': in the query, in the fragment,
// in the path ("/a.html;jsessionid=...") and in what stands for the host
// ("http://h:1;sid=...", which does not read as a URL). Its value is "***"
// when a word of its name (percent-decoded, in any case, split at every
// ASCII character but a letter) is "pw", "pwd", "sid", "phpsessid", "jwt"
// or "sessid" ("user_pw", "pwd2"), or holds "key", "token", "secret",
// "pass", "auth", "sig", "session" or "credential" ("api_key",
// "X-Amz-Signature", "sessiontoken") and is none of the ordinary words
// "keyword", "keywords", "keyboard", "author", "authors", "design",
// "signup", "passage", "compass" and "monkey"; a name still encoded after
// four layers is secret too. The value is read again as a parameter up to
// its next '=' ("?x=token=***"); a path segment is no parameter. A JSON Web
// Token (also with '=' padding or one trailing '.'), after decoding, is
// "***" whatever its name wherever it stands as a token of its own: both
// its ends are the start or end of a value or of a path segment, a blank
// or a '+', raw or encoded ("?h=Bearer%20***", "/reset/***/").
// A URL quoted percent-encoded inside another is read the same way through
// up to four layers of encoding; a piece that, decoded, still hides a secret
// from those rules, or is still encoded after four layers, is "***" whole. A
// URL without '@', '%' and "eyJ" whose every text before an '=', from the
// last '?', '&', ';' or '#', names no secret holds none of these and comes
// back as it is, without being read.
std::string shown_url(std::string_view url);
// shown_url, as a view of `url` itself when it is shown as it is (a listing
// of many URLs copies none of those), else of `buffer`, which holds it.
std::string_view shown_url(std::string_view url, std::string& buffer);

// A text that may be a URL as the program prints it: shown_url when it
// begins with "http://" or "https://" (a source named by its feed's URL,
// which is stored with its query), else the text as it is (a feed's title).
std::string shown_if_url(std::string_view text);
std::string_view shown_if_url(std::string_view text, std::string& buffer);  // as shown_url(url, buffer)

// A URL as a message names it: shown_url without its query and fragment, so
// no key passed in a query shows ("scheme://[***@]host[:port]/path" for a
// URL read with a host, serialised again, its path as shown_url shows it).
std::string redacted_url(std::string_view url);

// `message`, a library's text about a request for `request`, without the
// credentials it may carry: every URL it quotes as redacted_url; the
// request's user-info ("user:password@", "user@"), raw or percent-encoded,
// as "***@", and its query ("?query") left out, where they stand as such.
// A word of the text that merely equals the password, user name or query
// stays: with a password "0", "port 9 after 0 ms" is kept as it is.
std::string without_credentials(std::string_view message, const Url& request);

// Trims, lower-cases ASCII and removes every leading "www." repetition.
std::string normalize_host(std::string_view host);

// A URL that is itself a credential (a webhook: many services hand out a
// URL whose path or query is the secret) as the program prints it: scheme,
// host and port, "***@" before the host for a user-info, and "/…" when
// anything follows the authority (a path other than "/", a query or a
// fragment): "https://hooks.example.com/…". A text not read as a URL
// with a host shows only its scheme ("mailto:…"), or "…" without one.
std::string shown_capability_url(std::string_view url);

// `message`, a library's text about a request for the capability URL
// `url`, with every URL it quotes as shown_capability_url shows it: `url`
// (which the text quotes as redacted_url shows it) in its form, any other
// (a redirect's target) in the form of what the text shows of it. The rest
// of the text stays.
std::string with_capability_urls_shown(std::string_view message, std::string_view url);

// `reply`, the body the service at the capability URL `url` answered with
// (an error page may quote the path it was asked for), with that URL's
// tail as "…" wherever it stands as a whole token: the tail from the path
// on (path, query and fragment, and without the fragment, which is not
// sent), the path alone unless it is "/", and each path segment of 8 or
// more characters, each as sent, percent-decoded, percent-encoded and with
// "/" written "\/" (JSON). A token ends where no letter, digit, '-', '_',
// '~', '%' or non-ASCII character follows, nor a '.' before one. The rest
// of the text stays as it is.
std::string with_capability_url_tail_hidden(std::string_view reply, std::string_view url);

}  // namespace orvik
