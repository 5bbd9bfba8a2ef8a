/*
 * Turns the bytes counted in a connection's window into a waiting time or a yes/no answer. Nothing
 * here adds to windowBytes; StartWindow clears it together with windowStart, since a count is
 * meaningful only with its own start.
 */
#include "client_library/transport/rate_limiter.h"

#include <cmath>
#include <limits>

#include "client_library/frame/now.h"

namespace kivdll {
namespace {

void StartWindow(TConnection& server, platform::Clock::Monotonic now) {
    server.windowBytes = 0;
    server.windowStart = now;
}

}  // namespace

double ElapsedMs(platform::Clock::Monotonic from, platform::Clock::Monotonic to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int ThrottleDelay(TConnection& server, platform::Clock::Monotonic now) {
    const double elapsed = ElapsedMs(server.windowStart, now);
    if (elapsed > kRateWindowMs) {
        StartWindow(server, now);
        return 0;
    }
    // Past this check elapsed is positive, so allowed below cannot be zero when it divides.
    if (elapsed <= 0.0 || server.windowBytes <= 0) return 0;
    if (server.maxRateKB > 0) {
        const double allowed = server.maxRateKB * 1024.0 * elapsed * 0.001;
        if (server.windowBytes > allowed) {
            // With 10 KB/s, 500 ms and 10240 bytes, allowed is 5120 and the delay 500 ms. The
            // window stays open, so those bytes still count.
            const double delay = std::trunc(elapsed * (server.windowBytes - allowed) / allowed);
            // Converting a double beyond the int range is undefined, hence the clamp.
            return delay >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                            : static_cast<int>(delay);
        }
    }
    StartWindow(server, now);
    return 0;
}

int ThrottleDelay(TConnection& server) {
    return ThrottleDelay(server, MonotonicNow());
}

bool RateExceeded(const TConnection& server, platform::Clock::Monotonic now) {
    const double elapsed = ElapsedMs(server.windowStart, now);
    if (elapsed <= 0.0 || server.maxRateKB <= 0) return false;
    return server.maxRateKB * 1024.0 < server.windowBytes * 1000.0 / elapsed;
}

bool RateExceeded(const TConnection& server) {
    return RateExceeded(server, MonotonicNow());
}

}  // namespace kivdll
