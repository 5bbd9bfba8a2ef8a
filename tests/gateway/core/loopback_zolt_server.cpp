/*
 * Runs a small line server on a thread of its own, which waits on a wake-up pipe and on either the
 * listener or the current client. Complete lines are stored with their arrival times under one
 * mutex, waiting tests are notified, and then the client gets its answer. The destructor writes a
 * byte to the pipe to end the loop and joins the thread before closing the descriptors that the
 * loop uses.
 */
#include "tests/gateway/core/loopback_zolt_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/loopback_listener.h"

namespace core_test {

LoopbackZoltServer::LoopbackZoltServer() {
    listener_ = test_support::listen_on_loopback(8, port_);
    // Must come before the thread starts, as serve polls the pipe at once. The destructor does not
    // run when a constructor throws, so the listener is closed by hand.
    if (pipe(wake_) != 0) {
        close(listener_);
        throw std::runtime_error("cannot make the wake-up pipe");
    }
    thread_ = std::thread([this] { serve(); });
}

LoopbackZoltServer::~LoopbackZoltServer() {
    const char byte = 0;
    [[maybe_unused]] ssize_t written = write(wake_[1], &byte, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    close(listener_);
}

void LoopbackZoltServer::serve() {
    int client = -1;
    std::string pending;
    for (;;) {
        // A second client waits unaccepted until the current one has gone, since the listener is
        // not polled meanwhile.
        pollfd entries[2] = {{wake_[0], POLLIN, 0}, {client >= 0 ? client : listener_, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            continue;
        }
        if (entries[0].revents != 0) {
            break;
        }
        if (client < 0) {
            client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            pending.clear();
            continue;
        }
        char buffer[2048];
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            close(client);
            client = -1;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        const auto arrived = std::chrono::steady_clock::now();
        // One read may bring several lines or part of one; the rest stays in pending for the next
        // read.
        for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                arrivals_.push_back(arrived);
            }
            changed_.notify_all();
            pending.erase(0, end + 2);
            [[maybe_unused]] ssize_t sent = send(client, "OK\r\n", 4, MSG_NOSIGNAL);
        }
    }
    if (client >= 0) {
        close(client);
    }
}

std::vector<std::string> LoopbackZoltServer::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LoopbackZoltServer::matching(const std::string& prefix) const {
    std::vector<std::string> found;
    // Takes no lock itself: wait_for_lines already holds mutex_, which cannot be locked twice by
    // one thread.
    for (const std::string& line : lines_) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<std::string> LoopbackZoltServer::wait_for_lines(
    const std::string& prefix, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return matching(prefix).size() >= count; });
    return matching(prefix);
}

std::optional<std::chrono::steady_clock::time_point> LoopbackZoltServer::wait_for_arrival(
    const std::string& prefix, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> found;
    changed_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            // The counter moves only on a matching prefix, so a count of 0 is never met and runs
            // into the time-out.
            if (lines_[i].compare(0, prefix.size(), prefix) == 0 && ++seen == count) {
                found = arrivals_[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace core_test
