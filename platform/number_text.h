// Decimal numbers read from text: command lines, settings, scenario and plate
// files, the environment. The whole text must be the number (no blanks, no
// '+'; a '-' only where the type has negative values, a fraction and an
// exponent only for floating types) and it must lie in [min, max]; anything
// else gives nothing. Infinities and NaN are never numbers here.
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace platform {

template <class T>
requires(std::is_arithmetic_v<T> &&
         !std::is_same_v<T, bool>) std::optional<T> parse_decimal(std::string_view text, T min,
                                                                  T max) {
    T value{};
    const char* const end = text.data() + text.size();
    std::from_chars_result result{};
    if constexpr (std::is_floating_point_v<T>) {
        result = std::from_chars(text.data(), end, value);
    } else {
        result = std::from_chars(text.data(), end, value, 10);
    }
    if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

// Any value of T.
template <class T>
requires(std::is_arithmetic_v<T> &&
         !std::is_same_v<T, bool>) std::optional<T> parse_decimal(std::string_view text) {
    return parse_decimal<T>(text, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
}

}  // namespace platform
