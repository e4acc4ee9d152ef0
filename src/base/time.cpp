#include "base/time.h"

#include <array>
#include <cstdio>

#include <date/date.h>
#include <date/iso_week.h>

namespace orvik {

namespace {

using namespace std::chrono;

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
    std::int64_t nanos;  // sub-second part, 0..999'999'999
};

Civil to_civil(Timestamp t) {
    const auto day = date::floor<date::days>(t);
    const date::year_month_day ymd{day};
    const auto tod = t - day;  // nanoseconds since midnight, non-negative
    const auto secs = duration_cast<seconds>(tod);
    Civil c{};
    c.year = static_cast<int>(ymd.year());
    c.month = static_cast<unsigned>(ymd.month());
    c.day = static_cast<unsigned>(ymd.day());
    c.hour = static_cast<unsigned>(secs.count() / 3600);
    c.minute = static_cast<unsigned>(secs.count() / 60 % 60);
    c.second = static_cast<unsigned>(secs.count() % 60);
    c.nanos = (tod - secs).count();
    return c;
}

std::string format_date_part(const Civil& c) {
    char buf[32];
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
    constexpr auto kLimit = std::chrono::duration_cast<seconds>(Timestamp::duration::max()).count() - 1;
    if (whole.time_since_epoch().count() > kLimit || whole.time_since_epoch().count() < -kLimit) return std::nullopt;
    return std::chrono::time_point_cast<nanoseconds>(whole) + nanoseconds{nanos};
}

// ".123..." after the seconds: any number of digits, kept to nanoseconds.
bool parse_fraction(Cursor& c, std::int64_t& nanos) {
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
    if (c.eat('Z') || c.eat('z')) {
    } else if (c.peek() == '+' || c.peek() == '-') {
        if (!parse_numeric_offset(c, offset, !strict)) return std::nullopt;
    } else if (strict) {
        return std::nullopt;
    }
    if (!c.done()) return std::nullopt;
    return make_time(year, month, day, hour, minute, second, nanos, offset);
}

constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

std::string lower_word(Cursor& c) {
    std::string w;
    while (!c.done()) {
        char ch = c.peek();
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch < 'a' || ch > 'z') break;
        w.push_back(ch);
        ++c.i;
    }
    return w;
}

bool named_zone(const std::string& z, int& offset_minutes) {
    struct Zone {
        std::string_view name;
        int hours;
    };
    static constexpr Zone kZones[] = {{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},
                                      {"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5},
                                      {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    for (const auto& zone : kZones)
        if (z == zone.name) {
            offset_minutes = zone.hours * 60;
            return true;
        }
    // Military letters (any single letter but J): their signs were defined
    // backwards in the old standard, so they carry no reliable offset and
    // are read as UTC.
    if (z.size() == 1 && z[0] != 'j') {
        offset_minutes = 0;
        return true;
    }
    return false;
}

}  // namespace

std::string format_rfc3339(Timestamp t) {
    const Civil c = to_civil(t);
    return format_date_part(c) + "T" + format_time_part(c) + format_fraction(c.nanos) + "+00:00";
}

std::string format_rfc3339_millis_z(Timestamp t) {
    const Civil c = to_civil(t);
    char frac[32];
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

std::optional<Timestamp> parse_rfc2822(std::string_view s) {
    Cursor c{s};
    c.skip_blanks();
    // Optional weekday, with or without a comma.
    {
        const std::size_t save = c.i;
        std::string w = lower_word(c);
        bool is_day = false;
        if (w.size() >= 3)
            for (auto d : kDays)
                if (w.compare(0, 3, d) == 0) is_day = true;
        if (is_day) {
            c.skip_blanks();
            c.eat(',');
            c.skip_blanks();
        } else {
            c.i = save;
        }
    }
    int day = 0;
    if (c.digits_range(1, 2, day) == 0) return std::nullopt;
    c.skip_blanks();
    c.eat('-');
    const std::string mon = lower_word(c);
    int month = 0;
    if (mon.size() >= 3)
        for (std::size_t k = 0; k < kMonths.size(); ++k)
            if (mon.compare(0, 3, kMonths[k]) == 0) month = static_cast<int>(k) + 1;
    if (month == 0) return std::nullopt;
    c.skip_blanks();
    c.eat('-');
    int year = 0;
    const std::size_t ydigits = c.digits_range(2, 4, year);
    if (ydigits == 0) return std::nullopt;
    if (ydigits == 2) year += year < 50 ? 2000 : 1900;
    else if (ydigits == 3) year += 1900;
    c.skip_blanks();
    int hour = 0, minute = 0, second = 0;
    if (c.digits_range(1, 2, hour) == 0 || !c.eat(':') || !c.digits(2, minute)) return std::nullopt;
    std::int64_t nanos = 0;
    if (c.eat(':')) {
        if (!c.digits(2, second)) return std::nullopt;
        if (!parse_fraction(c, nanos)) return std::nullopt;
    }
    c.skip_blanks();
    int offset = 0;
    if (c.peek() == '+' || c.peek() == '-') {
        const char sign = c.peek();
        ++c.i;
        int hhmm = 0;
        if (!c.digits(4, hhmm)) return std::nullopt;
        const int h = hhmm / 100, m = hhmm % 100;
        if (m > 59) return std::nullopt;
        offset = (h * 60 + m) * (sign == '-' ? -1 : 1);
    } else if (!c.done()) {
        const std::string zone = lower_word(c);
        if (!named_zone(zone, offset)) return std::nullopt;
    } else {
        offset = 0;  // no zone: read as UTC
    }
    c.skip_blanks();
    // A trailing comment such as "(UTC)" is allowed.
    if (c.eat('(')) {
        const std::size_t close = s.find(')', c.i);
        if (close == std::string_view::npos) return std::nullopt;
        c.i = close + 1;
        c.skip_blanks();
    }
    if (!c.done()) return std::nullopt;
    return make_time(year, month, day, hour, minute, second, nanos, offset);
}

std::optional<Timestamp> parse_datetime_numeric_offset(std::string_view s) {
    Cursor c{s};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.digits(4, year) || !c.eat('-') || !c.digits(2, month) || !c.eat('-') || !c.digits(2, day))
        return std::nullopt;
    if (!c.eat(' ')) return std::nullopt;
    while (c.eat(' ')) {}
    if (!c.digits(2, hour) || !c.eat(':') || !c.digits(2, minute) || !c.eat(':') || !c.digits(2, second))
        return std::nullopt;
    while (c.eat(' ')) {}
    int offset = 0;
    if (!parse_numeric_offset(c, offset, true) || !c.done()) return std::nullopt;
    return make_time(year, month, day, hour, minute, second, 0, offset);
}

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

std::optional<Timestamp> parse_any_datetime(std::string_view s) {
    if (auto t = parse_rfc3339(s)) return t;
    if (auto t = parse_sqlite_datetime(s)) return t;
    return parse_rfc2822(s);
}

Timestamp start_of_day(Timestamp t) { return date::floor<date::days>(t); }

IsoWeek iso_week(Timestamp t) {
    const iso_week::year_weeknum_weekday w{date::floor<date::days>(t)};
    return IsoWeek{static_cast<int>(w.year()), static_cast<unsigned>(w.weeknum())};
}

}  // namespace orvik
