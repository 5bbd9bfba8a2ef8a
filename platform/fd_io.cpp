/*
 * Moves whole buffers through calls that may transfer less than asked. The descriptor form of
 * write_all() wraps write(2) in a callback and leaves the looping to the callback form; read_all()
 * loops on its own, and wait_writable() turns its timeout into a deadline for wait_for().
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/socket_wait.h"

namespace platform {

Status write_all(int fd, std::string_view data) {
    return write_all(data, [fd](std::string_view part) -> StatusOr<std::size_t> {
        for (;;) {
            const ssize_t written = ::write(fd, part.data(), part.size());
            if (written >= 0) return static_cast<std::size_t>(written);
            if (errno != EINTR) return Status::from_errno("write", errno);
        }
    });
}

Status write_all(std::string_view data, const WriteSome& write_some) {
    while (!data.empty()) {
        const StatusOr<std::size_t> written = write_some(data);
        if (!written.ok()) return written.status();
        // Without this, a callback that stores nothing would keep the loop running forever.
        if (*written == 0) return Status::from_errno("write", ENOSPC);
        // Removing more than is left would be undefined behaviour, so a count above the size given
        // is capped.
        data.remove_prefix(std::min(*written, data.size()));
    }
    return Status::success();
}

Status read_all(int fd, std::string& out) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Status::from_errno("read", errno);
        }
        if (got == 0) return Status::success();
        out.append(chunk, static_cast<std::size_t>(got));
    }
}

bool wait_writable(int fd, std::chrono::milliseconds timeout) {
    short revents = 0;
    // A hang-up alone does not make the descriptor writable.
    return wait_for(fd, POLLOUT, std::chrono::steady_clock::now() + timeout, -1, &revents) ==
               WaitResult::ready &&
           (revents & (POLLOUT | POLLERR)) != 0;
}

}  // namespace platform
