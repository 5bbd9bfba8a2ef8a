/*
 * Supplies the system's clocks and a manual pair whose wall time and monotonic time are read and
 * moved under one mutex.
 */
#include "platform/clock.h"

#include "platform/ole_date.h"

namespace platform {
namespace {

constexpr double kSecondsPerDay = 86400.0;

// OLE dates count days, so 12 hours give 43200 / 86400 = 0.5.
double days_of(std::chrono::steady_clock::duration by) {
    return std::chrono::duration<double>(by).count() / kSecondsPerDay;
}

class RealClock final : public Clock {
  public:
    double wall_ole() override { return ole_now(); }
    Monotonic monotonic() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

// Monotonic time starts 8760 hours after its epoch, so subtracting a shorter span does not go
// below zero.
ManualClock::ManualClock(double wall_ole)
    : wall_(wall_ole), monotonic_(std::chrono::hours(24 * 365)) {}

double ManualClock::wall_ole() {
    std::lock_guard lock(mutex_);
    return wall_;
}

Clock::Monotonic ManualClock::monotonic() {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void ManualClock::advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    monotonic_ += by;
    wall_ += days_of(by);
}

void ManualClock::step_wall(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    wall_ += days_of(by);
}

}  // namespace platform
