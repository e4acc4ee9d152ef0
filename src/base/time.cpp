/*
 * Formats UTC Timestamps as RFC 3339, SQLite and date text, and parses them back from several
 * textual forms. Each formatter breaks the time into calendar fields with to_civil and joins the
 * padded parts. Each parser walks a Cursor over the text field by field. The strict, RFC 3339 and
 * SQLite readers follow one fixed layout; the lenient reader picks an ISO or a textual path, fills
 * a Fields record and checks the zone and any trailing comment last. All parsers end in make_time,
 * which checks every range and refuses dates a 64-bit nanosecond count cannot hold.
 */
#include "base/time.h"

#include <array>
#include <cstdio>

#include <date/date.h>
#include <date/iso_week.h>

namespace orvik {

namespace {

using namespace std::chrono;

// The UTC calendar and clock fields of one Timestamp, filled by to_civil and read by the format
// helpers.
struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
    std::int64_t nanos;  // sub-second part, 0..999'999'999
};

Civil to_civil(Timestamp t) {
    // floor, not truncation, so a time before 1970 stays on its own day: 1969-12-31T23:00 is -3600
    // s, which floors to day -1, leaving 82800 s and hour 23.
    const auto day = date::floor<date::days>(t);
    const date::year_month_day ymd{day};
    const auto tod = t - day;  // nanoseconds since midnight, non-negative
    const auto secs = duration_cast<seconds>(tod);
    Civil c{};
    c.year = static_cast<int>(ymd.year());
    c.month = static_cast<unsigned>(ymd.month());
    c.day = static_cast<unsigned>(ymd.day());
    // tod is under one day, so hour is 0..23; for example, 45296 s gives 45296/3600 = 12, 754 % 60
    // = 34 and 45296 % 60 = 56, which is 12:34:56.
    c.hour = static_cast<unsigned>(secs.count() / 3600);
    c.minute = static_cast<unsigned>(secs.count() / 60 % 60);
    c.second = static_cast<unsigned>(secs.count() % 60);
    c.nanos = (tod - secs).count();
    return c;
}

std::string format_date_part(const Civil& c) {
    char buf[32];
    // Years below 1000 are zero-padded to four digits.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
    return buf;
}

std::string format_time_part(const Civil& c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", c.hour, c.minute, c.second);
    return buf;
}

// ".123", ".123456", ".123456789" or nothing: the fewest of 3, 6 or 9 digits
// that show the fraction exactly.
std::string format_fraction(std::int64_t nanos) {
    if (nanos == 0) return {};
    char buf[32];
    // 120000000 ns divides by 10^6 and prints ".120"; 120500000 divides only by 1000 and prints
    // ".120500".
    if (nanos % 1000000 == 0)
        std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0)
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
    else
        std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    return buf;
}

// A small cursor over the input text.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    // Past the end, peek yields '\0', so every digit or separator test simply fails there.
    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    bool eat_ci(char c) {
        char p = peek();
        if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (done() || p != c) return false;
        ++i;
        return true;
    }
    // Exactly n digits.
    bool digits(std::size_t n, int& out) {
        // On failure neither i nor out changes, so the caller can try another form from the same
        // place.
        if (i + n > s.size()) return false;
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        i += n;
        out = v;
        return true;
    }
    // Between min and max digits; returns the count read (0 when none).
    std::size_t digits_range(std::size_t min, std::size_t max, int& out) {
        std::size_t n = 0;
        int v = 0;
        // Reads greedily up to max: on "123" with (1, 2) it takes 12 and leaves the 3; with fewer
        // than min digits, nothing is consumed.
        while (n < max && i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '9') {
            v = v * 10 + (s[i + n] - '0');
            ++n;
        }
        if (n < min) return 0;
        i += n;
        out = v;
        return n;
    }
    void skip_blanks() {
        while (!done() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    }
};

// Digit parsers give no negatives, so only the upper bounds are tested here. Second 60 is let
// through and rolls into the next minute (23:59:60 becomes 00:00:00 of the next day); ymd.ok()
// refuses days such as February 30.
std::optional<Timestamp> make_time(int year, int month, int day, int hour, int minute, int second,
                                   std::int64_t nanos, int offset_minutes) {
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    // Whole seconds first: a Timestamp counts nanoseconds in 64 bits and so
    // holds only the years 1678 to 2261; a date outside that is no time at all.
    const date::sys_seconds whole =
        date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} - minutes{offset_minutes};
    // The largest whole second a Timestamp holds, less one so that adding up to 999999999 ns at
    // the end cannot overflow; the same bound holds below the epoch.
    constexpr auto kLimit = std::chrono::duration_cast<seconds>(Timestamp::duration::max()).count() - 1;
    if (whole.time_since_epoch().count() > kLimit || whole.time_since_epoch().count() < -kLimit)
        return std::nullopt;
    return std::chrono::time_point_cast<nanoseconds>(whole) + nanoseconds{nanos};
}

// ".123..." after the seconds: any number of digits, kept to nanoseconds.
bool parse_fraction(Cursor& c, std::int64_t& nanos) {
    // '.' or ',' starts the fraction; no separator gives 0, and a separator with no digits refuses
    // the text. Digits after the ninth are read and dropped, not rounded: ".5" has n = 1, then 5 ×
    // 10^8 = 500000000 ns.
    nanos = 0;
    if (!c.eat('.') && !c.eat(',')) return true;
    std::size_t n = 0;
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
        if (n < 9) nanos = nanos * 10 + (c.peek() - '0');
        ++n;
        ++c.i;
    }
    if (n == 0) return false;
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
    return true;
}

// "Z", "+HH:MM", "+HHMM" or "+HH". Returns false on a malformed offset.
bool parse_numeric_offset(Cursor& c, int& offset_minutes, bool allow_compact) {
    // allow_compact also takes "+HHMM" and "+HH" with the minutes optional; without it the colon
    // is required. "+0530" gives 5 × 60 + 30 = 330 minutes.
    const char sign = c.peek();
    if (sign != '+' && sign != '-') return false;
    ++c.i;
    int h = 0, m = 0;
    if (!c.digits(2, h)) return false;
    if (c.eat(':')) {
        if (!c.digits(2, m)) return false;
    } else if (allow_compact) {
        int mm = 0;
        if (c.digits(2, mm)) m = mm;
    } else {
        return false;
    }
    if (h > 23 || m > 59) return false;
    offset_minutes = (h * 60 + m) * (sign == '-' ? -1 : 1);
    return true;
}

// Both modes accept 'T', 't' or ' ' between date and time. Strict also needs seconds and a zone;
// lenient lets both be left out (no zone means UTC) and takes compact offsets.
std::optional<Timestamp> parse_rfc3339_impl(std::string_view s, bool strict) {
    Cursor c{s};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.digits(4, year) || !c.eat('-') || !c.digits(2, month) || !c.eat('-') || !c.digits(2, day))
        return std::nullopt;
    if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
    if (!c.digits(2, hour) || !c.eat(':') || !c.digits(2, minute)) return std::nullopt;
    std::int64_t nanos = 0;
    if (c.eat(':')) {
        if (!c.digits(2, second)) return std::nullopt;
        if (!parse_fraction(c, nanos)) return std::nullopt;
    } else if (strict) {
        return std::nullopt;
    }
    int offset = 0;
    // 'Z' means offset 0, which is already set.
    if (c.eat('Z') || c.eat('z')) {
    } else if (c.peek() == '+' || c.peek() == '-') {
        if (!parse_numeric_offset(c, offset, !strict)) return std::nullopt;
    } else if (strict) {
        return std::nullopt;
    }
    // Any trailing text refuses the whole string.
    if (!c.done()) return std::nullopt;
    return make_time(year, month, day, hour, minute, second, nanos, offset);
}

// Lower case, matched by name_index against words lower-cased by lower_word.
constexpr std::array<std::string_view, 12> kMonths{"january",   "february", "march",    "april",
                                                   "may",       "june",     "july",     "august",
                                                   "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 7> kDays{"monday", "tuesday",  "wednesday", "thursday",
                                                "friday", "saturday", "sunday"};

bool is_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// A run of letters (and, for zone names such as "Etc/GMT", '/' and '_'), lower-cased.
std::string lower_word(Cursor& c, bool zone_chars = false) {
    std::string w;
    while (!c.done()) {
        char ch = c.peek();
        // '/' and '_' count only after a letter, so a word cannot begin with them.
        if (!is_letter(ch) && !(zone_chars && !w.empty() && (ch == '/' || ch == '_'))) break;
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        w.push_back(ch);
        ++c.i;
    }
    return w;
}

// 1-based index of the name that `word` spells out or shortens to three or
// more letters ("sep", "sept", "september"); 0 when none.
template <std::size_t N>
int name_index(const std::array<std::string_view, N>& names, const std::string& word) {
    // Fewer than three letters is no name; otherwise the first name in order with this prefix
    // wins, so "jun" is 6 and "jul" is 7, while "ju" is refused.
    if (word.size() < 3) return 0;
    for (std::size_t k = 0; k < N; ++k)
        if (names[k].substr(0, word.size()) == word) return static_cast<int>(k) + 1;
    return 0;
}

struct Zone {
    std::string_view name;
    int minutes;
};
// The zone names of RFC 822, the common European ones and the short US
// ones, which name no season and are read as standard time.
constexpr Zone kZones[] = {
    {"ut", 0},           {"utc", 0},    {"gmt", 0},     {"z", 0},       {"est", -300},  {"edt", -240},
    {"cst", -360},       {"cdt", -300}, {"mst", -420},  {"mdt", -360},  {"pst", -480},  {"pdt", -420},
    {"et", -300},        {"ct", -360},  {"mt", -420},   {"pt", -480},   {"at", -240},   {"cet", 60},
    {"cest", 120},       {"met", 60},   {"mest", 120},  {"bst", 60},    {"eet", 120},   {"eest", 180},
    {"wet", 0},          {"west", 60},  {"etc/gmt", 0}, {"etc/utc", 0}, {"etc/uct", 0}, {"etc/zulu", 0},
    {"etc/universal", 0}};

// "+HH:MM", "+HHMM", "+HMM", "+HH" or "+H" (hours up to 23, minutes up to 59).
bool numeric_offset(Cursor& c, int& minutes) {
    // The digit count decides the layout: one or two digits are hours, optionally followed by
    // ":MM"; three or four are HMM or HHMM. "+530" gives 5 h 30 m = 330 minutes, and "-8" gives
    // -480.
    const char sign = c.peek();
    if (sign != '+' && sign != '-') return false;
    ++c.i;
    int v = 0;
    const std::size_t n = c.digits_range(1, 4, v);
    if (n == 0) return false;
    int h = v, m = 0;
    if (n >= 3) {
        h = v / 100;
        m = v % 100;
    } else if (c.eat(':')) {
        if (!c.digits(2, m)) return false;
    }
    if (h > 23 || m > 59) return false;
    minutes = (h * 60 + m) * (sign == '-' ? -1 : 1);
    return true;
}

// A zone after the time: a numeric offset, or a name optionally followed by
// one ("GMT+0200"; "Etc/GMT+5" is five hours west, as in the tz database).
bool zone(Cursor& c, int& minutes) {
    // A numeric zone stands alone; a name may be followed by an offset.
    if (c.peek() == '+' || c.peek() == '-') return numeric_offset(c, minutes);
    const std::string name = lower_word(c, true);
    if (name.empty()) return false;
    bool known = false;
    for (const Zone& z : kZones)
        if (name == z.name) {
            minutes = z.minutes;
            known = true;
        }
    // Military letters (any single letter but J): their signs were defined
    // backwards in the old standard, so they carry no reliable offset and
    // are read as UTC.
    if (!known && name.size() == 1 && name[0] != 'j') {
        minutes = 0;
        known = true;
    }
    if (!known) return false;
    if (c.peek() == '+' || c.peek() == '-') {
        int extra = 0;
        if (!numeric_offset(c, extra)) return false;
        // Offsets after "Etc/" names are negated, so "Etc/GMT+5" is 0 - 300 = -300 minutes, while
        // "GMT+0200" is +120.
        minutes += name.rfind("etc/", 0) == 0 ? -extra : extra;
    }
    return true;
}

// "H:MM", "HH:MM:SS" or "HH:MM:SS.fff" (single digits are taken too), with
// an optional "am"/"pm" after a twelve-hour time.
bool time_of_day(Cursor& c, int& hour, int& minute, int& second, std::int64_t& nanos) {
    // Hour and minute values beyond their range are left for make_time to refuse.
    if (c.digits_range(1, 2, hour) == 0 || !c.eat(':') || c.digits_range(1, 2, minute) == 0) return false;
    second = 0;
    nanos = 0;
    if (c.eat(':')) {
        if (c.digits_range(1, 2, second) == 0) return false;
        if (!parse_fraction(c, nanos)) return false;
    }
    const std::size_t save = c.i;
    c.skip_blanks();
    const std::string w = lower_word(c);
    // 12 am gives 12 % 12 = 0, 12 pm gives 0 + 12 = 12, and 1 pm gives 13. After an hour of 13 or
    // more, "pm" is left unread and the zone reader then refuses it as an unknown name.
    if ((w == "am" || w == "pm") && hour >= 1 && hour <= 12) {
        hour = hour % 12 + (w == "pm" ? 12 : 0);
    } else {
        // Puts back both the blanks and a word that is not am/pm (such as "GMT") for the zone
        // reader.
        c.i = save;
    }
    return true;
}

// What may follow the time: blanks, a zone, a comment in parentheses.
bool zone_and_comment(Cursor& c, int& offset) {
    c.skip_blanks();
    // Noted before zone() moves the cursor, so a name after a numeric offset is read, checked and
    // discarded.
    const bool numeric = c.peek() == '+' || c.peek() == '-';
    // A comment with no zone before it is allowed.
    if (!c.done() && c.peek() != '(' && !zone(c, offset)) return false;
    c.skip_blanks();
    // A name after a numeric offset ("+0000 GMT") repeats it; the number wins.
    if (numeric && is_letter(c.peek())) {
        int named = 0;
        if (!zone(c, named)) return false;
        c.skip_blanks();
    }
    if (c.eat('(')) {
        // Skips to the first ')', with no nesting; an unclosed '(' refuses the text.
        const std::size_t close = c.s.find(')', c.i);
        if (close == std::string_view::npos) return false;
        c.i = close + 1;
        c.skip_blanks();
    }
    // Succeeds only if the zone and comment reach the end of the text.
    return c.done();
}

void skip_date_separators(Cursor& c) {
    while (!c.done() && (c.peek() == ' ' || c.peek() == '\t' || c.peek() == '\r' || c.peek() == '\n' ||
                         c.peek() == ',' || c.peek() == '-' || c.peek() == '.' || c.peek() == '/'))
        ++c.i;
}

// Two digits: 00-49 are 2000s and 50-99 are 1900s ("94" gives 1994, "07" gives 2007). Three digits
// add 1900 ("112" gives 2012).
int full_year(int year, std::size_t digits) {
    if (digits == 2) return year + (year < 50 ? 2000 : 1900);
    if (digits == 3) return year + 1900;
    return year;
}

// Month and day default to 1, so "2006" alone reads as 2006-01-01 00:00 UTC with has_time false.
struct Fields {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::int64_t nanos = 0;
    int offset = 0;
    bool has_time = false;
};

// W3C-DTF / ISO 8601: "YYYY", "YYYY-MM", "YYYY-MM-DD", then "T" or blanks,
// a time and an optional zone; also year, month and day between slashes
// ("2006/09/15", "2006/9/5"), with the same times after them.
bool iso_fields(Cursor& c, Fields& f) {
    if (!c.digits(4, f.year)) return false;
    if (c.done()) return true;
    if (c.eat('/')) {
        // The slash form takes one- or two-digit month and day; the dash form needs exactly two.
        if (c.digits_range(1, 2, f.month) == 0 || !c.eat('/') || c.digits_range(1, 2, f.day) == 0)
            return false;
    } else {
        if (!c.eat('-') || !c.digits(2, f.month)) return false;
        if (c.done()) return true;
        if (!c.eat('-') || !c.digits(2, f.day)) return false;
    }
    if (c.done()) return true;
    // After a full date, a time must follow 'T' or at least one blank; "2006-09-15x" is refused.
    if (!(c.eat('T') || c.eat('t'))) {
        const std::size_t before = c.i;
        c.skip_blanks();
        if (c.i == before) return false;
    }
    if (!time_of_day(c, f.hour, f.minute, f.second, f.nanos)) return false;
    f.has_time = true;
    return zone_and_comment(c, f.offset);
}

// RFC 822/2822 and its relatives: an optional weekday, then day-month-year
// or month-day-year (a comma or dash allowed between them), an optional
// time and zone; or asctime ("Sun Nov  6 08:49:37 1994") and the
// JavaScript form ("Thu Aug 30 2012 17:26:16 GMT+0200 (CEST)").
bool textual_fields(Cursor& c, Fields& f) {
    {
        // An optional weekday; a word is taken as one only if it names no month, otherwise the
        // cursor goes back.
        const std::size_t save = c.i;
        const std::string w = lower_word(c);
        if (!w.empty() && name_index(kDays, w) != 0 && name_index(kMonths, w) == 0)
            skip_date_separators(c);
        else
            c.i = save;
    }
    std::size_t year_digits = 0;
    // Day first, as in "6 Nov 1994".
    if (is_digit(c.peek())) {
        if (c.digits_range(1, 2, f.day) == 0) return false;
        skip_date_separators(c);
        f.month = name_index(kMonths, lower_word(c));
        if (f.month == 0) return false;
        skip_date_separators(c);
        year_digits = c.digits_range(2, 4, f.year);
        if (year_digits == 0) return false;
    } else {
        f.month = name_index(kMonths, lower_word(c));
        if (f.month == 0) return false;
        skip_date_separators(c);
        if (c.digits_range(1, 2, f.day) == 0) return false;
        skip_date_separators(c);
        // asctime puts the time before the year.
        const std::size_t save = c.i;
        int probe = 0;
        // One or two digits followed by ':' mark the asctime form, which has the time before the
        // year. The cursor goes back so time_of_day rereads the hour. A zone between the time and
        // the year is read here.
        if (c.digits_range(1, 2, probe) != 0 && c.peek() == ':') {
            c.i = save;
            if (!time_of_day(c, f.hour, f.minute, f.second, f.nanos)) return false;
            f.has_time = true;
            c.skip_blanks();
            if (is_letter(c.peek()) || c.peek() == '+' || c.peek() == '-') {
                if (!zone(c, f.offset)) return false;
                c.skip_blanks();
            }
            year_digits = c.digits_range(2, 4, f.year);
            if (year_digits == 0) return false;
            // This branch returns early, so it widens the year itself.
            f.year = full_year(f.year, year_digits);
            return zone_and_comment(c, f.offset);
        }
        c.i = save;
        year_digits = c.digits_range(2, 4, f.year);
        if (year_digits == 0) return false;
    }
    f.year = full_year(f.year, year_digits);
    c.skip_blanks();
    // An optional comma may stand between the date and the time.
    c.eat(',');
    c.skip_blanks();
    if (is_digit(c.peek())) {
        if (!time_of_day(c, f.hour, f.minute, f.second, f.nanos)) return false;
        f.has_time = true;
    }
    return zone_and_comment(c, f.offset);
}

}  // namespace

// Timestamps are UTC, so the offset is always written "+00:00".
std::string format_rfc3339(Timestamp t) {
    const Civil c = to_civil(t);
    return format_date_part(c) + "T" + format_time_part(c) + format_fraction(c.nanos) + "+00:00";
}

std::string format_rfc3339_millis_z(Timestamp t) {
    const Civil c = to_civil(t);
    char frac[32];
    // Milliseconds truncate: 999999999 ns prints ".999".
    std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(c.nanos / 1000000));
    return format_date_part(c) + "T" + format_time_part(c) + frac + "Z";
}

std::string format_rfc3339_seconds_z(Timestamp t) {
    const Civil c = to_civil(t);
    return format_date_part(c) + "T" + format_time_part(c) + "Z";
}

std::string format_sqlite_datetime(Timestamp t) {
    const Civil c = to_civil(t);
    return format_date_part(c) + " " + format_time_part(c);
}

std::string format_date(Timestamp t) { return format_date_part(to_civil(t)); }

std::optional<Timestamp> parse_rfc3339(std::string_view s) { return parse_rfc3339_impl(s, false); }

std::optional<Timestamp> parse_rfc3339_strict(std::string_view s) { return parse_rfc3339_impl(s, true); }

std::optional<LenientTime> parse_lenient_datetime(std::string_view s) {
    std::size_t end = s.size();
    // Trailing blanks are cut so that zone_and_comment's end test sees the real end; leading
    // blanks are skipped by the cursor.
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r' || s[end - 1] == '\n'))
        --end;
    Cursor c{s.substr(0, end)};
    c.skip_blanks();
    Fields f;
    const std::size_t start = c.i;
    // Four leading digits send the text to the ISO path; anything else goes to the textual one.
    const bool iso = c.i + 4 <= c.s.size() && is_digit(c.s[c.i]) && is_digit(c.s[c.i + 1]) &&
                     is_digit(c.s[c.i + 2]) && is_digit(c.s[c.i + 3]);
    if (!(iso ? iso_fields(c, f) : textual_fields(c, f)) || c.i == start) return std::nullopt;
    const auto t = make_time(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos, f.offset);
    if (!t) return std::nullopt;
    return LenientTime{*t, f.has_time};
}

// No zone is read, and the time is taken as UTC. After the date, ' ' or 'T' must come before a
// time; minutes are required, and seconds and a fraction are optional.
std::optional<Timestamp> parse_sqlite_datetime(std::string_view s) {
    Cursor c{s};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.digits(4, year) || !c.eat('-') || !c.digits(2, month) || !c.eat('-') || !c.digits(2, day))
        return std::nullopt;
    std::int64_t nanos = 0;
    if (!c.done()) {
        if (!c.eat(' ') && !c.eat('T')) return std::nullopt;
        if (!c.digits(2, hour) || !c.eat(':') || !c.digits(2, minute)) return std::nullopt;
        if (c.eat(':')) {
            if (!c.digits(2, second)) return std::nullopt;
            if (!parse_fraction(c, nanos)) return std::nullopt;
        }
        if (!c.done()) return std::nullopt;
    }
    return make_time(year, month, day, hour, minute, second, nanos, 0);
}

// The order matters: "2024-05-01" alone fails RFC 3339 at the separator but is accepted as SQLite
// text, and only what both refuse reaches the lenient forms.
std::optional<Timestamp> parse_any_datetime(std::string_view s) {
    if (auto t = parse_rfc3339(s)) return t;
    if (auto t = parse_sqlite_datetime(s)) return t;
    if (auto t = parse_lenient_datetime(s)) return t->time;
    return std::nullopt;
}

Timestamp start_of_day(Timestamp t) { return date::floor<date::days>(t); }

// The ISO week-year can differ from the calendar year: 2024-12-30, a Monday, is in week 1 of 2025.
IsoWeek iso_week(Timestamp t) {
    const iso_week::year_weeknum_weekday w{date::floor<date::days>(t)};
    return IsoWeek{static_cast<int>(w.year()), static_cast<unsigned>(w.weeknum())};
}

}  // namespace orvik
