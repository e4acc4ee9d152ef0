#pragma once
// `export-stix`: a STIX 2.1 bundle with one indicator for each of the 70
// newest IOC rows that more than two VirusTotal engines flagged.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::store {
class Connection;
}

namespace orvik::ioc {

// "VT score: {score}" and "VT hits: {hits}" (each when present) joined with " | ".
std::string enrichment_description(std::optional<std::int64_t> score, std::optional<std::int64_t> hits);
// The export's labels for an IOC type (empty for an unknown type).
std::vector<std::string> stix_labels(std::string_view ioc_type);
// 100 from 20 hits, 80 from 10, 60 from 5, else 30.
int stix_confidence(std::int64_t hits);

// The bundle text (pretty-printed, no final line break); `indicators`, when
// given, receives the number of indicator objects in it.
std::string build_stix_bundle(store::Connection& conn, std::size_t* indicators = nullptr);
// Writes the bundle to `out` (its folder created), then prints the closing
// line and the count line (console::stix_count_line). Throws orvik::Error; on failure an existing file
// stays unchanged.
void export_stix_bundle(store::Connection& conn, const std::string& out);

}  // namespace orvik::ioc
