// What a test may replace in a ZoltLink: the name lookup and the clock that
// every time decision of a reply is taken by.
#pragma once

#include "gateway/link/name_lookup.h"
#include "platform/clock.h"

namespace kiv2zolt::link {

struct LinkSeams {
    ResolveStep resolve = system_resolve;
    // Read on the link thread (monotonic time only); must outlive the link.
    platform::Clock* clock = &platform::real_clock();
};

}  // namespace kiv2zolt::link
