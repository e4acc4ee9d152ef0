#pragma once
// The tag backfill: CVE and malware-family rows added (never deleted) for the
// recent non-junk items, with a pattern set of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "store/items.h"

namespace orvik::intel {

// The 26 known family names of the backfill, in list order.
const std::vector<std::string>& backfill_family_names();

// One item as the backfill reads it; NULL texts read as empty.
using BackfillRow = store::ItemText;

// "%Y-%m-%d %H:%M:%S" of `now` minus `days` whole days (kept within the
// years 0000 to 9999).
std::string backfill_cutoff(Timestamp now, std::int64_t days);

// Reads the non-junk items (published, else first seen, at or after the
// cut-off of `days` before the process clock's now; all of them without a
// window), then inserts their tags in one transaction (INSERT OR IGNORE).
// Returns the rows inserted; throws the store's error (nothing of the run
// stays after a failed insert or commit).
std::uint64_t backfill_cves_malware(store::Connection& conn, std::optional<std::int64_t> days);

}  // namespace orvik::intel
