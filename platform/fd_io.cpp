#include "platform/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return Status::from_errno("write", errno);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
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
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) return (entry.revents & POLLOUT) != 0 || (entry.revents & POLLERR) != 0;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace platform
