// A service manager's notification socket: a datagram socket at a path that a
// test passes as $NOTIFY_SOCKET, collecting what the gateway reports
// (READY=1, RELOADING=1, STATUS=..., STOPPING=1).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace test_support {

class NotifySocket {
  public:
    // Binds the socket; valid() says whether that worked.
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_.get() < 0 || path.size() >= sizeof address.sun_path) return;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool valid() const { return bound_; }
    const std::string& path() const { return path_; }

    // Waits (at most `timeout`) for a message that contains `text` and comes
    // after the one matched before; returns its index among all messages.
    std::optional<std::size_t> wait_for(const std::string& text,
                                        std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (; next_ < messages_.size(); ++next_) {
                if (messages_[next_].find(text) != std::string::npos) return next_++;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !bound_) return std::nullopt;
            pollfd entry{fd_.get(), POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = recv(fd_.get(), buffer, sizeof buffer, 0);
            if (got > 0) messages_.emplace_back(buffer, static_cast<std::size_t>(got));
        }
    }
    const std::vector<std::string>& messages() const { return messages_; }

  private:
    std::string path_;
    platform::FileDescriptor fd_;
    bool bound_ = false;
    std::vector<std::string> messages_;
    std::size_t next_ = 0;
};

}  // namespace test_support
