#include "tools/kivctl/display.h"

#include <cmath>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/ole_date.h"
#include "platform/printable_text.h"

namespace kivctl {

std::string FormatTime(double time) {
    const auto calendar = platform::ole_to_calendar(time);
    char text[48];
    if (!calendar) {
        std::snprintf(text, sizeof text, "%.6f", time);
    } else {
        std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", calendar->day,
                      calendar->month, calendar->year, calendar->hour, calendar->minute,
                      calendar->second);
    }
    return text;
}

std::string StateText(TSocketState state) {
    if (state == ssConnected) return "connected";
    return std::string(KivClient_StrError(state)) + " (" + std::to_string(state) + ")";
}

std::string JsonString(std::string_view utf8) {
    std::string text = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (platform::is_control_byte(byte, platform::Controls::c0_and_del)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

std::string JsonServerText(std::string_view narrow) {
    return JsonString(platform::narrow_to_utf8(narrow));
}

std::string JsonTime(double time) {
    const auto calendar = platform::ole_to_calendar(time);
    if (!calendar) return "null";
    char text[48];
    std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", calendar->year,
                  calendar->month, calendar->day, calendar->hour, calendar->minute,
                  calendar->second);
    return text;
}

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string ServerText(std::string_view narrow) {
    return platform::printable(platform::narrow_to_utf8(narrow), platform::escaped_text);
}

}  // namespace kivctl
