// A local date and time as an OLE date, for tests that build plates and
// journals at known moments.
#pragma once

#include "platform/ole_date.h"

namespace test_support {

inline double ole(int year, int month, int day, int hour, int minute, int second) {
    platform::CalendarTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return platform::calendar_to_ole(t);
}

}  // namespace test_support
