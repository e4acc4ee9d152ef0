#pragma once
// STIX 2.1 building blocks of the bundle export and the TAXII server:
// identifiers, timestamps, observation patterns and the indicator object. Everything here yields valid STIX 2.1.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace orvik::ioc::stix {

// "<object type>--<random version-4 UUID>", lower-case hexadecimal.
std::string make_id(std::string_view object_type);

// RFC 3339 UTC with exactly millisecond precision and "Z":
// "2024-05-01T12:00:00.000Z".
std::string format_timestamp(Timestamp t);

// The value as it may stand inside a quoted pattern string: every "\"
// doubled first, then every "'" preceded by "\".
std::string escape_value(std::string_view value);

// Whether `value` can stand in the observation pattern of its type: an
// "md5", "sha1" or "sha256" value is 32, 40 or 64 hexadecimal digits, an
// "ip" without a ":" four decimal octets 0-255 ("1.2.3.4", no leading
// zeros), one with a ":" an IPv6 address ("2001:db8::1", no zone, no
// prefix). The IOC store takes a named type without testing its value, so
// these are tested where patterns are made. Any other value fits.
bool fits_pattern(std::string_view ioc_type, std::string_view value);

// How the hexadecimal digits of an "md5", "sha1" or "sha256" value stand in
// its pattern: as the IOC stores them, or in lower case.
enum class DigestCase { as_stored, lower };

// The observation pattern for an IOC of one of the type texts, e.g.
// "[ipv4-addr:value = '1.2.3.4']" ("[ipv6-addr:...]" when the address holds
// a ":"), "[file:hashes.MD5 = '...']", "[file:hashes.'SHA-256' = '...']"
// (a digest in the case `digests` asks for). Nothing for a value that does
// not fit its pattern, for "cve" (a vulnerability is no cyber-observable, so
// it has no valid pattern) and for any unknown type.
std::optional<std::string> observable_pattern(std::string_view ioc_type, std::string_view value,
                                              DigestCase digests = DigestCase::as_stored);

// An indicator object. Optional members that are absent are left out of the
// JSON (STIX forbids null values).
struct Indicator {
    std::string id;       // "indicator--..."
    std::string created;  // format_timestamp
    std::string modified;
    std::string valid_from;
    std::string pattern;  // pattern_type is always "stix"
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::vector<std::string> labels;         // left out when empty
    std::optional<std::int64_t> confidence;  // 0 to 100
};

// The indicator as JSON with "spec_version" "2.1", "type" "indicator",
// "pattern_type" "stix", members in byte order of their keys.
nlohmann::ordered_json to_json(const Indicator& indicator);

}  // namespace orvik::ioc::stix
