// Readiness and keep-alive messages to the service manager (systemd units
// with Type=notify and WatchdogSec=). Outside such a unit ($NOTIFY_SOCKET
// unset) every call does nothing. Any thread.
#pragma once

#include <string>

namespace platform {

class ServiceNotifier {
  public:
    ServiceNotifier();

    // True when a service manager listens.
    bool active() const { return active_; }

    void ready() const;                               // READY=1
    void reloading() const;                           // RELOADING=1 (with MONOTONIC_USEC)
    void stopping() const;                            // STOPPING=1
    void status(const std::string& utf8_text) const;  // STATUS=<text>, one line
    void watchdog() const;                            // WATCHDOG=1

  private:
    void send(const std::string& state) const;

    bool active_;
};

}  // namespace platform
