/*
 * Checks the conversion between day-count dates, where 0.0 is 30 December 1899 and the fraction is
 * the time of day, and calendar fields. Known pairs fix the forward direction, out-of-range input
 * must give no value, and round trips tie calendar_to_ole to ole_to_calendar. The last test
 * compares ole_now with local_now readings taken around it.
 */
#include "platform/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace platform {
namespace {

// A date and the fields it must give; day_of_week counts from 0 for Sunday, so the Saturday of day
// 0 is 6.
struct OleCase {
    double date;
    int year, month, day, hour, minute, second, day_of_week;
};

// Puts all fields into one line, so a single comparison covers them and a failure shows both times
// in full.
std::string describe(const CalendarTime& t) {
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d dow %d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.day_of_week);
    return text;
}

// In 45511.69959490741 the whole part is the day, and the fraction times 86400 is about 60445
// seconds: 16 hours, 47 minutes and 25 seconds. Below zero the two parts are taken separately:
// -1.25 is day -1 plus a quarter day, hence 06:00 on 29 December.
TEST(OleDate, ConvertsToCalendarFields) {
    const OleCase cases[] = {
        {0.0, 1899, 12, 30, 0, 0, 0, 6},  // day 0, a Saturday
        {2.0, 1900, 1, 1, 0, 0, 0, 1},
        {45511.69959490741, 2024, 8, 7, 16, 47, 25, 3},
        {60.0, 1900, 2, 28, 0, 0, 0, 3},  // no 29 February 1900
        {61.0, 1900, 3, 1, 0, 0, 0, 4},
        {36585.5, 2000, 2, 29, 12, 0, 0, 2},
        // Rounding to the nearest second, across midnight too.
        {0.999999999, 1899, 12, 31, 0, 0, 0, 0},
        {45511.0 + 60445.5 / 86400.0, 2024, 8, 7, 16, 47, 26, 3},
        {45511.0 + 60445.4 / 86400.0, 2024, 8, 7, 16, 47, 25, 3},
        // Negative dates: the fraction still counts forward from midnight.
        {-1.25, 1899, 12, 29, 6, 0, 0, 5},
        {-0.5, 1899, 12, 30, 12, 0, 0, 6},
        {-1.9999999999, 1899, 12, 30, 0, 0, 0, 6},
        {-109512.75, 1600, 2, 29, 18, 0, 0, 2},
        // Both ends of the range.
        {-657434.0, 100, 1, 1, 0, 0, 0, 5},
        {-657434.5, 100, 1, 1, 12, 0, 0, 5},
        {2958465.9999, 9999, 12, 31, 23, 59, 51, 5},
        {2958465.0 + 86399.0 / 86400.0, 9999, 12, 31, 23, 59, 59, 5},
    };
    for (const OleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "date " << std::to_string(c.date));
        const auto t = ole_to_calendar(c.date);
        // The value is dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(t.has_value());
        const CalendarTime expected{c.year,   c.month,  c.day,        c.hour,
                                    c.minute, c.second, c.day_of_week};
        EXPECT_EQ(describe(*t), describe(expected));
    }
}

// The nearest refused whole days lie just beyond the accepted ends. NaN compares false with both
// bounds, so a check that only asks for too small or too large would let it through.
TEST(OleDate, RejectsDatesOutsideTheRange) {
    const double cases[] = {
        -657435.0,
        -700000.0,
        2958466.0,
        3e9,
        2958465.999999999,  // rounds up to 1 January 10000
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    for (double date : cases) EXPECT_FALSE(ole_to_calendar(date).has_value()) << date;
}

TEST(OleDate, CalendarToOleIsTheInverse) {
    const CalendarTime cases[] = {
        {1899, 12, 30, 0, 0, 0, 6},   {1899, 12, 29, 6, 0, 0, 5}, {1899, 12, 29, 0, 0, 0, 5},
        {1800, 7, 14, 23, 59, 59, 1}, {100, 1, 1, 0, 0, 0, 5},    {9999, 12, 31, 23, 59, 59, 5},
        {2024, 8, 7, 16, 47, 25, 3},  {2000, 2, 29, 0, 0, 1, 2},  {1970, 1, 1, 12, 30, 45, 4},
    };
    // Compares the fields after a round trip rather than the doubles, so tiny rounding differences
    // in the fraction do not matter.
    for (const CalendarTime& c : cases) {
        const double date = calendar_to_ole(c);
        const auto back = ole_to_calendar(date);
        ASSERT_TRUE(back.has_value()) << describe(c);
        EXPECT_EQ(describe(*back), describe(c));
    }
    // For days before zero the time is subtracted from the day number: day -1 at 06:00 becomes
    // -1.25, although it is later than -1.0. The weekday passed here is 0, not the real Friday,
    // and does not affect the result.
    EXPECT_DOUBLE_EQ(calendar_to_ole({1899, 12, 29, 6, 0, 0, 0}), -1.25);
    EXPECT_DOUBLE_EQ(calendar_to_ole({1899, 12, 29, 0, 0, 0, 0}), -1.0);
    EXPECT_DOUBLE_EQ(calendar_to_ole({1900, 1, 1, 12, 0, 0, 0}), 2.5);
    // A month past December carries into the next year.
    EXPECT_DOUBLE_EQ(calendar_to_ole({2023, 13, 1, 0, 0, 0, 0}),
                     calendar_to_ole({2024, 1, 1, 0, 0, 0, 0}));

    for (double date : {0.0, 2.0, -1.25, 45511.69959490741, -657434.0, 2958465.5, -12345.875}) {
        const auto t = ole_to_calendar(date);
        ASSERT_TRUE(t.has_value());
        // The fields hold whole seconds, so going through them may move a date by up to half a
        // second.
        EXPECT_NEAR(calendar_to_ole(*t), date, 0.5 / 86400.0) << date;
    }
}

// Two clock readings enclose the one under test.
TEST(OleDate, NowIsTheLocalTime) {
    const CalendarTime before = local_now();
    const double now = ole_now();
    const CalendarTime after = local_now();
    EXPECT_GE(before.year, 2024);
    EXPECT_GE(now, calendar_to_ole(before));
    // The fields have no part below a second, so now may be up to one second past what after
    // shows.
    EXPECT_LT(now, calendar_to_ole(after) + 1.0 / 86400.0);
    const auto fields = ole_to_calendar(calendar_to_ole(after));
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->day_of_week, after.day_of_week);
}

}  // namespace
}  // namespace platform
