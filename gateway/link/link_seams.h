// What a test may replace in a ZoltLink: the name lookup, the clock that
// every time decision of a reply and of a reconnection is taken by, and the
// connection's time limits.
#pragma once

#include "gateway/link/line_channel.h"
#include "gateway/link/name_lookup.h"
#include "platform/clock.h"

namespace kiv2zolt::link {

struct LinkSeams {
    ResolveStep resolve = system_resolve;
    // Read on the link thread (monotonic time only); must outlive the link.
    platform::Clock* clock = &platform::real_clock();
    ChannelLimits limits{};
};

}  // namespace kiv2zolt::link
