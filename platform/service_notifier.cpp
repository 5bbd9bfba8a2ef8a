#include "platform/service_notifier.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdlib>

namespace platform {

ServiceNotifier::ServiceNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    active_ = socket != nullptr && *socket != '\0';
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
        if (c == '\n' || c == '\r') c = ' ';
    }
    send("STATUS=" + line);
}

void ServiceNotifier::watchdog() const {
    send("WATCHDOG=1");
}

}  // namespace platform
