#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// A zoned date-time: the writer's wall-clock time plus its offset from UTC.
struct TIsoTime {
    double Time = 0;     // local date-time in days since 1899-12-30 00:00
    int16_t Offset = 0;  // minutes east of UTC (UTC+02:00 is 120)
    uint8_t Valid = 0;   // 0: holds no date; treated as absent everywhere
};

// The local offset from UTC in minutes at the given moment (seconds since the
// epoch), from the system time zone, daylight saving included.
int LocalOffsetMinutes(int64_t unixSeconds);
// The current local date-time as days since 1899-12-30.
double LocalNowDays();

TIsoTime IsoStampNow();

// The reader's zone and current local date-time at one moment: what turns a
// stamp into local time, and what a text without a date or a stamp that is
// not valid stands for.
struct TLocalTime {
    int Offset = 0;  // minutes east of UTC
    double Now = 0;  // local date-time in days since 1899-12-30
};
// Reads the system clock and zone. Core's own work never calls it (nor the
// other clock readers here): its callers give the time, so that a test or a
// batch of work sees one moment.
TLocalTime LocalTimeNow();
using LocalClock = std::function<TLocalTime()>;
// "2011-05-07T14:03:22+02:00", "...Z" for offset 0; empty when not valid.
std::string IsoToText(const TIsoTime& stamp);
// nullopt is the one format error (a 6-character zone with non-digits) that
// fails the read of the file holding the text; every other malformed text
// gives a stamp with Valid 0. `localOffset` is the reader's current offset.
std::optional<TIsoTime> IsoFromText(std::string_view text);
std::optional<TIsoTime> IsoFromText(std::string_view text, int localOffset, double nowDays);
// The stamp's moment in the reader's zone: Time + (current offset - Offset).
double IsoToLocal(const TIsoTime& stamp);
double IsoToLocal(const TIsoTime& stamp, int localOffset, double nowDays);
// The stamp's own date-time in the user's short date and time formats, plus
// " GMT+2" style zone when asked; empty when not valid.
std::string IsoDisplayText(const TIsoTime& stamp, bool withZone);
// "GMT", "GMT+2", "GMT-1:30", "GMT+5:30", "GMT-0:30".
std::string GmtOffsetText(int minutes);

// Days since 1899-12-30 to civil date-time and back (proleptic Gregorian).
struct CivilTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
std::optional<CivilTime> DaysToCivil(double days);
double CivilToDays(const CivilTime& civil);
// For strftime: every field filled, weekday and day of the year included.
std::tm CivilToTm(const CivilTime& civil);

} // namespace velmar
