#include "client_library/transport/rate_limiter.h"

#include <cmath>
#include <limits>

#include "client_library/frame/now.h"

namespace kivdll {
namespace {

constexpr double kMsPerDay = 86400000.0;

void StartWindow(TServerDM& server, double now) {
    server.windowBytes = 0;
    server.windowStart = now;
}

}  // namespace

double ElapsedMs(double from, double to) {
    return std::round((to - from) * kMsPerDay * 100.0) / 100.0;
}

int ThrottleDelay(TServerDM& server, double now) {
    const double elapsed = ElapsedMs(server.windowStart, now);
    if (elapsed > kRateWindowMs) {
        StartWindow(server, now);
        return 0;
    }
    if (elapsed <= 0.0 || server.windowBytes <= 0) return 0;
    if (server.maxRateKB > 0) {
        const double allowed = server.maxRateKB * 1024.0 * elapsed * 0.001;
        if (server.windowBytes > allowed) {
            const double delay = std::trunc(elapsed * (server.windowBytes - allowed) / allowed);
            return delay >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                            : static_cast<int>(delay);
        }
    }
    StartWindow(server, now);
    return 0;
}

int ThrottleDelay(TServerDM& server) {
    return ThrottleDelay(server, Now());
}

bool RateExceeded(const TServerDM& server, double now) {
    const double elapsed = ElapsedMs(server.windowStart, now);
    if (elapsed <= 0.0 || server.maxRateKB <= 0) return false;
    return server.maxRateKB * 1024.0 < server.windowBytes * 1000.0 / elapsed;
}

bool RateExceeded(const TServerDM& server) {
    return RateExceeded(server, Now());
}

}  // namespace kivdll
