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
    for (const char* in :
         {"1012-04-01T00:00:00Z", "1677-01-01T00:00:00Z", "2262-12-31T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        EXPECT_FALSE(parse_rfc3339(in)) << in;
        EXPECT_FALSE(parse_any_datetime(in)) << in;
    }
    EXPECT_FALSE(parse_lenient_datetime("Sat, 01 Jan 1000 00:00:00 GMT"));
    EXPECT_FALSE(parse_sqlite_datetime("9999-01-01 00:00:00"));
    EXPECT_FALSE(parse_lenient_datetime("0001-01-01 00:00:00 +0000"));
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

// The dates feeds and pages write. "-" marks a text that is refused; a
// trailing "date" marks a result without a time of day.
TEST(Parse, LenientDates) {
    struct Case {
        std::string in;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // RFC 822 / 2822 and relatives
        {"Wed, 01 May 2024 12:00:00 GMT", "2024-05-01T12:00:00+00:00"},
        {"Wed, 01 May 2024 12:00:00 +0000", "2024-05-01T12:00:00+00:00"},
        {"01 May 2024 14:00:00 +0200", "2024-05-01T12:00:00+00:00"},
        {"Wed, 1 May 2024 08:00:00 EDT", "2024-05-01T12:00:00+00:00"},
        {"Wed, 1 May 2024 04:00 PST", "2024-05-01T12:00:00+00:00"},
        {"1 May 24 12:00:00 UT", "2024-05-01T12:00:00+00:00"},
        {"1 May 99 12:00:00 Z", "1999-05-01T12:00:00+00:00"},
        {"Wednesday, 01 May 2024 06:00:00 CST", "2024-05-01T12:00:00+00:00"},
        {"Wed, 01 May 2024 12:00:00 A", "2024-05-01T12:00:00+00:00"},  // military letters carry no offset
        {"Wed, 01 May 2024 12:00:00", "2024-05-01T12:00:00+00:00"},
        {"wed, 01 may 2024 12:00:00 gmt", "2024-05-01T12:00:00+00:00"},
        {"Wed, 01 May 2024 12:00:00 +0000 (UTC)", "2024-05-01T12:00:00+00:00"},
        {"  Wed, 01 May 2024 12:00:00 GMT\n", "2024-05-01T12:00:00+00:00"},
        {"Thu, 01 Jan 2004", "2004-01-01T00:00:00+00:00 date"},
        {"Wed, 01 May 2024", "2024-05-01T00:00:00+00:00 date"},
        {"Thursday, 01 January 2004 19:48:21 GMT", "2004-01-01T19:48:21+00:00"},
        {"Thu, 01 Jan, 2004 19:48:21 GMT", "2004-01-01T19:48:21+00:00"},
        {"January 1, 2004 19:48:21 GMT", "2004-01-01T19:48:21+00:00"},
        {"Thu, 01 Sept 2005 10:00:00 GMT", "2005-09-01T10:00:00+00:00"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37+00:00"},
        {"Thu, 01 Jan 04 19:48:21 GMT", "2004-01-01T19:48:21+00:00"},
        {"Thu, 01 Jan 2004 19:48:21 -01:01", "2004-01-01T20:49:21+00:00"},
        {"Thu, 01 Jan 2004 19:48:21 UTC", "2004-01-01T19:48:21+00:00"},
        {"Thu, 01 Jan 2004 19:48:21 MET", "2004-01-01T18:48:21+00:00"},
        {"Thu, 01 Jul 2004 19:48:21 CEST", "2004-07-01T17:48:21+00:00"},
        {"Thu, 01 Jul 2004 19:48:21 MEST", "2004-07-01T17:48:21+00:00"},
        {"Thu, 01 Jul 2004 19:48:21 BST", "2004-07-01T18:48:21+00:00"},
        {"Thu, 01 Jul 2004 19:48:21 EEST", "2004-07-01T16:48:21+00:00"},
        {"Thu, 01 Jul 2004 19:48:21 WEST", "2004-07-01T18:48:21+00:00"},
        {"Thu, 01 Jan 2004 19:48:21 Etc/GMT", "2004-01-01T19:48:21+00:00"},
        {"Thu, 01 Jan 2004 19:48:21 Etc/GMT+5", "2004-01-02T00:48:21+00:00"},
        {"Mon, 06 Sep 2010 00:01:00 +0000 GMT", "2010-09-06T00:01:00+00:00"},
        {"Mon, 06 Sep 2010 02:01:00 +0200 CEST", "2010-09-06T00:01:00+00:00"},
        {"Thu, 1 Jan 2004 9:8:7 GMT", "2004-01-01T09:08:07+00:00"},
        {"September 6, 2010 12:00 pm", "2010-09-06T12:00:00+00:00"},
        {"September 6, 2010 12:30 AM EST", "2010-09-06T05:30:00+00:00"},
        {"Sep 06, 2010 7:15 PM", "2010-09-06T19:15:00+00:00"},
        // asctime and the JavaScript Date string
        {"Sun Jan  4 16:29:06 2004", "2004-01-04T16:29:06+00:00"},
        {"Sun Jan  4 16:29:06 PST 2004", "2004-01-05T00:29:06+00:00"},
        {"Thu Aug 30 2012 17:26:16 +0200", "2012-08-30T15:26:16+00:00"},
        {"Thu Aug 30 2012 17:26:16 GMT+0200 (Central European Summer Time)", "2012-08-30T15:26:16+00:00"},
        // W3C-DTF / ISO 8601
        {"2003-12-31T10:14:55Z", "2003-12-31T10:14:55+00:00"},
        {"2003-12-31T10:14:55.250-08:00", "2003-12-31T18:14:55.250+00:00"},
        {"2003-12-31T10:14-08:00", "2003-12-31T18:14:00+00:00"},
        {"2003-12-31T10:14:55+0100", "2003-12-31T09:14:55+00:00"},
        {"2003-12-31T10:14:55+01", "2003-12-31T09:14:55+00:00"},
        {"2003-12-31 10:14:55Z", "2003-12-31T10:14:55+00:00"},
        {"2004-07-08 23:56:58 -00:20", "2004-07-09T00:16:58+00:00"},
        {"2024-05-01 14:00:00 +0200", "2024-05-01T12:00:00+00:00"},
        {"2024-05-01 12:00:00", "2024-05-01T12:00:00+00:00"},
        {"2024-05-01 12:00:00 CEST", "2024-05-01T10:00:00+00:00"},
        {"2003-12-31", "2003-12-31T00:00:00+00:00 date"},
        {"2003-12", "2003-12-01T00:00:00+00:00 date"},
        {"2003", "2003-01-01T00:00:00+00:00 date"},
        // US zone abbreviations without a season: standard time
        {"Wed, 01 May 2024 07:00:00 ET", "2024-05-01T12:00:00+00:00"},
        {"Wed, 01 May 2024 06:00:00 CT", "2024-05-01T12:00:00+00:00"},
        {"Wed, 01 May 2024 05:00:00 MT", "2024-05-01T12:00:00+00:00"},
        {"Wed, 01 May 2024 04:00:00 pt", "2024-05-01T12:00:00+00:00"},
        {"Wed, 01 May 2024 08:00:00 AT", "2024-05-01T12:00:00+00:00"},
        {"September 6, 2010 9:30 AM ET", "2010-09-06T14:30:00+00:00"},
        {"2024-05-01 08:00:00 ET", "2024-05-01T13:00:00+00:00"},
        // year/month/day with slashes
        {"2006/09/15", "2006-09-15T00:00:00+00:00 date"},
        {"2006/9/5", "2006-09-05T00:00:00+00:00 date"},
        {"2006/09/15 10:20:30", "2006-09-15T10:20:30+00:00"},
        {"2006/09/15 10:20 PT", "2006-09-15T18:20:00+00:00"},
        {"2006/09/15T10:20:30Z", "2006-09-15T10:20:30+00:00"},
        {"2006/13/15", "-"},
        {"2006/09", "-"},
        {"2006/09-15", "-"},
        {"2006-09/15", "-"},
        // out of range or unknown: refused, never rolled over
        {"Thu, 01 Jan 2004 25:48:21 GMT", "-"},
        {"Thu, 01 Jan 2004 19:61:21 GMT", "-"},
        {"Thu, 99 Jan 2004 19:48:21 GMT", "-"},
        {"Wed, 32 May 2024 12:00:00 GMT", "-"},
        {"Thu, 01 zzz 2004 19:48:21 GMT", "-"},
        {"Wed, 01 Foo 2024 12:00:00 GMT", "-"},
        {"Wed, 01 May 2024 12:00:00 XYZ", "-"},
        {"Thu, 01 Jan 2004 19:48:21 +2500", "-"},
        {"Thu, 01 Jan 2004 19:48:21 GMT EST", "-"},
        {"Thu, 01 Jan 2004 13:48:21 pm", "-"},
        {"Thu, 01 Jan 2004 19:48:21 +0000 XYZ", "-"},
        {"2003-13-01", "-"},
        {"2003-02-30", "-"},
        {"2003-12-31T24:00:00Z", "-"},
        {"2003-12-31T10:14:55Z junk", "-"},
        {"yesterday-ish", "-"},
        {"", "-"},
    };
    for (const auto& c : cases) {
        const auto t = parse_lenient_datetime(c.in);
        const std::string got = t ? format_rfc3339(t->time) + (t->has_time ? "" : " date") : "-";
        EXPECT_EQ(got, c.expected) << c.in;
    }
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
        {at(2021, 1, 3), 2020, 53},  // Sunday still in the last week of 2020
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
