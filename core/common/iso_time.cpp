/*
 * Converts between date-time texts, day counts since 1899-12-30 and civil fields. Text is read by
 * CanonicalStamp when it has the exact written form, else piece by piece through ParseDate and
 * ParseTime; output goes through DaysToCivil and then FormatStamp or strftime. The calendar
 * arithmetic runs on days since 1970-01-01, and kUnixEpochDays shifts between the two counts. A
 * stamp keeps wall-clock time and offset apart, so only IsoToLocal combines them. The overloads
 * that take an offset and the present time do not read the clock; the short ones read it and pass
 * both on.
 */
#include "core/common/iso_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velmar {
namespace {

// Milliseconds are the unit in which day fractions are built and taken apart.
constexpr int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 back to 1899-12-30.
constexpr int64_t kUnixEpochDays = 25569;
// 0001-01-01 and 9999-12-31 as days since 1899-12-30: the range that decodes.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;

// Days since 1970-01-01 of a proleptic Gregorian date (Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at the end of the year. 1970-01-01 becomes year 1969, day 306.
    y -= m <= 2;
    // An era is 400 years or 146097 days, after which the calendar repeats. Division truncates
    // towards zero, so a negative year is lowered first to get the floor.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 this is 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras. Day 0 gives era
// 4, year 369 of the era and day 306 of that year, which is 1970-01-01.
void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // count as the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; callers check it first.
int DaysInMonth(int y, int m)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Reads 1..maxDigits decimal digits at `pos`.
bool ReadNumber(std::string_view s, size_t& pos, size_t maxDigits, int& value)
{
    size_t start = pos;
    value = 0;
    while (pos < s.size() && IsDigit(s[pos]) && pos - start < maxDigits)
        value = value * 10 + (s[pos++] - '0');
    // Fails when a digit follows the last one allowed: "12345" read with four digits is refused,
    // not cut to 1234. The small digit limits also keep the value from overflowing.
    return pos > start && (pos == s.size() || !IsDigit(s[pos]));
}

// "yyyy-m-d", fixed order and separator whatever the user's locale says.
std::optional<int64_t> ParseDate(std::string_view s)
{
    s = TrimBlanks(s);
    size_t pos = 0;
    int y, m, d;
    // Each separator is stepped over inside the test, so the next number starts right after it.
    if (!ReadNumber(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-')
        return std::nullopt;
    if (!ReadNumber(s, pos, 2, m) || pos >= s.size() || s[pos++] != '-')
        return std::nullopt;
    if (!ReadNumber(s, pos, 2, d) || pos != s.size())
        return std::nullopt;
    // The month is tested before DaysInMonth is called with it. 2011-05-07 passes and gives 15101
    // + 25569 = 40670.
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
        return std::nullopt;
    return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) + kUnixEpochDays;
}

// "h:m", "h:m:s" or "h:m:s.fff" as a fraction of a day.
std::optional<double> ParseTime(std::string_view s)
{
    s = TrimBlanks(s);
    size_t pos = 0;
    int h, m, sec = 0, ms = 0;
    if (!ReadNumber(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':')
        return std::nullopt;
    if (!ReadNumber(s, pos, 2, m))
        return std::nullopt;
    // Seconds may be left out, but text after the minutes must begin with a colon and a number.
    if (pos < s.size()) {
        if (s[pos++] != ':' || !ReadNumber(s, pos, 2, sec))
            return std::nullopt;
        if (pos < s.size()) {
            if (s[pos++] != '.' || pos >= s.size())
                return std::nullopt;
            // Fractions of a second: milliseconds kept, finer digits dropped.
            int scale = 100;
            for (; pos < s.size(); ++pos) {
                if (!IsDigit(s[pos]))
                    return std::nullopt;
                // The scale goes 100, 10, 1 and then 0, so ".5" gives 500 ms and ".1234" gives
                // 123; further digits add nothing but must still be digits.
                ms += (s[pos] - '0') * scale;
                scale /= 10;
            }
        }
    }
    if (h > 23 || m > 59 || sec > 59)
        return std::nullopt;
    // The sum stays below 86400000 and fits an int. 14:03:22 is 50602000 ms, about 0.58567 of a
    // day.
    return static_cast<double>((h * 3600 + m * 60 + sec) * 1000 + ms) / kMsPerDay;
}

// Two to four digits at `p`; -1 when one is not a digit.
int FixedDigits(const char* p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (!IsDigit(p[i]))
            return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

// The form this program writes, "2011-05-07T14:03:22+02:00" or "...Z", read
// in one pass; nullopt for any other text, which the general reader takes.
// Gives exactly the general reader's stamp for these texts.
std::optional<TIsoTime> CanonicalStamp(std::string_view s)
{
    // The length is settled first, so the fixed positions read below lie inside the text.
    const bool utc = s.size() == 20 && s[19] == 'Z';
    if (!utc && !(s.size() == 25 && (s[19] == '+' || s[19] == '-') && s[22] == ':'))
        return std::nullopt;
    const char* p = s.data();
    if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':')
        return std::nullopt;
    const int y = FixedDigits(p, 4), mo = FixedDigits(p + 5, 2), d = FixedDigits(p + 8, 2);
    const int h = FixedDigits(p + 11, 2), mi = FixedDigits(p + 14, 2), se = FixedDigits(p + 17, 2);
    // FixedDigits gives -1 for a bad field, which the lower bounds catch; month again comes before
    // DaysInMonth.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        se < 0 || se > 59)
        return std::nullopt;
    int offset = 0;
    if (!utc) {
        const int zh = FixedDigits(p + 20, 2), zm = FixedDigits(p + 23, 2);
        if (zh < 0 || zm < 0 || zm > 59)
            return std::nullopt;
        offset = (zh * 60 + zm) * (s[19] == '-' ? -1 : 1);
    }
    TIsoTime stamp;
    const int64_t day = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) + kUnixEpochDays;
    // Whole milliseconds are divided and added as in ParseTime and IsoFromText, so both readers
    // round to the same double.
    stamp.Time = static_cast<double>(day) + static_cast<double>((h * 3600 + mi * 60 + se) * 1000) / kMsPerDay;
    stamp.Offset = static_cast<int16_t>(offset);
    stamp.Valid = 1;
    return stamp;
}

std::string FormatStamp(const CivilTime& c, int offset)
{
    char buf[64];
    if (offset == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour,
                      c.minute, c.second);
    } else {
        // The sign is written apart from the digits: -90 gives "-01:30", where dividing the
        // negative number would put a minus on both parts.
        const int a = std::abs(offset);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", c.year, c.month, c.day,
                      c.hour, c.minute, c.second, offset > 0 ? '+' : '-', a / 60, a % 60);
    }
    return buf;
}

} // namespace

int LocalOffsetMinutes(int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // A moment the system cannot convert counts as UTC.
    if (localtime_r(&t, &tm) == nullptr)
        return 0;
    return static_cast<int>(tm.tm_gmtoff / 60);
}

double LocalNowDays()
{
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Rounds down for times before 1970: -1 ms belongs to second -1, while plain division would
    // give 0.
    const int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const int64_t localMs = ms + static_cast<int64_t>(LocalOffsetMinutes(secs)) * 60000;
    return static_cast<double>(localMs) / kMsPerDay + kUnixEpochDays;
}

std::optional<CivilTime> DaysToCivil(double days)
{
    // Refuses NaN and infinity and bounds the value before the multiplication, so the product fits
    // an int64_t.
    if (!std::isfinite(days) || days < kFirstDay || days >= kLastDay + 1)
        return std::nullopt;
    // Round to whole milliseconds first so that a stored 14:03:22 does not
    // come back as 14:03:21.999 and lose a second when truncated.
    const int64_t total = std::llround(days * kMsPerDay);
    int64_t day = total / kMsPerDay;
    int64_t rem = total % kMsPerDay;
    // Day counts before 1899-12-30 are negative and division truncates, so the remainder is made
    // positive: -0.25 becomes day -1 at 18:00.
    if (rem < 0) {
        rem += kMsPerDay;
        --day;
    }
    // Rounding can carry a value just under the upper bound into the next day, so the range is
    // tested again.
    if (day < kFirstDay || day > kLastDay)
        return std::nullopt;
    CivilTime c;
    CivilFromDays(day - kUnixEpochDays, c.year, c.month, c.day);
    const int64_t secs = rem / 1000;
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    return c;
}

// Does not check the fields; it expects a real date and time.
double CivilToDays(const CivilTime& c)
{
    const int64_t day = DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) +
                        kUnixEpochDays;
    return static_cast<double>(day) + static_cast<double>(c.hour * 3600 + c.minute * 60 + c.second) / 86400.0;
}

TLocalTime LocalTimeNow()
{
    return {LocalOffsetMinutes(static_cast<int64_t>(std::time(nullptr))), LocalNowDays()};
}

TIsoTime IsoStampNow()
{
    using namespace std::chrono;
    // One clock reading serves both the offset and the time, so they cannot fall on different
    // sides of a daylight saving change.
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const int offset = LocalOffsetMinutes(secs);
    TIsoTime stamp;
    stamp.Time = static_cast<double>(ms + static_cast<int64_t>(offset) * 60000) / kMsPerDay + kUnixEpochDays;
    stamp.Offset = static_cast<int16_t>(offset);
    stamp.Valid = 1;
    return stamp;
}

std::string IsoToText(const TIsoTime& stamp)
{
    if (!stamp.Valid)
        return {};
    // A time outside the years 1 to 9999 gives empty text, like a stamp that is not valid.
    const auto civil = DaysToCivil(stamp.Time);
    if (!civil)
        return {};
    return FormatStamp(*civil, stamp.Offset);
}

std::optional<TIsoTime> IsoFromText(std::string_view text)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    return IsoFromText(text, LocalOffsetMinutes(now), LocalNowDays());
}

std::optional<TIsoTime> IsoFromText(std::string_view text, int localOffset, double nowDays)
{
    // Starts as the present moment marked not valid, which is what the early returns below hand
    // back.
    TIsoTime stamp;
    stamp.Time = nowDays;
    stamp.Offset = static_cast<int16_t>(localOffset);
    stamp.Valid = 0;
    if (text.empty())
        return stamp;

    if (const auto exact = CanonicalStamp(text))
        return exact;
    // The letters T and Z may come in either case; nothing else here is a letter.
    const std::string_view s = text;
    const size_t t = s.find_first_of("tT");
    const std::string_view datePart = s.substr(0, t);
    // A text that begins with the T, such as "T14:03", takes today's date.
    int64_t day = static_cast<int64_t>(std::floor(nowDays));
    if (!datePart.empty()) {
        const auto parsed = ParseDate(datePart);
        if (!parsed)
            return stamp;
        day = *parsed;
    }
    // A date alone is not enough: the stamp stays not valid and keeps the present time, not the
    // date read.
    if (t == std::string_view::npos)
        return stamp;

    const std::string_view rest = s.substr(t + 1);
    size_t zoneAt = rest.find_first_of("zZ");
    if (zoneAt == std::string_view::npos)
        zoneAt = rest.find('+');
    if (zoneAt == std::string_view::npos)
        zoneAt = rest.find('-');
    const std::string_view timePart = rest.substr(0, zoneAt);
    // Keeps the sign or letter at the front, so "+02:00" has six characters.
    const std::string_view zonePart = zoneAt == std::string_view::npos ? std::string_view{} : rest.substr(zoneAt);

    const auto fraction = ParseTime(timePart);
    if (!fraction)
        return stamp;
    stamp.Time = static_cast<double>(day) + *fraction;

    if (zonePart.size() == 6) {
        // A sign and minutes below an hour, so that the offset is written
        // back as read: "Z12345" or "+99:99" would come back as another time.
        if ((zonePart[0] != '+' && zonePart[0] != '-') || !IsDigit(zonePart[1]) || !IsDigit(zonePart[2]) ||
            !IsDigit(zonePart[4]) || !IsDigit(zonePart[5]))
            return std::nullopt;
        const int hours = (zonePart[1] - '0') * 10 + (zonePart[2] - '0');
        const int mins = (zonePart[4] - '0') * 10 + (zonePart[5] - '0');
        if (mins > 59)
            return std::nullopt;
        const int minutes = hours * 60 + mins;
        // "+02:00" gives 120 and "-01:30" gives -90. Without a zone the stamp keeps the reader's
        // offset set above.
        stamp.Offset = static_cast<int16_t>(zonePart[0] == '-' ? -minutes : minutes);
    } else if (zonePart == "z" || zonePart == "Z") {
        stamp.Offset = 0;
    }
    stamp.Valid = 1;
    return stamp;
}

double IsoToLocal(const TIsoTime& stamp)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    return IsoToLocal(stamp, LocalOffsetMinutes(now), LocalNowDays());
}

double IsoToLocal(const TIsoTime& stamp, int localOffset, double nowDays)
{
    if (!stamp.Valid)
        return nowDays;
    // 1440 minutes make a day. A UTC stamp read at offset 120 moves ahead by 120 / 1440 of a day,
    // two hours.
    return stamp.Time + static_cast<double>(localOffset - stamp.Offset) / 1440.0;
}

std::tm CivilToTm(const CivilTime& c)
{
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    const int64_t unixDay = DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
    // The remainder lies between -6 and 6, so adding 11 keeps it positive and puts day 0 on 4,
    // Thursday counted from Sunday as 0.
    tm.tm_wday = static_cast<int>(((unixDay % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    tm.tm_yday = static_cast<int>(unixDay - DaysFromCivil(c.year, 1, 1));
    // A negative value says that daylight saving is not known; a stamp carries only its offset.
    tm.tm_isdst = -1;
    return tm;
}

std::string IsoDisplayText(const TIsoTime& stamp, bool withZone)
{
    if (!stamp.Valid)
        return {};
    const auto c = DaysToCivil(stamp.Time);
    if (!c)
        return {};
    const std::tm tm = CivilToTm(*c);
    char date[128];
    char time[64];
    // The date follows the program's current locale, while the time below is a 24-hour clock in
    // any locale. On a result of 0 the buffer's content is undefined, hence the reset.
    if (std::strftime(date, sizeof date, "%x", &tm) == 0)
        date[0] = '\0';
    if (std::strftime(time, sizeof time, "%H:%M", &tm) == 0)
        time[0] = '\0';
    std::string out = std::string(date) + " " + time;
    if (withZone)
        out += " " + GmtOffsetText(stamp.Offset);
    return out;
}

std::string GmtOffsetText(int minutes)
{
    if (minutes == 0)
        return "GMT";
    const int a = std::abs(minutes);
    char buf[32];
    // The sign comes from the full number of minutes, since -30 has 0 whole hours and would lose
    // it: it gives "GMT-0:30".
    if (a % 60 == 0)
        std::snprintf(buf, sizeof buf, "GMT%c%d", minutes > 0 ? '+' : '-', a / 60);
    else
        std::snprintf(buf, sizeof buf, "GMT%c%d:%02d", minutes > 0 ? '+' : '-', a / 60, a % 60);
    return buf;
}

} // namespace velmar
