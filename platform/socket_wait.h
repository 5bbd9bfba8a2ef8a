// Waiting for a descriptor with a deadline, and connecting a TCP socket by
// one. Every wait is bounded by a steady-clock deadline and restarted after
// EINTR with the time that is left; a deadline already past still looks once
// without waiting. Thread-safe (no shared state).
#pragma once

#include <poll.h>

#include <chrono>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/status.h"

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// No deadline: the wait lasts until the descriptor is ready.
inline constexpr Deadline no_deadline = Deadline::max();

enum class WaitResult {
    ready,      // one of the events, an error or a hang-up is reported
    timed_out,  // the deadline passed first
    woken,      // the wake descriptor became readable first
    failed,     // poll failed; errno says why
};

// Waits until `fd` reports one of `events` (POLLIN, POLLOUT) or `deadline`
// passes. With `wake_fd` >= 0, input waiting there ends the wait as well (a
// stop signal), and wins when both are ready. With `revents`, the events
// reported for `fd` are stored there when it is ready. No allocation.
WaitResult wait_for(int fd, short events, Deadline deadline, int wake_fd = -1,
                    short* revents = nullptr);

// The reason of a wait or connect that ran out of time.
inline constexpr const char* timed_out_reason = "timed out";

// wait_for as a Status: StatusCode::timed_out with timed_out_reason when the
// deadline passed, "poll: ..." when the wait failed.
Status wait_ready(int fd, short events, Deadline deadline);

// Waits for the connect under way on the non-blocking socket `fd` and returns
// 0 when it is connected, else the errno value of the failure: ETIMEDOUT when
// the deadline passed, ECONNABORTED when the wait ended without an error but
// also without a connection (a shutdown of the socket from another thread).
int finish_connect(int fd, Deadline deadline);

// Resolves `host` (any address family) and connects a non-blocking TCP socket
// to `port` at each address in turn until one connects, all by `deadline`.
// Returns the socket, still non-blocking. A failure is the resolver's
// (StatusCode::not_found or unavailable, with its message), or that of the
// last address tried: timed_out (timed_out_reason) when the time ran out,
// else coded after the system's error, with its message.
StatusOr<FileDescriptor> connect_tcp(const std::string& host, int port, Deadline deadline);

}  // namespace platform
