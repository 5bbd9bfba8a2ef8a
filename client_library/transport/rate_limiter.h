// The per-connection rate limiter over the bytes asked of the socket since
// the start of the current window (at most 10 seconds long). maxRateKB is in
// kilobytes (1024 bytes) per second; 0 or less means no limit. The window is
// measured on the monotonic clock, so a step of the wall clock neither turns
// the limit off nor opens a new window early.
#pragma once

#include "client_library/transport/connection.h"

namespace kivdll {

// Longest rate window; after it the count starts again.
inline constexpr double kRateWindowMs = 10000.0;

// Milliseconds from one monotonic instant to another.
double ElapsedMs(platform::Clock::Monotonic from, platform::Clock::Monotonic to);

// Milliseconds to wait before the next transfer so that the window's bytes
// stay within the limit, 0 for none. Starts a new window when the current
// one is older than 10 seconds or within the limit.
int ThrottleDelay(TConnection& server, platform::Clock::Monotonic now);
int ThrottleDelay(TConnection& server);

// True when the bytes of the current window, per second since its start,
// exceed the limit. Never starts a new window.
bool RateExceeded(const TConnection& server, platform::Clock::Monotonic now);
bool RateExceeded(const TConnection& server);

}  // namespace kivdll
