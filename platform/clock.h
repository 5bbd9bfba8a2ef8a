// Time sources. Every elapsed-time decision uses the monotonic clock, so a
// step of the wall clock (time synchronisation, a manual change) cannot
// stretch or shrink a wait or a window; the wall clock is read only for the
// dates that the protocol, the texts and the file names carry.
//
// Code that measures time takes a Clock& (or reaches one through its owner),
// so a test can hand it a ManualClock and move time without sleeping.
#pragma once

#include <chrono>
#include <mutex>

namespace platform {

class Clock {
  public:
    using Monotonic = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // The local wall time as an OLE date (see ole_date.h), to the millisecond.
    virtual double wall_ole() = 0;
    // A clock that never goes back, for durations and deadlines.
    virtual Monotonic monotonic() = 0;
};

// The system's clocks. Thread-safe; lives for the whole process.
Clock& real_clock();

// A clock that stands still until a test moves it. Thread-safe: the code
// under test may read it from its own threads while the test advances it.
class ManualClock final : public Clock {
  public:
    // Starts at the given wall date (a day near today by default) and at an
    // arbitrary monotonic instant.
    explicit ManualClock(double wall_ole = 46000.5);

    double wall_ole() override;
    Monotonic monotonic() override;

    // Moves both clocks forward by the same amount.
    void advance(std::chrono::steady_clock::duration by);
    // Steps only the wall clock (forward or back), as a time change does.
    void step_wall(std::chrono::steady_clock::duration by);

  private:
    std::mutex mutex_;
    double wall_;
    Monotonic monotonic_;
};

}  // namespace platform
