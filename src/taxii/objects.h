#pragma once
// The objects endpoint: the curated collection built from enriched IOCs, the
// OSINT collection from the pulled STIX objects, both cut into pages that a
// client continues with `next`.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "taxii/server.h"

namespace orvik::taxii {

struct TaxiiObjectsQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::string> next;  // the page token of an earlier reply
};

// Reads the query string (still percent-encoded, without '?'). Throws
// Error with the reason on a bad escape or a bad `limit`.
TaxiiObjectsQuery parse_objects_query(std::string_view query);

// The limit actually used: default 1000, 0 becomes 1, at most 5000.
std::uint32_t effective_limit(const TaxiiObjectsQuery& query);

// A stored raw object, when it is a JSON object no deeper than the JSON
// nesting bound.
std::optional<nlohmann::ordered_json> parse_raw_stix_row(std::string_view raw);

TaxiiReply taxii_objects(const TaxiiState& state, const RequestHeaders& headers, const std::string& id,
                         const TaxiiObjectsQuery& query);

}  // namespace orvik::taxii
