#pragma once
// The feed parser: RSS 0.9x/2.0, RSS 1.0 (RDF), Atom 1.0 and JSON Feed 1.x,
// detected from the document itself. No DTD or entity expansion.
#include <string>
#include <string_view>

#include "ingest/feed_entry.h"

namespace orvik::ingest {

// Parses the raw bytes of a feed document. Relative links are resolved
// against xml:base and then `base_url` when it is given and absolute.
// Throws orvik::Error for anything that is not a feed.
ParsedFeed parse_feed(std::string_view bytes, const std::string& base_url = {});

// The bytes as UTF-8: honours a byte-order mark or the encoding named in the
// XML declaration, and repairs whatever is left invalid. Used by the parser.
std::string feed_bytes_to_utf8(std::string_view bytes);

}  // namespace orvik::ingest
