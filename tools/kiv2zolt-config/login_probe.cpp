#include "tools/kiv2zolt-config/login_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "gateway/link/protocol.h"
#include "platform/codepage.h"
#include "platform/file_descriptor.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::FileDescriptor;

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Waits for `events` on the socket until the deadline; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// A connected non-blocking socket, or an invalid one with `error` set.
FileDescriptor connect_to(const std::string& host, int32_t port, Clock::time_point deadline,
                          std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        error = gai_strerror(rc);
        return FileDescriptor();
    }
    const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    error = "no address";
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        FileDescriptor fd(::socket(entry->ai_family,
                                   entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   entry->ai_protocol));
        if (!fd.valid()) {
            error = std::strerror(errno);
            continue;
        }
        if (::connect(fd.get(), entry->ai_addr, entry->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                error = std::strerror(errno);
                continue;
            }
            if (!wait_for(fd.get(), POLLOUT, deadline)) {
                error = "no answer in time";
                continue;
            }
            int failure = 0;
            socklen_t size = sizeof(failure);
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 ||
                failure != 0) {
                error = std::strerror(failure != 0 ? failure : errno);
                continue;
            }
        }
        return fd;
    }
    return FileDescriptor();
}

bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_for(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Printable text of a reply from outside: control bytes become '?'.
std::string printable(const std::string& reply) {
    std::string text = platform::narrow_to_utf8(reply);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

}  // namespace

LoginProbeResult probe_login(const std::string& host, int32_t port, const std::string& user_name,
                             const std::string& password, std::chrono::milliseconds limit) {
    LoginProbeResult result;
    if (port < 1 || port > 65535) {
        result.detail = "the port " + std::to_string(port) + " is out of range";
        return result;
    }
    if (zolt::breaks_line(user_name) || zolt::breaks_line(password)) {
        result.detail = "the operator name or password holds a line break";
        return result;
    }
    const Clock::time_point deadline = Clock::now() + limit;
    FileDescriptor fd = connect_to(host, port, deadline, result.detail);
    if (!fd.valid()) return result;
    if (!send_all(fd.get(), zolt::login_line(user_name, password) + "\r\n", deadline)) {
        result.detail = "the login could not be sent";
        return result;
    }
    // The reply is one line; a short reply without its line end counts once
    // the server closes or the time is up.
    std::string reply;
    constexpr std::size_t reply_limit = 4096;
    while (reply.find('\n') == std::string::npos && reply.size() < reply_limit) {
        if (!wait_for(fd.get(), POLLIN, deadline)) break;
        char buffer[512];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    if (const auto end = reply.find_first_of("\r\n"); end != std::string::npos) reply.resize(end);
    if (reply.empty()) {
        result.detail = "no reply to the login";
        return result;
    }
    result.outcome = zolt::login_accepted(reply) ? LoginProbeResult::Outcome::accepted
                                                 : LoginProbeResult::Outcome::refused;
    result.detail = printable(reply);
    return result;
}
