// Readiness and keep-alive messages to the service manager (systemd units
// with Type=notify and WatchdogSec=). Outside such a unit ($NOTIFY_SOCKET
// unset) every call does nothing. Any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace platform {

class ServiceNotifier {
  public:
    // Reads $NOTIFY_SOCKET and the watchdog's $WATCHDOG_USEC (for this
    // process); `clock` times the watchdog messages.
    explicit ServiceNotifier(Clock& clock = real_clock());

    // True when a service manager listens.
    bool active() const { return active_; }

    void ready() const;                               // READY=1
    void reloading() const;                           // RELOADING=1 (with MONOTONIC_USEC)
    void stopping() const;                            // STOPPING=1
    void status(const std::string& utf8_text) const;  // STATUS=<text>, one line
    // WATCHDOG=1, as often as the service manager needs it: at once, then
    // when half of its watchdog time has passed since the last one. Nothing
    // when it set no watchdog. Meant to be called often (every plate poll).
    void watchdog() const;

  private:
    void send(const std::string& state) const;

    bool active_;
    Clock& clock_;
    std::optional<std::chrono::microseconds> watchdog_interval_;  // half of WATCHDOG_USEC
    mutable std::mutex watchdog_mutex_;
    mutable std::optional<Clock::Monotonic> last_watchdog_;
};

}  // namespace platform
