#pragma once
// The media types TAXII 2.1 and STIX 2.1 are exchanged under, for the server
// and the pull alike.

namespace orvik::taxii {

// The media type of every TAXII reply and request (no blank after the semicolon).
inline constexpr const char* kTaxiiMediaType = "application/taxii+json;version=2.1";
// The media type the collections advertise (with the blank).
inline constexpr const char* kStixMediaType = "application/stix+json; version=2.1";

}  // namespace orvik::taxii
