#pragma once
// `export-stix`: a STIX 2.1 bundle with one indicator for each of the 70 IOCs
// (type and value) more than two VirusTotal engines flagged whose newest
// sighting is newest; each the same object the TAXII server serves for it.
#include <cstddef>
#include <string>
#include <vector>

namespace orvik::store {
class Connection;
}

namespace orvik::ioc {

// The IOCs of one type that an export left out, their values being no
// valid values of their pattern (stix::fits_pattern).
struct LeftOutIocs {
    std::string type;
    std::size_t count = 0;
    std::string first;  // the first value left out
};

// The bundle text (pretty-printed, no final line break); `indicators`, when
// given, receives the number of indicator objects in it, `left_out` the
// IOCs left out, by type in the order of IocType::all.
std::string build_stix_bundle(store::Connection& conn, std::size_t* indicators = nullptr,
                              std::vector<LeftOutIocs>* left_out = nullptr);
// Writes the bundle to `out` (its folder created), then prints the closing
// line and the count line (console::stix_count_line), and on standard error
// "[!] N IOC(s) left out: not valid {type} values (the first: {value})"
// (console::left_out_iocs_line) for each type of which IOCs were left out.
// Throws orvik::Error; on failure an existing file stays unchanged.
void export_stix_bundle(store::Connection& conn, const std::string& out);

}  // namespace orvik::ioc
