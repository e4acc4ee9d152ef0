#pragma once
// Detection-rule files imported as artifacts of the local pseudo item, and
// the indicators of compromise mined from the stored rule artifacts.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ioc/ioc.h"

namespace orvik::store {
class Connection;
}

namespace orvik::intel {

// Imports every regular file under `folder` (depth first, in listing order;
// links inside it are not followed; unreadable entries are skipped) as an
// artifact of kind `kind` of the item "local://rules", created when missing.
// A `folder` that does not exist or is not a folder (a link to a folder is
// one) fails before anything is written. Prints "[+] Ingested {count} {kind}
// rules from {folder}". Returns the artifacts inserted. A file that cannot be
// read, is not UTF-8 or is larger than its bound is skipped with a line
// naming it and the cause; after the walk "[!] N of M rule file(s) could not
// be read: {first}" tells how many, and is the error when none of the files
// found could be read.
std::uint64_t import_rule_folder(store::Connection& conn, const std::string& folder, const std::string& kind);

// The indicators of `text` by the eight rule patterns (domain, ip, url, md5,
// sha1, sha256, email, cve), sorted by type order then lower-cased value,
// duplicates (same type, value equal ignoring ASCII case) removed. Values
// too long to store (ioc::is_storable_ioc_value) are left out.
std::vector<ioc::Ioc> extract_iocs_from_text(std::string_view text);
// The same indicators handed to `fn` one at a time, in the same order; the
// memory this takes stays a small multiple of the text.
void for_each_ioc_in_text(std::string_view text, const std::function<void(const ioc::Ioc&)>& fn);

// The byte spans [start, end) of every non-overlapping match, left to right,
// of the domain pattern "(?i)\b([a-z0-9][a-z0-9\-]{0,62}\.)+[a-z]{2,}\b"
// and of the e-mail pattern "(?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b",
// exactly as the regex engine finds them but in linear time: run through the
// engine, long dotted or e-mail-like runs without a match cost quadratic
// time. `text` must be valid UTF-8.
using Span = std::pair<std::size_t, std::size_t>;
std::vector<Span> rule_domain_matches(std::string_view text);
std::vector<Span> rule_email_matches(std::string_view text);

// Stores the indicators of every artifact of a rule kind (sigma, yara, snort,
// suricata, kql, splunk, other) as iocs rows of the artifact's item. Prints
// "[+] Extracted {count} IOCs from rules" and returns the count.
std::uint64_t extract_iocs_from_rules(store::Connection& conn);

}  // namespace orvik::intel
