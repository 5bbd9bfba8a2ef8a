// How kivctl shows what the library and the servers report: times as local
// dates, socket states in words with their number, server texts (narrow
// code page) as UTF-8 that cannot upset a terminal, and the pieces of the
// machine-readable (JSON) output.
#pragma once

#include <string>
#include <string_view>

#include "client_library/include/KivDll.h"

namespace kivctl {

// A date number as "dd.mm.yyyy hh:mm:ss", or the number itself when it is no
// valid date.
std::string FormatTime(double time);

// "connected", or the state in the library's words with its number:
// "connection refused (6)", "connection reset by the server (10054)".
std::string StateText(TSocketState state);

// Bytes in the narrow code page, converted to UTF-8; control characters and
// the backslash are shown as \xNN.
std::string ServerText(std::string_view narrow);

// A JSON string literal of UTF-8 text (quotes, backslash and control
// characters escaped).
std::string JsonString(std::string_view utf8);
// A JSON string literal of a server text in the narrow code page.
std::string JsonServerText(std::string_view narrow);
// A date number as a JSON string "yyyy-mm-ddThh:mm:ss" (local time), or
// null when it is no valid date.
std::string JsonTime(double time);
// A number in JSON, null when it is not finite.
std::string JsonNumber(double value);

}  // namespace kivctl
