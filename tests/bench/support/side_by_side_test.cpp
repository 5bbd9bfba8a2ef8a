/*
 * Checks the statistics behind a comparison of library and raw timings: quartiles, the test for a
 * settled median, the plan that decides how many rounds to run, and the summary of the paired
 * rounds. The expected values are small enough to work out by hand.
 */
#include "bench/support/side_by_side.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bench_support::Figure;
using bench_support::quartiles;
using bench_support::SideBySide;

TEST(Quartiles, InterpolateBetweenSortedValues) {
    struct Case {
        std::vector<double> values;
        double q1, median, q3;
    };
    // Quartiles lie at fractions of the sorted range. For 1, 2, 3, 4 the first is at position 0.25
    // * 3 = 0.75, so 1.75, and the third at 2.25, so 3.25. Input order must not matter, and no
    // values give zeros.
    const Case cases[] = {
        {{5, 1, 4, 2, 3}, 2, 3, 4},
        {{4, 1, 3, 2}, 1.75, 2.5, 3.25},
        {{7}, 7, 7, 7},
        {{}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto q = quartiles(c.values);
        EXPECT_DOUBLE_EQ(q.q1, c.q1);
        EXPECT_DOUBLE_EQ(q.median, c.median);
        EXPECT_DOUBLE_EQ(q.q3, c.q3);
    }
}

TEST(Quartiles, MedianSettlesWithMoreValuesOfTheSameSpread) {
    // Quartiles 0.75 and 1.25 around a median of 1: the standard error is
    // about 0.46 / sqrt(n), within 3 % from about 240 values on.
    const auto sample = [](std::size_t n) {
        std::vector<double> values;
        // Spreads n values evenly from 0.5 to 1.5; n must be at least 2, as n - 1 is the divisor.
        for (std::size_t i = 0; i < n; ++i)
            values.push_back(0.5 + static_cast<double>(i) / (n - 1));
        return values;
    };
    EXPECT_FALSE(bench_support::median_settled(sample(40), 0.03));
    EXPECT_TRUE(bench_support::median_settled(sample(400), 0.03));
    // Equal values have no spread and settle at once, but a single value says nothing about spread
    // and must not count as settled.
    EXPECT_TRUE(bench_support::median_settled({2.0, 2.0, 2.0}, 0.03));
    EXPECT_FALSE(bench_support::median_settled({2.0}, 0.03));
}

TEST(Plan, StopsAtTheMinimumWhenSettledAndAtTheLimitWhenNot) {
    const bench_support::Plan plan{5, 12, 60.0, 0.03};
    for (const bool settled : {true, false}) {
        int rounds = 0;
        bench_support::run_plan(
            plan, [&] { ++rounds; }, [&] { return settled; });
        EXPECT_EQ(rounds, settled ? 5 : 12);
    }
}

TEST(SideBySide, RatiosCompareFiguresInTheRowsDirection) {
    // Latency: the library taking twice as long is a ratio of 2.
    SideBySide latency(Figure::kMicrosecondsPerItem, 4, "us");
    latency.add(0.002, 0.001);
    // 0.002 s over 4 items is 500 us per item.
    EXPECT_DOUBLE_EQ(latency.summary().library, 500.0);
    EXPECT_DOUBLE_EQ(latency.summary().raw, 250.0);
    EXPECT_DOUBLE_EQ(latency.summary().ratio.median, 2.0);
    // Rate: the library taking twice as long is half the rate.
    SideBySide rate(Figure::kItemsPerSecond, 10, "items/s");
    rate.add(2.0, 1.0);
    EXPECT_DOUBLE_EQ(rate.summary().library, 5.0);
    EXPECT_DOUBLE_EQ(rate.summary().raw, 10.0);
    EXPECT_DOUBLE_EQ(rate.summary().ratio.median, 0.5);
}

TEST(SideBySide, ReportsTheMedianOfPerRoundRatios) {
    // Per-round ratios 1, 2 and 3; the ratio of the medians would be 3.
    SideBySide measure(Figure::kMicrosecondsPerItem, 1, "us");
    measure.add(1.0, 1.0);
    measure.add(10.0, 5.0);
    measure.add(3.0, 1.0);
    const auto result = measure.summary();
    // Sorted medians would be 3 for the library (1, 3, 10) and 1 for raw (1, 1, 5).
    EXPECT_DOUBLE_EQ(result.ratio.median, 2.0);
    EXPECT_DOUBLE_EQ(result.ratio.q1, 1.5);
    EXPECT_DOUBLE_EQ(result.ratio.q3, 2.5);
    EXPECT_EQ(result.rounds, 3u);
}

TEST(SideBySide, RoundsAlternateWhichSideGoesFirst) {
    SideBySide measure(Figure::kMicrosecondsPerItem, 1, "us");
    std::string order;
    const auto library = [&] {
        order += 'L';
        return 2.0;
    };
    const auto raw = [&] {
        order += 'R';
        return 1.0;
    };
    for (int i = 0; i < 4; ++i) measure.round(library, raw);
    EXPECT_EQ(order, "LRRLLRRL");
    // Each side's seconds stay with its side whichever went first.
    EXPECT_DOUBLE_EQ(measure.summary().ratio.median, 2.0);
}

}  // namespace
