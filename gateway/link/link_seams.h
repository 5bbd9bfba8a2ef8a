// What a test may replace in a ZoltLink: the name lookup and the clock that
// every time decision of a reply is taken by.
#pragma once

#include <chrono>
#include <functional>

#include "gateway/link/name_lookup.h"

namespace zolt {

// Monotonic time as the link sees it. Called on the link thread only.
using LinkClock = std::function<std::chrono::steady_clock::time_point()>;

struct LinkSeams {
    ResolveStep resolve = system_resolve;
    LinkClock now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace zolt
