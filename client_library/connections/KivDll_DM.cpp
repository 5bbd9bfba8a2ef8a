#include "client_library/connections/KivDll_DM.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "client_library/connections/open_connection_thread.h"
#include "client_library/transport/socket_codes.h"

namespace kivdll {
namespace {

// How long CloseConnection waits for the state to become ssClosed.
constexpr std::chrono::milliseconds kCloseWait{20000};

void ReapLocked(TConnectionControl& control) {
    auto& threads = control.threads;
    for (auto& thread : threads) {
        if (thread->finished()) thread->Join();
    }
    std::erase_if(threads, [](const auto& thread) { return thread->finished(); });
}

// Stops a connect under way: its socket is shut down (its own thread closes
// it) and it may no longer change the record.
void AbortAttemptLocked(TServerDM& server) {
    auto& attempt = server.control.attempt;
    if (!attempt) return;
    attempt->aborted = true;
    if (attempt->fd != kNoSocket) ::shutdown(attempt->fd, SHUT_RDWR);
    attempt.reset();
    server.connecting = false;
}

// Makes a new thread the only one allowed to change the record, hands it the
// record's socket and starts it.
void Launch(TServerDM& server, bool closeOnly) {
    TConnectionControl& control = server.control;
    std::lock_guard lock(control.mutex);
    ReapLocked(control);
    const uint64_t generation = ++control.generation;
    AbortAttemptLocked(server);
    const int oldSocket = server.socket.exchange(kNoSocket);
    TConnectTarget target{server.hostName, server.ipAddress, static_cast<uint16_t>(server.port)};
    auto thread = std::make_unique<TOpenConnectionThread>(server, closeOnly, generation, oldSocket,
                                                          std::move(target));
    try {
        thread->Start();
    } catch (const std::system_error&) {
        // No thread could be made: the object closes the old socket, and
        // the record shows why nothing happens.
        server.connecting = false;
        server.state = closeOnly ? static_cast<TSocketState>(ssClosed) : kCodeNoBuffers;
        control.changed.notify_all();
        return;
    }
    control.threads.push_back(std::move(thread));
}

}  // namespace

TServerDM::TServerDM() = default;

TServerDM::~TServerDM() {
    {
        std::lock_guard lock(control.mutex);
        ReapLocked(control);
    }
    const int fd = socket.exchange(kNoSocket);
    if (fd != kNoSocket) ::close(fd);
}

void StartConnect(TServerDM& server) {
    // The new socket starts with no end-of-stream seen.
    server.peerClosed = false;
    Launch(server, false);
}

bool BeginClose(TServerDM& server) {
    const TSocketState state = server.state;
    if (state != ssConnecting && state != ssClosing && state != ssConnected) return false;
    server.state = ssClosing;
    Launch(server, true);
    return true;
}

void AwaitClosed(TServerDM& server, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(server.control.mutex);
    server.control.changed.wait_until(lock, deadline, [&] { return server.state == ssClosed; });
}

void CloseConnection(TServerDM& server) {
    if (BeginClose(server)) AwaitClosed(server, std::chrono::steady_clock::now() + kCloseWait);
}

void InterruptRequests(TServerDM& server) {
    std::lock_guard lock(server.control.mutex);
    server.closeRequested = true;
    // Wakes a receive or send under way; the socket itself is closed by the
    // request's successor, once the request has let go of the slot.
    const int fd = server.socket.load();
    if (fd != kNoSocket) ::shutdown(fd, SHUT_RDWR);
}

void AllowRequests(TServerDM& server) {
    server.closeRequested = false;
}

bool StopConnectionThreads(TServerDM& server, std::chrono::milliseconds limit) {
    TConnectionControl& control = server.control;
    std::unique_lock lock(control.mutex);
    ++control.generation;
    AbortAttemptLocked(server);
    control.changed.wait_for(lock, limit, [&] {
        return std::all_of(control.threads.begin(), control.threads.end(),
                           [](const auto& thread) { return thread->finished(); });
    });
    ReapLocked(control);
    return control.threads.empty();
}

void ReapConnectionThreads(TServerDM& server) {
    std::lock_guard lock(server.control.mutex);
    ReapLocked(server.control);
}

}  // namespace kivdll
