/*
 * Turns lifecycle events into sd_notify messages. The constructor decides once whether messages
 * are sent and how often the watchdog is fed; every message then passes through send, which drops
 * it when inactive. The time of the last watchdog message is the state that changes later, and a
 * mutex guards it.
 */
#include "platform/service_notifier.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace platform {

ServiceNotifier::ServiceNotifier(Clock& clock) : clock_(clock) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    active_ = socket != nullptr && *socket != '\0';
    uint64_t usec = 0;
    if (active_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Half the limit leaves room for a late call: a limit of 30 s gives a message every 15 s
        // at most.
        watchdog_interval_ = std::chrono::microseconds(usec / 2);
    }
}

void ServiceNotifier::send(const std::string& state) const {
    if (active_) sd_notify(0, state.c_str());
}

void ServiceNotifier::ready() const {
    send("READY=1");
}

void ServiceNotifier::reloading() const {
    // Newer service managers want to know when the reload began.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long usec = static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void ServiceNotifier::stopping() const {
    send("STOPPING=1");
}

void ServiceNotifier::status(const std::string& utf8_text) const {
    std::string line = utf8_text;
    for (char& c : line) {
        // A line end separates assignments in the message, so one left in the text would start
        // another assignment.
        if (c == '\n' || c == '\r') c = ' ';
    }
    send("STATUS=" + line);
}

void ServiceNotifier::watchdog() const {
    if (!watchdog_interval_) return;
    {
        std::lock_guard lock(watchdog_mutex_);
        const Clock::Monotonic now = clock_.monotonic();
        if (last_watchdog_ && now - *last_watchdog_ < *watchdog_interval_) return;
        // Recorded before sending and under the lock, so of several threads arriving together one
        // sends and the others return.
        last_watchdog_ = now;
    }
    send("WATCHDOG=1");
}

}  // namespace platform
