#pragma once
// `export-iocs-csv`: every IOC row with its enrichment as one CSV file.
#include <string>

namespace orvik::store {
class Connection;
}

namespace orvik::ioc {

// Writes the file (its folder must exist), then prints the closing line.
// Throws orvik::Error; on failure an existing file stays unchanged.
void export_ioc_csv(store::Connection& conn, const std::string& out);

}  // namespace orvik::ioc
