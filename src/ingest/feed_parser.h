#pragma once
// The feed parser: RSS 0.9x/2.0 (also in a default namespace), RSS 1.0 (RDF),
// Atom 1.0 and 0.3 and JSON Feed 1.x, detected from the document itself.
// XML is read with recovery (libxml2): what a damaged document still holds
// is used. Entities declared in a DOCTYPE are never expanded and no DTD or
// other resource is loaded; undefined entities are read as HTML5 names.
#include <string>
#include <string_view>

#include "ingest/feed_entry.h"

namespace orvik {
struct HttpResponse;
}

namespace orvik::ingest {

// Parses the raw bytes of a feed document. Relative links are resolved
// against xml:base and then `base_url` when it is given and absolute.
// `http_charset` is the charset of the response's Content-Type, if any.
// Throws orvik::Error for a document from which no feed can be read.
ParsedFeed parse_feed(std::string_view bytes, const std::string& base_url = {},
                      std::string_view http_charset = {});

// The feed of a fetched response: its body, its Content-Type charset, and its
// final URL (else `request_url`) as the base of relative links.
ParsedFeed parse_feed_response(const HttpResponse& response, const std::string& request_url);

// The bytes of a feed as UTF-8: a byte-order mark, else the HTTP charset,
// else UTF-16/UTF-32 by the first bytes, else the encoding named in the XML
// declaration, else UTF-8 when valid and windows-1252 when not. Labels are
// read as browsers read them; what does not decode becomes U+FFFD.
std::string feed_bytes_to_utf8(std::string_view bytes, std::string_view http_charset = {});

}  // namespace orvik::ingest
