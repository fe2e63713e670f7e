/*
 * Checks time stamps that pair a local date and time with an offset from UTC in minutes. Times are
 * held as a count of days with the time of day as the fraction, so the tests build their expected
 * values from calendar fields and compare with small tolerances. The path runs from calendar
 * fields to days, from a stamp to text and back, and on to the reader's own zone and the display
 * form. Most cases pass the current time and the reader's offset in as arguments, which makes them
 * independent of the machine; the last two tests use the real clock and zone rules.
 */
#include "core/common/iso_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace velmar {
namespace {

// One second as a fraction of a day, the unit of all times here.
constexpr double kSecond = 1.0 / 86400.0;

double Days(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return CivilToDays(CivilTime{y, mo, d, h, mi, s});
}

TIsoTime Stamp(double time, int offset)
{
    TIsoTime s;
    s.Time = time;
    s.Offset = static_cast<int16_t>(offset);
    s.Valid = 1;
    return s;
}

TEST(CivilDays, KnownDaysAndRoundTrip)
{
    // Day 0 is 1899-12-30, which puts 1970-01-01 at 25569; noon adds 0.5.
    EXPECT_EQ(Days(1899, 12, 30), 0.0);
    EXPECT_EQ(Days(1970, 1, 1), 25569.0);
    EXPECT_EQ(Days(2000, 2, 29), 36585.0);
    EXPECT_DOUBLE_EQ(Days(1899, 12, 30, 12), 0.5);

    // Includes both ends of the accepted years, 1 and 9999, a leap day, and a time before day 0,
    // whose day count is negative.
    const CivilTime samples[] = {
        {2011, 5, 7, 14, 3, 22}, {2000, 2, 29, 23, 59, 59}, {1, 1, 1, 0, 0, 0},
        {9999, 12, 31, 23, 59, 59}, {1899, 12, 29, 6, 0, 0}, {2024, 12, 31, 0, 0, 1},
    };
    for (const CivilTime& c : samples) {
        const auto back = DaysToCivil(CivilToDays(c));
        ASSERT_TRUE(back) << c.year;
        EXPECT_EQ(back->year, c.year);
        EXPECT_EQ(back->month, c.month);
        EXPECT_EQ(back->day, c.day);
        EXPECT_EQ(back->hour, c.hour);
        EXPECT_EQ(back->minute, c.minute);
        EXPECT_EQ(back->second, c.second);
    }
}

TEST(CivilDays, ValuesThatAreNoDate)
{
    EXPECT_FALSE(DaysToCivil(std::nan("")));
    EXPECT_FALSE(DaysToCivil(INFINITY));
    // One day outside either end of the range is already refused.
    EXPECT_FALSE(DaysToCivil(Days(1, 1, 1) - 1));
    EXPECT_FALSE(DaysToCivil(Days(9999, 12, 31) + 1));
    EXPECT_FALSE(DaysToCivil(1e300));
}

TEST(IsoToText, FormatsLocalTimeWithOffset)
{
    const double t = Days(2011, 5, 7, 14, 3, 22);
    struct Case { int offset; const char* text; };
    // For offsets under an hour the sign has to come from the whole offset: -30 has zero hours and
    // must still give "-00:30".
    const Case cases[] = {
        {0, "2011-05-07T14:03:22Z"},       {120, "2011-05-07T14:03:22+02:00"},
        {330, "2011-05-07T14:03:22+05:30"}, {-30, "2011-05-07T14:03:22-00:30"},
        {-90, "2011-05-07T14:03:22-01:30"}, {-600, "2011-05-07T14:03:22-10:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsoToText(Stamp(t, c.offset)), c.text) << c.offset;

    // Milliseconds are dropped, not rounded up; a value just below a whole
    // second from floating-point error still shows that second.
    EXPECT_EQ(IsoToText(Stamp(t + 0.9 * kSecond, 0)), "2011-05-07T14:03:22Z");
    // 1e-10 days is about 9 microseconds, so plain truncation would show 14:03:21.
    EXPECT_EQ(IsoToText(Stamp(t - 1e-10, 0)), "2011-05-07T14:03:22Z");
    EXPECT_EQ(IsoToText(Stamp(Days(999, 1, 2, 3, 4, 5), 60)), "0999-01-02T03:04:05+01:00");
}

TEST(IsoToText, EmptyForStampsWithoutDate)
{
    TIsoTime invalid = Stamp(Days(2011, 5, 7), 0);
    invalid.Valid = 0;
    EXPECT_EQ(IsoToText(invalid), "");
    EXPECT_EQ(IsoToText(Stamp(std::nan(""), 0)), "");
    // A billion days lies far beyond the year 9999, so the stamp has no date even though it is
    // marked valid.
    EXPECT_EQ(IsoToText(Stamp(1e9, 0)), "");
    EXPECT_EQ(IsoToText(Stamp(-1e9, 0)), "");
}

TEST(IsoFromText, ParseTable)
{
    const int here = 75;  // reader's offset, deliberately unusual
    // Supplies the date when the text has only a time, and the time kept by a stamp that turns out
    // not valid.
    const double now = Days(2020, 3, 4, 10, 0, 0);
    const double t = Days(2011, 5, 7, 14, 3, 22);
    struct Case {
        const char* text;
        bool valid;
        double time;  // checked only when valid
        int offset;   // checked only when valid
    };
    // Rows that expect the offset here had no usable zone. Only Z or a zone of six characters is
    // read; one of another length falls back to the reader's offset without making the stamp
    // invalid.
    const Case cases[] = {
        {"2011-05-07T14:03:22+02:00", true, t, 120},
        {"2011-05-07t14:03:22+02:00", true, t, 120},
        {"2011-05-07T14:03:22Z", true, t, 0},
        {"2011-05-07t14:03:22z", true, t, 0},
        {"2011-05-07T14:03:22-01:30", true, t, -90},
        {"2011-05-07T14:03:22-00:30", true, t, -30},
        {"2011-05-07T14:03:22", true, t, here},            // no zone
        {"2011-05-07T14:03:22+0200", true, t, here},       // zone not 6 characters
        {"2011-05-07T14:03:22+2", true, t, here},
        {"2011-05-07T14:03", true, Days(2011, 5, 7, 14, 3, 0), here},
        {"2011-05-07T14:03:22.750Z", true, t + 0.75 * kSecond, 0},
        {"2011-5-7T4:3:2Z", true, Days(2011, 5, 7, 4, 3, 2), 0},
        {"T14:03:22Z", true, Days(2020, 3, 4, 14, 3, 22), 0},  // date of today
        {"2011-05-07", false, 0, 0},                       // a date alone is no stamp
        {"", false, 0, 0},
        {"2011-05-07T", false, 0, 0},
        {"2011-05-07TZ", false, 0, 0},
        {"2011/05/07T14:03:22Z", false, 0, 0},
        {"2011-13-07T14:03:22Z", false, 0, 0},
        {"2011-02-29T14:03:22Z", false, 0, 0},
        {"2011-05-07T24:00:00Z", false, 0, 0},
        {"2011-05-07T14:60:00Z", false, 0, 0},
        {"2011-05-07T14-03-22", false, 0, 0},
        {"garbage", false, 0, 0},
        {"0000-01-01T00:00:00Z", false, 0, 0},
        // The written form in its checked edge cases, and its letters in the other case.
        {"2012-02-29T23:59:59-12:00", true, Days(2012, 2, 29, 23, 59, 59), -720},
        {"0001-01-01T00:00:00Z", true, Days(1, 1, 1, 0, 0, 0), 0},
        {"2011-05-07t14:03:22Z", true, t, 0},
        {"2011-05-07T14:03:22z", true, t, 0},
        {"2011-04-31T10:00:00+01:00", false, 0, 0},
        {"2011-05-07T14:03:60+01:00", false, 0, 0},
        {"2011-05-07T23:59:59-24:00", true, Days(2011, 5, 7, 23, 59, 59), -1440},
        {"2011-05-07 14:03:22+02:00", false, 0, 0},
        {"2011-05-07X14:03:22Z", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto r = IsoFromText(c.text, here, now);
        // A result is present even for unusable text, which is marked by Valid being 0. No result
        // at all is kept for the malformed zones of the next test.
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->Valid, c.valid ? 1 : 0) << c.text;
        if (c.valid) {
            // The tolerance of 1e-9 days is about 86 microseconds.
            EXPECT_NEAR(r->Time, c.time, 1e-9) << c.text;
            EXPECT_EQ(r->Offset, c.offset) << c.text;
        } else {
            // Not valid leaves the starting values: now and the reader's offset.
            EXPECT_EQ(r->Time, now) << c.text;
            EXPECT_EQ(r->Offset, here) << c.text;
        }
    }
}

TEST(IsoFromText, SixCharacterZoneWithNonDigitsIsAFormatError)
{
    const char* bad[] = {
        "2011-05-07T14:03:22+0a:00", "2011-05-07T14:03:22-02:0x", "2011-05-07T14:03:22+ab:cd",
        "2011-05-07T14:03:22+02:3 ",
        // No sign, or an hour's minutes or more, which would be written back as another time.
        "2011-05-07T14:03:22Z99999", "2011-05-07T14:03:22z02:00", "2011-05-07T14:03:22-02:60",
        "2011-05-07T14:03:22+99:99",
    };
    for (const char* text : bad)
        EXPECT_FALSE(IsoFromText(text, 0, 0)) << text;
    // The separator is not checked; only the digits are.
    const auto r = IsoFromText("2011-05-07T14:03:22+02.30", 0, 0);
    ASSERT_TRUE(r);
    // 2 * 60 + 30 minutes.
    EXPECT_EQ(r->Offset, 150);
}

TEST(IsoFromText, RoundTripsThroughText)
{
    const int offsets[] = {0, 60, 120, 330, -30, -90, -720, 840};
    // The 2038 value lies one second past the range of a signed 32-bit Unix time, and its 0.4
    // seconds must be lost in the text.
    const double times[] = {
        Days(2011, 5, 7, 14, 3, 22), Days(1999, 12, 31, 23, 59, 59), Days(2000, 2, 29, 0, 0, 0),
        Days(2038, 1, 19, 3, 14, 8) + 0.4 * kSecond, Days(1, 1, 1, 0, 0, 1), Days(9999, 12, 31, 23, 59, 59),
    };
    for (double time : times) {
        for (int offset : offsets) {
            const TIsoTime s = Stamp(time, offset);
            const std::string text = IsoToText(s);
            // 17 is in none of the tested offsets, so a zone that failed to be read would show up
            // as a wrong offset.
            const auto back = IsoFromText(text, 17, 0);
            ASSERT_TRUE(back) << text;
            EXPECT_EQ(back->Valid, 1) << text;
            EXPECT_EQ(back->Offset, offset) << text;
            // The text holds whole seconds, so the expected time is cut down to one. The added
            // 1e-6 keeps a time that sits a hair under a whole second from losing that second.
            EXPECT_NEAR(back->Time, std::floor(time * 86400 + 1e-6) / 86400, 1e-9) << text;
            EXPECT_EQ(IsoToText(*back), text);
        }
    }
}

TEST(IsoToLocal, ConvertsWithTheReadersCurrentOffset)
{
    const double t = Days(2011, 5, 7, 14, 3, 22);
    // Written at UTC+02:00, read at UTC+01:00: one hour earlier.
    EXPECT_NEAR(IsoToLocal(Stamp(t, 120), 60, 0), Days(2011, 5, 7, 13, 3, 22), 1e-9);
    // From -90 to 330 is 420 minutes, so the time moves 7 hours later.
    EXPECT_NEAR(IsoToLocal(Stamp(t, -90), 330, 0), Days(2011, 5, 7, 21, 3, 22), 1e-9);
    EXPECT_NEAR(IsoToLocal(Stamp(t, 0), 0, 0), t, 1e-12);
    TIsoTime invalid = Stamp(t, 0);
    invalid.Valid = 0;
    // A stamp that is not valid gives back the last argument unchanged.
    EXPECT_EQ(IsoToLocal(invalid, 60, 12345.5), 12345.5);
}

TEST(GmtOffsetText, Table)
{
    struct Case { int minutes; const char* text; };
    // Minutes appear only when they are not zero, and the hour has no leading zero: 765 is 12 * 60
    // + 45 and gives GMT+12:45.
    const Case cases[] = {
        {0, "GMT"}, {120, "GMT+2"}, {-90, "GMT-1:30"}, {330, "GMT+5:30"},
        {-30, "GMT-0:30"}, {-600, "GMT-10"}, {765, "GMT+12:45"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GmtOffsetText(c.minutes), c.text) << c.minutes;
}

TEST(IsoDisplayText, OwnDateTimeInShortFormsPlusZone)
{
    // Tests run with LC_ALL=C.UTF-8, whose short date is mm/dd/yy.
    const TIsoTime s = Stamp(Days(2011, 5, 7, 14, 3, 22), 120);
    // The stamp's own clock time is shown as it stands, not converted to the reader's zone.
    EXPECT_EQ(IsoDisplayText(s, false), "05/07/11 14:03");
    EXPECT_EQ(IsoDisplayText(s, true), "05/07/11 14:03 GMT+2");
    EXPECT_EQ(IsoDisplayText(Stamp(Days(2011, 5, 7, 14, 3, 22), -90), true), "05/07/11 14:03 GMT-1:30");
    TIsoTime invalid = s;
    invalid.Valid = 0;
    EXPECT_EQ(IsoDisplayText(invalid, true), "");
}

TEST(IsoStampNow, IsTheCurrentLocalTime)
{
    const TIsoTime s = IsoStampNow();
    EXPECT_EQ(s.Valid, 1);
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(s.Offset, LocalOffsetMinutes(now));
    // Unix seconds are shifted by the offset to local time, turned into days, and moved to day 0
    // by adding 25569.
    const double expected = static_cast<double>(now + s.Offset * 60) / 86400.0 + 25569.0;
    // The clock is read separately for each value, so a few seconds of difference are allowed.
    EXPECT_NEAR(s.Time, expected, 5 * kSecond);
    EXPECT_NEAR(LocalNowDays(), expected, 5 * kSecond);
    // A stamp of now reads back through the machine's own offset unchanged.
    EXPECT_NEAR(IsoToLocal(s), s.Time, 5 * kSecond);
}

TEST(LocalOffsetMinutes, FollowsTheZoneRules)
{
    const char* old = std::getenv("TZ");
    // Copied, because the pointer from getenv may no longer hold the old value once setenv has
    // changed the variable.
    const std::string saved = old ? old : "";
    // A POSIX rule needs no zone database on the machine.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library take up the changed TZ.
    tzset();
    // In a POSIX rule the sign counts westward, so CET-1 is 60 minutes ahead of UTC. Summer time
    // adds another 60 from the last Sunday of March to the last Sunday of October.
    const int winter = LocalOffsetMinutes(1294000000);  // 2011-01-02
    const int summer = LocalOffsetMinutes(1304776000);  // 2011-05-07
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The old zone is back in force before the results are checked, since TZ is shared by the
    // whole process.
    tzset();
    EXPECT_EQ(winter, 60);
    EXPECT_EQ(summer, 120);
}

} // namespace
} // namespace velmar
