#include "client_library/transport/socket_io.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "client_library/transport/socket_codes.h"
#include "client_library/transport/timeouts.h"
#include "platform/socket_wait.h"

namespace kivdll {
namespace {

using Clock = std::chrono::steady_clock;

// The end of the next wait: a piece's limit, cut to the whole request's.
Clock::time_point StepDeadline(const TConnection& server) {
    return std::min(Clock::now() + std::chrono::milliseconds(PieceTimeoutMs(server.timeouts)),
                    server.requestDeadline);
}

// Why a wait that was to end at stepDeadline ended without data: the slot
// is being closed, the whole request's limit ended it, or the piece's limit.
int32_t WaitFailure(const TConnection& server, Clock::time_point stepDeadline) {
    if (server.closeRequested) return KIVDLL_ERR_CLOSED;
    if (stepDeadline >= server.requestDeadline) return KIVDLL_ERR_DEADLINE;
    return kCodeTimedOut;
}

void DropReadAhead(TConnection& server) {
    server.readAheadBegin = 0;
    server.readAheadEnd = 0;
}

// Copies up to n bytes that an earlier receive on this socket read ahead
// into dst and returns how many.
size_t TakeReadAhead(TConnection& server, int fd, unsigned char* dst, size_t n) {
    if (server.readAheadSocket != fd) {
        DropReadAhead(server);
        return 0;
    }
    const size_t count =
        std::min(n, static_cast<size_t>(server.readAheadEnd - server.readAheadBegin));
    if (count == 0) return 0;
    std::memcpy(dst, server.readAhead->data() + server.readAheadBegin, count);
    server.readAheadBegin += static_cast<int>(count);
    return count;
}

void DiscardStaleInput(TConnection& server, int fd) {
    DropReadAhead(server);
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return;
    std::vector<unsigned char> scratch(static_cast<size_t>(std::min(waiting, kDiscardChunk)));
    while (waiting > 0) {
        const int chunk = std::min(waiting, kDiscardChunk);
        if (!ReceiveExact(server, scratch.data(), chunk)) break;
        waiting -= chunk;
    }
    // What the last piece read ahead came before the request as well.
    DropReadAhead(server);
}

}  // namespace

void AddToCounter(int32_t& counter, int64_t n) {
    const int64_t sum = static_cast<int64_t>(counter) + n;
    counter = static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()));
}

void SetSocketState(TConnection& server, int32_t code) {
    if (code != kCodeSuccess && code != kCodeIoPending) server.lastError = code;
    switch (code) {
        case kCodeSuccess:
            server.state = ssConnected;
            break;
        case kCodeIoPending:
            break;
        case kCodeConnectionRefused:
            server.state = ssRefused;
            break;
        case kCodeHostUnreachable:
        case kCodeHostNotFound:
            server.state = ssHostNotFound;
            break;
        default:
            server.state = code;
            break;
    }
}

bool SendRequest(TConnection& server, const void* data, int n) {
    const int fd = server.socket.load();
    if (server.closeRequested) {
        server.lastError = KIVDLL_ERR_CLOSED;
        return false;
    }
    if (fd < 0) {
        SetSocketState(server, kCodeNotConnected);
        return false;
    }
    DiscardStaleInput(server, fd);
    AddToCounter(server.trafficBytes, std::max(n, 0));
    if (server.peerClosed) {
        // The server has closed its side; sending would go nowhere.
        SetSocketState(server, kCodeShutdown);
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const size_t total = n > 0 ? static_cast<size_t>(n) : 0;
    size_t sent = 0;
    const auto deadline = StepDeadline(server);
    while (sent < total) {
        const ssize_t result = ::send(fd, bytes + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result > 0) {
            sent += static_cast<size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const platform::WaitResult waited = platform::wait_for(fd, POLLOUT, deadline);
            if (waited == platform::WaitResult::ready) continue;
            if (server.closeRequested) {
                server.lastError = KIVDLL_ERR_CLOSED;
                return false;
            }
            SetSocketState(server, waited == platform::WaitResult::timed_out
                                       ? kCodeTimedOut
                                       : SocketErrorCode(errno));
            if (waited == platform::WaitResult::timed_out) {
                server.lastError = WaitFailure(server, deadline);
            }
            return false;
        }
        if (server.closeRequested) {
            server.lastError = KIVDLL_ERR_CLOSED;
            return false;
        }
        SetSocketState(server, result < 0 ? SocketErrorCode(errno) : kCodeShutdown);
        return false;
    }
    ++server.sentCount;
    return true;
}

bool ReceiveExact(TConnection& server, void* dst, int n) {
    if (n <= 0) return false;
    auto* bytes = static_cast<unsigned char*>(dst);
    const size_t total = static_cast<size_t>(n);
    size_t received = 0;
    AddToCounter(server.windowBytes, n);
    // The destination reads as zeros wherever nothing arrived. Zeroing only
    // what is left on failure gives the same result as zeroing first, without
    // a pass over large buffers that arrive whole.
    const auto fail = [&](int32_t code) {
        std::memset(bytes + received, 0, total - received);
        if (server.closeRequested) {
            // The slot is being closed: its state is the closer's to set.
            server.lastError = KIVDLL_ERR_CLOSED;
            return false;
        }
        SetSocketState(server, code);
        return false;
    };
    const int fd = server.socket.load();
    if (fd < 0) return fail(kCodeNotConnected);
    received = TakeReadAhead(server, fd, bytes, total);

    // A blocking receive waits up to the socket's time-out: not when a step
    // is to end sooner.
    const bool blockingSocket = server.blockingReceive.load();
    int attempts = 0;
    // Replies are waited for: the first step is the wait, not a read that
    // would find nothing yet.
    bool drained = true;
    while (received < total) {
        if (++attempts > kMaxEmptyAttempts) {
            // A server that closed its side sends nothing more: the
            // connection is gone, and its state says so at once.
            return fail(server.peerClosed ? kCodeShutdown : kCodeIoPending);
        }
        const size_t wanted = total - received;
        // A small rest is read through the read-ahead buffer, so whatever
        // follows it in the same piece (the data behind a reply's header)
        // needs no call of its own. The buffer is empty here: what it held
        // was taken above.
        const bool readingAhead = wanted < static_cast<size_t>(kReadAheadSize);
        unsigned char* const target = readingAhead ? server.readAhead->data() : bytes + received;
        const size_t room = readingAhead ? server.readAhead->size() : wanted;
        ssize_t result = -1;
        if (server.closeRequested) return fail(kCodeIoPending);
        if (drained) {
            const auto deadline = StepDeadline(server);
            const bool blocking = blockingSocket && deadline - Clock::now() >=
                                                        std::chrono::milliseconds(kSocketTimeoutMs);
            // A blocking recv waits and reads in one call, and goes on taking
            // what the server sends while it copies: one call where a wait
            // and a read that stops at the first empty moment take several.
            // It waits no longer than the socket's time-out (shorter than a
            // step); the rest of the step is waited for with poll.
            bool waitMore = true;
            if (blocking) {
                result = ::recv(fd, target, room, 0);
                waitMore = result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            }
            if (waitMore) {
                const platform::WaitResult waited = platform::wait_for(fd, POLLIN, deadline);
                // Nothing within the wait: the connection itself may still
                // be fine, so the state stays as it is.
                if (waited == platform::WaitResult::timed_out) {
                    server.lastError = WaitFailure(server, deadline);
                    return fail(kCodeIoPending);
                }
                if (waited == platform::WaitResult::failed) return fail(SocketErrorCode(errno));
                result = ::recv(fd, target, room, MSG_DONTWAIT);
            }
        } else {
            result = ::recv(fd, target, room, MSG_DONTWAIT);
        }
        if (result > 0) {
            size_t used = static_cast<size_t>(result);
            if (readingAhead) {
                used = std::min(used, wanted);
                std::memcpy(bytes + received, target, used);
                server.readAheadSocket = fd;
                server.readAheadBegin = static_cast<int>(used);
                server.readAheadEnd = static_cast<int>(result);
            }
            received += used;
            attempts = 0;
            drained = static_cast<size_t>(result) < room;
            continue;
        }
        if (result == 0) {
            // The server closed the connection: an attempt without data.
            server.peerClosed = true;
            drained = false;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(SocketErrorCode(errno));
        drained = true;
    }
    AddToCounter(server.trafficBytes, n);
    return true;
}

}  // namespace kivdll
