#include "tools/kivctl/display.h"

#include <cmath>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/ole_date.h"

namespace kivctl {
namespace {

// Words for the named states and for the WinSock-compatible error numbers a
// slot may hold after a failed socket operation.
const char* StateWords(TSocketState state) {
    switch (state) {
        case ssClosed:
            return "closed";
        case ssConnecting:
            return "still connecting";
        case ssClosing:
            return "closing";
        case ssConnected:
            return "connected";
        case ssHostNotFound:
            return "host not found or unreachable";
        case ssRefused:
            return "connection refused";
        case 10004:
            return "interrupted";
        case 10009:
            return "bad socket";
        case 10013:
            return "permission denied";
        case 10014:
            return "bad address";
        case 10022:
            return "invalid argument";
        case 10024:
            return "too many open sockets";
        case 10035:
            return "operation would block";
        case 10036:
            return "operation in progress";
        case 10037:
            return "operation already in progress";
        case 10038:
            return "not a socket";
        case 10040:
            return "message too long";
        case 10042:
            return "bad protocol option";
        case 10043:
            return "protocol not supported";
        case 10045:
            return "operation not supported";
        case 10047:
            return "address family not supported";
        case 10048:
            return "address in use";
        case 10049:
            return "address not available";
        case 10050:
            return "network down";
        case 10051:
            return "network unreachable";
        case 10052:
            return "network dropped the connection";
        case 10053:
            return "connection aborted";
        case 10054:
            return "connection reset by peer";
        case 10055:
            return "no buffer space";
        case 10056:
            return "already connected";
        case 10057:
            return "not connected";
        case 10058:
            return "connection shut down";
        case 10060:
            return "connection timed out";
        case 10061:
            return "connection refused";
        case 10063:
            return "name too long";
        case 10064:
            return "host down";
        case 10065:
            return "host unreachable";
        case 11001:
            return "host not found";
        case 11002:
            return "host not found, try again";
        case 11004:
            return "no address for the host name";
        default:
            return "socket error";
    }
}

}  // namespace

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
    return std::string(StateWords(state)) + " (" + std::to_string(state) + ")";
}

std::string JsonString(std::string_view utf8) {
    std::string text = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte == 0x7F) {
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
    const std::string utf8 = platform::narrow_to_utf8(narrow);
    std::string text;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace kivctl
