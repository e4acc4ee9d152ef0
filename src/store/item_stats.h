#pragma once
// The item and IOC statistics: the body of `stats` and the closing report of
// every feed run. It lives with the store so that the feed run (which sits
// below the commands) can print it too.
#include <cstdint>

namespace orvik::store {

class Connection;

// Items first seen in the last `days` days and the IOCs of those items, in
// total and per type, written to standard output only after both queries
// have succeeded. A negative `days` is refused.
void print_stats(Connection& conn, std::int64_t days, bool include_junk);

// Fails with "{option} must be 0 or more (got N)" for a negative value;
// `option` names the argument as the user typed it ("--days", "DAYS").
void check_days_not_negative(std::int64_t days, const char* option = "--days");

}  // namespace orvik::store
