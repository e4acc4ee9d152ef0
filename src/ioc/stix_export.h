#pragma once
// `export-stix`: a STIX 2.1 bundle with one indicator for each of the 70 IOCs
// (type and value) more than two VirusTotal engines flagged whose newest
// sighting is newest; each the same object the TAXII server serves for it.
#include <cstddef>
#include <string>

namespace orvik::store {
class Connection;
}

namespace orvik::ioc {

// The bundle text (pretty-printed, no final line break); `indicators`, when
// given, receives the number of indicator objects in it.
std::string build_stix_bundle(store::Connection& conn, std::size_t* indicators = nullptr);
// Writes the bundle to `out` (its folder created), then prints the closing
// line and the count line (console::stix_count_line). Throws orvik::Error; on failure an existing file
// stays unchanged.
void export_stix_bundle(store::Connection& conn, const std::string& out);

}  // namespace orvik::ioc
