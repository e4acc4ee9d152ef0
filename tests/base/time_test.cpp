#include "base/time.h"

#include <gtest/gtest.h>

#include <date/date.h>

namespace orvik {
namespace {

using namespace std::chrono;

Timestamp at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, long long ns = 0) {
    return date::sys_days{date::year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(Format, Rfc3339FractionOnlyWhenNeeded) {
    struct Case {
        long long ns;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, "2024-05-01T12:00:09+00:00"},
        {120'000'000, "2024-05-01T12:00:09.120+00:00"},
        {1'000, "2024-05-01T12:00:09.000001+00:00"},
        {123'456'000, "2024-05-01T12:00:09.123456+00:00"},
        {5, "2024-05-01T12:00:09.000000005+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339(at(2024, 5, 1, 12, 0, 9, c.ns)), c.expected);
}

TEST(Format, OtherForms) {
    const Timestamp t = at(2025, 3, 4, 5, 6, 7, 89'000'000);
    EXPECT_EQ(format_rfc3339_millis_z(t), "2025-03-04T05:06:07.089Z");
    EXPECT_EQ(format_rfc3339_millis_z(at(2025, 3, 4)), "2025-03-04T00:00:00.000Z");
    EXPECT_EQ(format_rfc3339_seconds_z(t), "2025-03-04T05:06:07Z");
    EXPECT_EQ(format_sqlite_datetime(t), "2025-03-04 05:06:07");
    EXPECT_EQ(format_date(t), "2025-03-04");
    EXPECT_EQ(format_rfc3339(at(1969, 12, 31, 23, 59, 59, 500'000'000)), "1969-12-31T23:59:59.500+00:00");
}

TEST(Parse, Rfc3339) {
    struct Case {
        std::string in;
        std::optional<Timestamp> expected;
    };
    const std::vector<Case> cases = {
        {"2024-05-01T12:00:00Z", at(2024, 5, 1, 12)},
        {"2024-05-01t12:00:00z", at(2024, 5, 1, 12)},
        {"2024-05-01 12:00:00+00:00", at(2024, 5, 1, 12)},
        {"2024-05-01T14:00:00+02:00", at(2024, 5, 1, 12)},
        {"2024-05-01T07:30:00-04:30", at(2024, 5, 1, 12)},
        {"2024-05-01T12:00:00.5Z", at(2024, 5, 1, 12, 0, 0, 500'000'000)},
        {"2024-05-01T12:00:00.1234567891Z", at(2024, 5, 1, 12, 0, 0, 123'456'789)},
        {"2024-05-01T12:00:00", at(2024, 5, 1, 12)},  // no offset: UTC
        {"2024-05-01T12:00Z", at(2024, 5, 1, 12)},
        {"2024-05-01", std::nullopt},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00+25:00", std::nullopt},
        {"2024-05-01T12:00:00Z junk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.in), c.expected) << c.in;
}

// Times are kept as 64-bit nanosecond counts: a date outside the years that
// fit is refused by every parser instead of overflowing.
TEST(Parse, DatesOutsideTheRepresentableYearsAreRefused) {
    for (const char* in : {"1012-04-01T00:00:00Z", "1677-01-01T00:00:00Z", "2262-12-31T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        EXPECT_FALSE(parse_rfc3339(in)) << in;
        EXPECT_FALSE(parse_any_datetime(in)) << in;
    }
    EXPECT_FALSE(parse_rfc2822("Sat, 01 Jan 1000 00:00:00 GMT"));
    EXPECT_FALSE(parse_sqlite_datetime("9999-01-01 00:00:00"));
    EXPECT_FALSE(parse_datetime_numeric_offset("0001-01-01 00:00:00 +0000"));
    EXPECT_EQ(parse_rfc3339("2261-12-31T23:59:59Z"), at(2261, 12, 31, 23, 59, 59));
    EXPECT_EQ(parse_rfc3339("1678-01-01T00:00:00Z"), at(1678, 1, 1));
}

TEST(Parse, Rfc3339StrictNeedsSecondsAndOffset) {
    EXPECT_EQ(parse_rfc3339_strict("2024-05-01T14:00:00+02:00"), at(2024, 5, 1, 12));
    EXPECT_EQ(parse_rfc3339_strict("2024-05-01 12:00:00Z"), at(2024, 5, 1, 12));
    EXPECT_FALSE(parse_rfc3339_strict("2024-05-01 12:00:00"));
    EXPECT_FALSE(parse_rfc3339_strict("2024-05-01T12:00Z"));
    EXPECT_FALSE(parse_rfc3339_strict("2024-05-01T12:00:00+0200"));
}

TEST(Parse, Rfc2822Lenient) {
    struct Case {
        std::string in;
        std::optional<Timestamp> expected;
    };
    const std::vector<Case> cases = {
        {"Wed, 01 May 2024 12:00:00 GMT", at(2024, 5, 1, 12)},
        {"Wed, 01 May 2024 12:00:00 +0000", at(2024, 5, 1, 12)},
        {"01 May 2024 14:00:00 +0200", at(2024, 5, 1, 12)},
        {"Wed, 1 May 2024 08:00:00 EDT", at(2024, 5, 1, 12)},
        {"Wed, 1 May 2024 04:00 PST", at(2024, 5, 1, 12)},
        {"1 May 24 12:00:00 UT", at(2024, 5, 1, 12)},
        {"1 May 99 12:00:00 Z", at(1999, 5, 1, 12)},
        {"Wednesday, 01 May 2024 06:00:00 CST", at(2024, 5, 1, 12)},
        {"Wed, 01 May 2024 12:00:00 A", at(2024, 5, 1, 12)},  // military letters carry no offset
        {"Wed, 01 May 2024 12:00:00", at(2024, 5, 1, 12)},
        {"wed, 01 may 2024 12:00:00 gmt", at(2024, 5, 1, 12)},
        {"Wed, 01 May 2024 12:00:00 +0000 (UTC)", at(2024, 5, 1, 12)},
        {"Wed, 32 May 2024 12:00:00 GMT", std::nullopt},
        {"Wed, 01 Foo 2024 12:00:00 GMT", std::nullopt},
        {"Wed, 01 May 2024 12:00:00 XYZ", std::nullopt},
        {"Wed, 01 May 2024", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc2822(c.in), c.expected) << c.in;
}

TEST(Parse, DateTimeWithNumericOffset) {
    EXPECT_EQ(parse_datetime_numeric_offset("2024-05-01 14:00:00 +0200"), at(2024, 5, 1, 12));
    EXPECT_EQ(parse_datetime_numeric_offset("2024-05-01 08:00:00 -04:00"), at(2024, 5, 1, 12));
    EXPECT_FALSE(parse_datetime_numeric_offset("2024-05-01 12:00:00"));
    EXPECT_FALSE(parse_datetime_numeric_offset("2024-05-01 12:00 +0000"));
    EXPECT_FALSE(parse_datetime_numeric_offset("2024-05-01T12:00:00 +0000"));
}

TEST(Parse, SqliteAndAny) {
    EXPECT_EQ(parse_sqlite_datetime("2024-05-01 12:00:00"), at(2024, 5, 1, 12));
    EXPECT_EQ(parse_sqlite_datetime("2024-05-01 12:00:00.250"), at(2024, 5, 1, 12, 0, 0, 250'000'000));
    EXPECT_EQ(parse_sqlite_datetime("2024-05-01"), at(2024, 5, 1));
    EXPECT_FALSE(parse_sqlite_datetime("2024-05-01 12:00:00+02:00"));
    EXPECT_EQ(parse_any_datetime("2024-05-01T14:00:00+02:00"), at(2024, 5, 1, 12));
    EXPECT_EQ(parse_any_datetime("2024-05-01"), at(2024, 5, 1));
    EXPECT_EQ(parse_any_datetime("Wed, 01 May 2024 12:00:00 GMT"), at(2024, 5, 1, 12));
    EXPECT_FALSE(parse_any_datetime("yesterday"));
}

TEST(Calendar, StartOfDayAndIsoWeek) {
    EXPECT_EQ(start_of_day(at(2024, 5, 1, 23, 59, 59, 999)), at(2024, 5, 1));
    EXPECT_EQ(start_of_day(at(1969, 12, 31, 6)), at(1969, 12, 31));
    struct Case {
        Timestamp t;
        int year;
        unsigned week;
    };
    const std::vector<Case> cases = {
        {at(2021, 1, 3), 2020, 53},   // Sunday still in the last week of 2020
        {at(2021, 1, 4), 2021, 1},
        {at(2024, 12, 30), 2025, 1},  // Monday belongs to week 1 of 2025
        {at(2024, 5, 1), 2024, 18},
    };
    for (const auto& c : cases) {
        const IsoWeek w = iso_week(c.t);
        EXPECT_EQ(w.year, c.year);
        EXPECT_EQ(w.week, c.week);
    }
}

}  // namespace
}  // namespace orvik
