// How kivctl shows what the library and the servers report: times as local
// dates, socket states in words with their number, and server texts (narrow
// code page) as UTF-8 that cannot upset a terminal.
#pragma once

#include <string>
#include <string_view>

#include "client_library/include/KivDll.h"

namespace kivctl {

// A date number as "dd.mm.yyyy hh:mm:ss", or the number itself when it is no
// valid date.
std::string FormatTime(double time);

// "connected", or the state in words with its number: "connection refused
// (6)", "connection reset by peer (10054)", "socket error (12345)".
std::string StateText(TSocketState state);

// Bytes in the narrow code page, converted to UTF-8; control characters and
// the backslash are shown as \xNN.
std::string ServerText(std::string_view narrow);

}  // namespace kivctl
