/*
 * Turns numbers, socket states and raw bytes into text for two readers. FormatTime, StateText and
 * ServerText write for people; the Json functions return complete JSON values, quotes included,
 * which callers paste straight into an object. Server bytes go through the code page conversion
 * first and are escaped afterwards, as both escapers work on UTF-8.
 */
#include "tools/kivctl/display.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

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

// 45000.6 gives 3888051840000 ms, hence second 3888051840 and 000 ms: 2023-03-15T14:24:00.000 plus
// the offset. The 1e-3 added before the floor absorbs the product's rounding error, which could
// otherwise land just under a whole millisecond and lose it.
std::string JsonTime(double time) {
    if (!std::isfinite(time)) return "null";
    // Milliseconds cut, not rounded, so that the text given back to --from
    // never lies after the frame it came from.
    const double totalMs = std::floor(time * 86400000.0 + 1e-3);
    const double seconds = std::floor(totalMs / 1000.0);
    const int ms = static_cast<int>(totalMs - seconds * 1000.0);
    const auto calendar = platform::ole_to_calendar(seconds / 86400.0);
    if (!calendar) return "null";
    // The local time's offset from UTC at that moment.
    std::tm local{};
    local.tm_year = calendar->year - 1900;
    local.tm_mon = calendar->month - 1;
    local.tm_mday = calendar->day;
    local.tm_hour = calendar->hour;
    local.tm_min = calendar->minute;
    local.tm_sec = calendar->second;
    // Lets mktime decide whether daylight saving time applies; the zero from the initialiser would
    // claim standard time.
    local.tm_isdst = -1;
    const std::time_t instant = std::mktime(&local);
    std::tm resolved{};
    // A failed conversion leaves +00:00; otherwise seconds east of UTC become minutes, 7200 giving
    // 120 and +02:00.
    const long offset = instant != -1 && ::localtime_r(&instant, &resolved) != nullptr
                            ? resolved.tm_gmtoff / 60
                            : 0;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld\"",
                  calendar->year, calendar->month, calendar->day, calendar->hour, calendar->minute,
                  calendar->second, ms, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    // The shortest text that reads back as the same number: a date copied
    // into --from names exactly the frame it came from.
    char text[32];
    // to_chars writes no terminating zero, so the length comes from its end pointer.
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string ServerText(std::string_view narrow) {
    return platform::printable(platform::narrow_to_utf8(narrow), platform::escaped_text);
}

}  // namespace kivctl
