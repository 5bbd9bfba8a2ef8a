// The library's time source: the system's clocks, or a clock a test puts in
// their place. The wall time is a TDateTime (days since 1899-12-30, the
// fraction being the time of day) and goes into the protocol's time fields;
// the monotonic time measures the rate window.
#pragma once

#include "platform/clock.h"

namespace kivdll {

// The clock every part of the library reads. Thread-safe.
platform::Clock& LibraryClock();

// Puts a clock in place of the system's (nullptr: the system's again). Not
// exported: tests that link the library's code use it. The clock must
// outlive every call that may read it.
void SetLibraryClock(platform::Clock* clock);

inline double Now() {
    return LibraryClock().wall_ole();
}

inline platform::Clock::Monotonic MonotonicNow() {
    return LibraryClock().monotonic();
}

}  // namespace kivdll
