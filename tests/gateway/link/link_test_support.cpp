/*
 * Turns the link's outcomes into lines that a test can wait for, runs the simulator on a thread,
 * and makes loopback ports that refuse or never answer. Outcomes enter through the observer and
 * are stored under a mutex; a waiting test sleeps on the condition variable until enough lines are
 * there. The port helpers use plain sockets, because they depend on the exact backlog and on
 * connects left unfinished.
 */
#include "tests/gateway/link/link_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gateway/core/event_log_text.h"
#include "platform/codepage.h"

using namespace kiv2zolt;

namespace link_test {

std::string narrow(const char* utf8) {
    return platform::utf8_to_narrow(utf8);
}

link::DeliveryObserver RecordingSink::observer() {
    // The returned function keeps a pointer to this sink, so the sink must outlive the link that
    // calls it.
    return [this](const link::DeliveryOutcome& outcome) {
        using Kind = link::DeliveryOutcome::Kind;
        switch (outcome.kind) {
            case Kind::queued: {
                // Queued outcomes add no line and wake nobody, so wait_for_lines() counts only the
                // other outcomes.
                std::lock_guard lock(lock_);
                ++queued_;
                return;
            }
            case Kind::dropped:
                return log_line("dropped " + outcome.line);
            case Kind::abandoned:
                return log_line("abandoned " + std::to_string(outcome.count));
            default:
                // The event-log text is UTF-8 and is stored in the process code page, so tests
                // compare it with narrow(...).
                return log_line(platform::utf8_to_narrow(core::delivery_line(outcome)));
        }
    };
}

int RecordingSink::queued() const {
    std::lock_guard lock(lock_);
    return queued_;
}

void RecordingSink::log_line(const std::string& narrow_text) {
    {
        // The lock is released before the notify, so a woken waiter does not run straight into a
        // held mutex.
        std::lock_guard lock(lock_);
        lines_.push_back(narrow_text);
    }
    changed_.notify_all();
}

std::vector<std::string> RecordingSink::lines() const {
    std::lock_guard lock(lock_);
    return lines_;
}

bool RecordingSink::wait_for_lines(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(lock_);
    // Lines that came before the call count as well, since the condition is tested before
    // sleeping.
    return changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
}

// The thread uses server_ from its start, so server_ must stay declared before thread_.
RunningSim::RunningSim(kivsim::Options options)
    : server_(std::move(options)), thread_([this] { server_.run(); }) {}

RunningSim::~RunningSim() {
    // Stop comes first: join waits for run() to return.
    server_.stop();
    thread_.join();
}

kivsim::Options sim_options(kivsim::Mode mode) {
    kivsim::Options options;
    options.port = 0;
    options.user = "op";
    options.pass = "pw";
    options.mode = mode;
    return options;
}

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // After a bind to port 0 this is how the port chosen by the system is learned.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Starts a connect without waiting for it; returns the socket.
int start_connect(uint16_t port) {
    // Non-blocking, so connect returns while the handshake is still under way.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

}  // namespace

BlackHole::BlackHole() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 0) != 0) {
        // Leaves usable_ false; the destructor closes the listener.
        return;
    }
    port_ = bound_port(listener_);
    // Fill the accept queue; nothing is ever accepted.
    for (int i = 0; i < 3; ++i) {
        // The fillers stay open until the destructor, to keep their places in the queue.
        fillers_.push_back(start_connect(port_));
    }
    // A probe must stay unconnected for a while for the hole to be usable.
    const int probe = start_connect(port_);
    pollfd waiting{probe, POLLOUT, 0};
    // Poll returns 0 only when the 300 ms pass without an event. A completed or refused connect
    // would make it return 1.
    usable_ = poll(&waiting, 1, 300) == 0;
    close(probe);
}

BlackHole::~BlackHole() {
    for (const int fd : fillers_) {
        close(fd);
    }
    if (listener_ >= 0) {
        close(listener_);
    }
}

uint16_t closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const uint16_t port = bound_port(fd);
    // The socket was bound but never listened, so after the close connects to its port are
    // refused.
    close(fd);
    return port;
}

}  // namespace link_test
