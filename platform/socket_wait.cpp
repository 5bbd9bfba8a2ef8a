/*
 * Waits on sockets with poll against an absolute deadline and builds TCP connecting on top of it.
 * wait_for is the core: wait_ready turns its result into a Status, finish_connect into an errno
 * value, and connect_tcp tries each resolved address in turn until one connects. After a wait for
 * a connect, connect_outcome asks the socket how it ended, since becoming writable does not prove
 * success.
 */
#include "platform/socket_wait.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Milliseconds for poll: the time left (rounded down, never below zero), or
// -1 for no deadline.
int poll_timeout(Deadline deadline) {
    if (deadline == no_deadline) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // A deadline already passed gives 0, so poll still looks once without waiting. The upper bound
    // keeps the cast to int from overflowing.
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The outcome of a connect whose wait has ended: 0, or the errno value.
int connect_outcome(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so the result has to be kept from this one call.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    if (error != 0) return error;
    // Woken without an error but not connected: the connect was aborted.
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    // getpeername succeeds only on a connected socket, which makes it the test for a connect that
    // left no error.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
        return errno == ENOTCONN ? ECONNABORTED : errno;
    }
    return 0;
}

// Lets a unique_ptr free the whole address list in one call, on every way out of connect_tcp.
struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

WaitResult wait_for(int fd, short events, Deadline deadline, int wake_fd, short* revents) {
    for (;;) {
        // Both revents start at zero. Without a wake_fd poll sees one entry, the second stays
        // zero, and the check for woken cannot fire.
        pollfd entries[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
        const int ready = ::poll(entries, wake_fd >= 0 ? 2 : 1, poll_timeout(deadline));
        if (ready > 0) {
            // Waking takes precedence when both descriptors are ready, and *revents is then left
            // untouched.
            if (entries[1].revents != 0) return WaitResult::woken;
            // poll may report POLLERR or POLLHUP without being asked, so ready can also mean that
            // the socket has failed.
            if (revents != nullptr) *revents = entries[0].revents;
            return WaitResult::ready;
        }
        if (ready == 0) return WaitResult::timed_out;
        // After an interruption the loop computes the timeout afresh, so repeated signals do not
        // push the deadline back.
        if (errno != EINTR) return WaitResult::failed;
    }
}

Status wait_ready(int fd, short events, Deadline deadline) {
    switch (wait_for(fd, events, deadline)) {
        case WaitResult::ready:
        case WaitResult::woken:
            return Status::success();
        case WaitResult::timed_out:
            return Status::failure(StatusCode::timed_out, timed_out_reason);
        case WaitResult::failed:
            break;
    }
    // errno still holds poll's error, as nothing has been called since it failed.
    return Status::from_errno("poll", errno);
}

// Completes a connect already started on a non-blocking socket. Returns 0 when connected,
// otherwise an errno value; running out of time is reported as ETIMEDOUT.
int finish_connect(int fd, Deadline deadline) {
    switch (wait_for(fd, POLLOUT, deadline)) {
        case WaitResult::ready:
        case WaitResult::woken:
            break;
        case WaitResult::timed_out:
            return ETIMEDOUT;
        case WaitResult::failed:
            return errno;
    }
    return connect_outcome(fd);
}

namespace {

// A connect's failure: its code after the errno value, its reason the
// system's message.
Status connect_failure(int error) {
    return Status::failure(status_code_of_errno(error), std::strerror(error));
}

}  // namespace

StatusOr<FileDescriptor> connect_tcp(const std::string& host, int port, Deadline deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        return Status::failure(rc == EAI_NONAME ? StatusCode::not_found : StatusCode::unavailable,
                               ::gai_strerror(rc));
    }
    const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    // Holds the latest failure, so the caller learns why the last address failed. This first value
    // is returned only if the list is empty.
    Status last = Status::failure(StatusCode::not_found, "no address");
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        FileDescriptor fd(::socket(entry->ai_family,
                                   entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   entry->ai_protocol));
        if (!fd.valid()) {
            last = connect_failure(errno);
            continue;
        }
        if (::connect(fd.get(), entry->ai_addr, entry->ai_addrlen) != 0) {
            // EINPROGRESS is the normal answer of a non-blocking connect that needs time; any
            // other error moves on to the next address.
            if (errno != EINPROGRESS) {
                last = connect_failure(errno);
                continue;
            }
            // All addresses share one deadline. If the first uses it up, a later one gets a single
            // look with timeout 0.
            const WaitResult waited = wait_for(fd.get(), POLLOUT, deadline);
            if (waited == WaitResult::timed_out) {
                last = Status::failure(StatusCode::timed_out, timed_out_reason);
                continue;
            }
            // errno is read only when poll itself failed; otherwise the socket is asked.
            const int error = waited == WaitResult::failed ? errno : connect_outcome(fd.get());
            if (error != 0) {
                last = connect_failure(error);
                continue;
            }
        }
        // Also reached when connect succeeded at once. The socket handed over is still
        // non-blocking.
        return fd;
    }
    return last;
}

}  // namespace platform
