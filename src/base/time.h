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
// The dates that feeds and web pages write, read leniently:
// - RFC 822/2822 with or without weekday and seconds, long or short month and
//   weekday names, month before or after the day, commas or dashes between
//   the parts, two-digit years, a date without a time;
// - asctime ("Sun Nov  6 08:49:37 1994") and the JavaScript form
//   ("Thu Aug 30 2012 17:26:16 GMT+0200 (CEST)");
// - W3C-DTF / ISO 8601 with "T" or blanks before the time, a date alone,
//   year-month and year; year/month/day with slashes ("2006/09/15");
// zones as numeric offsets with or without a colon, the RFC 822 names, the
// common European names (CET, CEST, MET, MEST, BST, EET, EEST, WET, WEST),
// the US abbreviations ET, CT, MT, PT and AT as standard time, and
// "Etc/GMT"; no zone is UTC. A field out of range (hour 25, minute 61,
// day 99, an unknown month) refuses the text, never rolls over.
struct LenientTime {
    Timestamp time;
    bool has_time;  // false when the text gave a date only (read as 00:00 UTC)
};
std::optional<LenientTime> parse_lenient_datetime(std::string_view s);
// SQLite text ("YYYY-MM-DD HH:MM:SS[.fff]" or "YYYY-MM-DD"), read as UTC.
std::optional<Timestamp> parse_sqlite_datetime(std::string_view s);
// Tries RFC 3339, then SQLite text, then the lenient forms.
std::optional<Timestamp> parse_any_datetime(std::string_view s);

// Midnight UTC of the day that holds t.
Timestamp start_of_day(Timestamp t);

struct IsoWeek {
    int year;
    unsigned week;
};
IsoWeek iso_week(Timestamp t);

}  // namespace orvik
