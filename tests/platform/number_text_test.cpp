// The one decimal parser: whole text, range, sign and overflow.
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace platform {
namespace {

// Both bounds belong to the range, and one stray character refuses the whole text instead of
// yielding the number before it. Leading zeros stay decimal, so 007 is 7.
TEST(ParseDecimalTest, TakesOnlyAWholeNumberInRange) {
    struct Case {
        const char* text;
        // nullopt stands for a text that must be refused.
        std::optional<int> value;  // in [-5, 65535]
    };
    for (const Case& c : {
             Case{"0", 0},
             Case{"65535", 65535},
             Case{"007", 7},
             Case{"-5", -5},
             Case{"65536", std::nullopt},                 // above the bound
             Case{"-6", std::nullopt},                    // below the bound
             Case{"99999999999999999999", std::nullopt},  // overflows int
             Case{"", std::nullopt},
             Case{"+1", std::nullopt},
             Case{" 1", std::nullopt},
             Case{"1 ", std::nullopt},
             Case{"12ab", std::nullopt},
             Case{"1.5", std::nullopt},
             Case{"0x10", std::nullopt},
             Case{"-", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_decimal(c.text, -5, 65535), c.value);
    }
}

// Without bounds the type's own range applies: 65536 is one too many for 16 bits, and -1 is
// refused rather than wrapped to a large unsigned value.
TEST(ParseDecimalTest, UnsignedAndFloatingTypesKeepTheirOwnRules) {
    EXPECT_EQ(parse_decimal<std::uint16_t>("65535"), std::uint16_t{65535});
    EXPECT_EQ(parse_decimal<std::uint16_t>("65536"), std::nullopt);
    EXPECT_EQ(parse_decimal<unsigned>("-1"), std::nullopt);
    // The digits alone are one above the largest long long, so reading them as positive and
    // negating afterwards would overflow.
    EXPECT_EQ(parse_decimal<long long>("-9223372036854775808"), INT64_MIN);

    EXPECT_EQ(parse_decimal("0.1", 0.1, 3600.0), 0.1);
    EXPECT_EQ(parse_decimal("45000.5", 0.0, 1e6), 45000.5);
    EXPECT_EQ(parse_decimal("3600.01", 0.1, 3600.0), std::nullopt);
    // Infinity and NaN are refused even with no bounds given, as is 1e999, which is too large for
    // a double.
    for (const char* text : {"inf", "nan", "-inf", "1e999", "", "1.0x"}) {
        EXPECT_EQ(parse_decimal<double>(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace platform
