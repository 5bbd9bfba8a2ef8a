// OLE Automation dates: days since 30 December 1899 00:00 as a double, the
// fraction being the time of day (also for negative dates: -1.25 is
// 29 December 1899 06:00). Local time, no time zone of its own.
#pragma once

#include <optional>

namespace platform {

struct CalendarTime {
    int year = 0;
    int month = 0;        // 1..12
    int day = 0;          // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..59
    int day_of_week = 0;  // 0 = Sunday
};

// Converts like VariantTimeToSystemTime: rounded to the nearest second; dates
// before 1 January 100 or after 31 December 9999, NaN and infinities fail.
std::optional<CalendarTime> ole_to_calendar(double date);

// The way back; fields are not validated beyond what the arithmetic needs.
double calendar_to_ole(const CalendarTime& time);

// The current local time, as calendar fields and as an OLE date.
CalendarTime local_now();
double ole_now();

}  // namespace platform
