// Small text helpers shared by the scenario file's parsers.
#pragma once

#include <string_view>

#include "platform/number_text.h"

namespace kivsim {

// The text without blanks, tabs and CRs at either end.
inline std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A whole decimal number (blanks around it allowed); false for anything else.
template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
    const std::optional<Number> number = platform::parse_decimal<Number>(Trim(text));
    if (number) *value = *number;
    return number.has_value();
}

// yes/on/true/1 or no/off/false/0.
inline bool ParseSwitch(std::string_view text, bool* value) {
    if (text == "yes" || text == "on" || text == "true" || text == "1") {
        *value = true;
        return true;
    }
    if (text == "no" || text == "off" || text == "false" || text == "0") {
        *value = false;
        return true;
    }
    return false;
}

}  // namespace kivsim
