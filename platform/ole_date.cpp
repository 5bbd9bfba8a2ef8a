#include "platform/ole_date.h"

#include <cmath>
#include <ctime>

namespace platform {
namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (Howard
// Hinnant's algorithm); month 1..12.
constexpr long long days_from_civil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(long long z, int& year, int& month, int& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Day 0 of OLE dates, 30 December 1899, counted from 1970-01-01.
constexpr long long kOleEpoch = days_from_civil(1899, 12, 30);

constexpr double kFirstInvalidBelow = -657435.0;  // all of 1 January 100 lies above
constexpr double kFirstInvalidAbove = 2958466.0;  // 1 January 10000
constexpr long long kSecondsPerDay = 86400;
// Absorbs the representation error of a date stored as a double (well below a
// microsecond for today's dates) so that a time meant as exactly half a second
// rounds up as intended.
constexpr double kRoundingSlack = 1e-6;

}  // namespace

std::optional<CalendarTime> ole_to_calendar(double date) {
    if (!std::isfinite(date) || date <= kFirstInvalidBelow || date >= kFirstInvalidAbove)
        return std::nullopt;

    // The integer part counts days; the fraction is the time of day, measured
    // forward from midnight also for negative dates.
    const double whole = std::trunc(date);
    const double fraction = std::fabs(date - whole);
    long long day = static_cast<long long>(whole);
    long long seconds =
        static_cast<long long>(std::floor(fraction * kSecondsPerDay + 0.5 + kRoundingSlack));
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        ++day;
    }

    CalendarTime time;
    const long long unix_day = kOleEpoch + day;
    civil_from_days(unix_day, time.year, time.month, time.day);
    if (time.year < 100 || time.year > 9999) return std::nullopt;
    time.hour = static_cast<int>(seconds / 3600);
    time.minute = static_cast<int>(seconds / 60 % 60);
    time.second = static_cast<int>(seconds % 60);
    // 1970-01-01 was a Thursday.
    time.day_of_week = static_cast<int>(((unix_day + 4) % 7 + 7) % 7);
    return time;
}

double calendar_to_ole(const CalendarTime& time) {
    // Months outside 1..12 carry into the year so the day count stays sound.
    long long year = time.year;
    long long month0 = time.month - 1;
    year += month0 >= 0 ? month0 / 12 : (month0 - 11) / 12;
    month0 = ((month0 % 12) + 12) % 12;
    const long long day =
        days_from_civil(year, static_cast<int>(month0 + 1), 1) + time.day - 1 - kOleEpoch;
    const double fraction =
        static_cast<double>(time.hour * 3600LL + time.minute * 60LL + time.second) / kSecondsPerDay;
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

namespace {

CalendarTime calendar_from_tm(const std::tm& tm) {
    CalendarTime time;
    time.year = tm.tm_year + 1900;
    time.month = tm.tm_mon + 1;
    time.day = tm.tm_mday;
    time.hour = tm.tm_hour;
    time.minute = tm.tm_min;
    time.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
    time.day_of_week = tm.tm_wday;
    return time;
}

}  // namespace

CalendarTime local_now() {
    // The same clock as ole_now: time() reads a coarser one that can still
    // show the last second for a few milliseconds after it has ended.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    localtime_r(&now.tv_sec, &tm);
    return calendar_from_tm(tm);
}

double ole_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    localtime_r(&now.tv_sec, &tm);
    // Milliseconds are kept, like the classic current-time function.
    const double milliseconds = static_cast<double>(now.tv_nsec / 1000000);
    return calendar_to_ole(calendar_from_tm(tm)) + milliseconds / (kSecondsPerDay * 1000.0);
}

}  // namespace platform
