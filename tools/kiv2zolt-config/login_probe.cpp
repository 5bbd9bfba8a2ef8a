/*
 * Makes one login attempt over TCP and sorts the result into accepted, refused or unreachable.
 * Connecting, sending and reading share a single deadline, worked out once from the limit. The
 * outcome starts as unreachable, so an early return only has to fill in the detail; just a
 * non-empty reply changes it. The socket is owned by a FileDescriptor.
 */
#include "tools/kiv2zolt-config/login_probe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gateway/link/protocol.h"
#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/printable_text.h"
#include "platform/socket_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::FileDescriptor;

// Waits for `events` on the socket until the deadline; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    return platform::wait_for(fd, events, deadline) == platform::WaitResult::ready;
}

// A connected non-blocking socket, or an invalid one with `error` set.
FileDescriptor connect_to(const std::string& host, int32_t port, Clock::time_point deadline,
                          std::string& error) {
    FileDescriptor fd;
    const platform::Status connected = platform::connect_tcp(host, port, deadline, fd);
    if (!connected) {
        // Only the time-out gets its own wording here; other reasons are passed on as they come.
        error = connected.reason() == platform::timed_out_reason ? "no answer in time"
                                                                 : connected.reason();
    }
    return fd;
}

// One send may take only part of the data, so done counts what is out and the loop goes on from
// there.
bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL makes a closed connection show up as an error here; without it, SIGPIPE
        // could end the process.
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
    // Converts to UTF-8 first, because the reply arrives in the narrow code page and the detail is
    // promised as UTF-8.
    return platform::printable(platform::narrow_to_utf8(reply), platform::shown_reply);
}

}  // namespace

LoginProbeResult probe_login(const std::string& host, int32_t port, const std::string& user_name,
                             const std::string& password, std::chrono::milliseconds limit) {
    LoginProbeResult result;
    if (port < 1 || port > 65535) {
        result.detail = "the port " + std::to_string(port) + " is out of range";
        return result;
    }
    // The login is a single line, so a line break inside a name or password would cut it short and
    // start another.
    if (zolt::breaks_line(user_name) || zolt::breaks_line(password)) {
        result.detail = "the operator name or password holds a line break";
        return result;
    }
    const Clock::time_point deadline = Clock::now() + limit;
    // A failed connection writes its reason straight into result.detail.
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
    // The size is tested before each read of at most 512 bytes, so the reply can grow to 4095 +
    // 512 = 4607 bytes at most.
    while (reply.find('\n') == std::string::npos && reply.size() < reply_limit) {
        if (!wait_for(fd.get(), POLLIN, deadline)) break;
        char buffer[512];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
        // Not an end of the reply: the loop waits again, still under the same deadline.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    // Keeps the first line without its end. A reply that begins with a line break becomes empty
    // and counts as no reply.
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
