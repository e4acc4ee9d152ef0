#pragma once
// Times are UTC. One RFC 3339 formatter and lenient parsers.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2024-05-01T12:00:00+00:00"; a fraction only when non-zero, with 3, 6 or 9 digits.
std::string format_rfc3339(Timestamp t);
// "2024-05-01T12:00:00.000Z": STIX style, always milliseconds, "Z".
std::string format_rfc3339_millis_z(Timestamp t);
// "2024-05-01T12:00:00Z": to the second, no fraction, "Z".
std::string format_rfc3339_seconds_z(Timestamp t);
// SQLite's own date-time text: "2024-05-01 12:00:00".
std::string format_sqlite_datetime(Timestamp t);
// "2024-05-01"
std::string format_date(Timestamp t);

// RFC 3339 / ISO 8601 date-time with "T" or " " separator, optional fraction,
// "Z" or a numeric offset (a missing offset is read as UTC).
std::optional<Timestamp> parse_rfc3339(std::string_view s);
// Strict RFC 3339: "T", "t" or " " separator, seconds and an offset
// ("Z" or "+HH:MM") required.
std::optional<Timestamp> parse_rfc3339_strict(std::string_view s);
// Lenient RFC 2822: optional weekday, 1-2 digit day, 2 or 4 digit year,
// optional seconds, named (UT, GMT, EST, ...) and numeric zones.
std::optional<Timestamp> parse_rfc2822(std::string_view s);
// "2024-05-01 12:00:00 +0200": date, blank, time to the second, blank and a
// numeric offset ("+HHMM" or "+HH:MM").
std::optional<Timestamp> parse_datetime_numeric_offset(std::string_view s);
// SQLite text ("YYYY-MM-DD HH:MM:SS[.fff]" or "YYYY-MM-DD"), read as UTC.
std::optional<Timestamp> parse_sqlite_datetime(std::string_view s);
// Tries RFC 3339, then SQLite text, then RFC 2822.
std::optional<Timestamp> parse_any_datetime(std::string_view s);

// Midnight UTC of the day that holds t.
Timestamp start_of_day(Timestamp t);

struct IsoWeek {
    int year;
    unsigned week;
};
IsoWeek iso_week(Timestamp t);

}  // namespace orvik
