/*
 * Retires a record's old socket in the background, then either marks the record closed or connects
 * a new socket and publishes the outcome. Execute runs the whole sequence and hands the connecting
 * part to Connect. The threads of one record share its TServerDM: they change it under
 * control.mutex, and a thread that has been superseded leaves the state alone. The slow steps (the
 * pause, the name lookup, the wait for the connect) run without the mutex, so another thread can
 * take over meanwhile.
 */
#include "client_library/connections/open_connection_thread.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "client_library/connections/socket_setup.h"
#include "client_library/transport/socket_codes.h"
#include "client_library/transport/socket_io.h"

namespace kivdll {
namespace {

// Pause before an old socket is closed.
constexpr std::chrono::milliseconds kCloseDelay{200};

void CloseSocket(int& fd) {
    if (fd != kNoSocket) ::close(fd);
    // Resetting the number makes a second call harmless; the destructor relies on this after
    // Execute has closed the old socket.
    fd = kNoSocket;
}

}  // namespace

TOpenConnectionThread::TOpenConnectionThread(TServerDM& server, bool closeOnly, uint64_t generation,
                                             int oldSocket, TConnectTarget target)
    : server(&server),
      closeOnly(closeOnly),
      generation_(generation),
      oldSocket_(oldSocket),
      target_(std::move(target)) {}

TOpenConnectionThread::~TOpenConnectionThread() {
    // Must come first, because a running Execute still uses oldSocket_ and the other members.
    Join();
    CloseSocket(oldSocket_);  // never started: the old socket is still ours
}

void TOpenConnectionThread::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void TOpenConnectionThread::Join() {
    // A caller holding control.mutex may join only a finished thread, since Execute needs that
    // mutex to end.
    if (thread_.joinable()) thread_.join();
}

void TOpenConnectionThread::Detach() {
    if (thread_.joinable()) thread_.detach();
}

bool TOpenConnectionThread::IsCurrent() const {
    // Launch and StopConnectionThreads raise the counter, so a thread holding 4 is outdated once
    // it reads 5.
    return server->control.generation == generation_;
}

void TOpenConnectionThread::Execute() {
    pthread_setname_np(pthread_self(), "KivDllThread");
    if (oldSocket_ != kNoSocket) {
        std::this_thread::sleep_for(kCloseDelay);
        CloseSocket(oldSocket_);
    }
    try {
        if (closeOnly) {
            std::lock_guard lock(server->control.mutex);
            // A connect launched during the pause owns the state by now, and ssClosed must not
            // overwrite it.
            if (IsCurrent()) {
                server->state = ssClosed;
                server->connecting = false;
            }
        } else {
            Connect();
        }
    } catch (...) {
        // Out of memory while connecting: the connect counts as failed.
        std::lock_guard lock(server->control.mutex);
        if (IsCurrent() && !server->control.attempt) {
            SetSocketState(*server, kCodeNoBuffers);
            server->connecting = false;
        }
    }
    std::lock_guard lock(server->control.mutex);
    finished_ = true;
    server->control.changed.notify_all();
}

void TOpenConnectionThread::Connect() {
    TConnectionControl& control = server->control;
    // Shared with the record, because an abort drops the record's pointer while this thread must
    // still be able to read the aborted flag.
    auto attempt = std::make_shared<TConnectAttempt>();
    int32_t code = 0;
    int fd = CreateServerSocket(&code);
    {
        std::lock_guard lock(control.mutex);
        if (!IsCurrent()) {
            CloseSocket(fd);
            return;
        }
        if (fd == kNoSocket) {
            SetSocketState(*server, code);
            server->connecting = false;
            control.changed.notify_all();
            return;
        }
        attempt->fd = fd;
        control.attempt = attempt;
        server->connecting = true;
        server->state = ssConnecting;
        server->peerAddress = sockaddr_in{};
    }

    sockaddr_in peer{};
    if (!target_.hostName.empty()) {
        code = ResolveHost(target_.hostName.c_str(), &peer.sin_addr);
    } else {
        peer.sin_addr.s_addr = ::inet_addr(target_.ipAddress.c_str());
    }
    peer.sin_family = AF_INET;
    peer.sin_port = htons(target_.port);

    if (code == 0) {
        // Started under the mutex, so that an abort (a shutdown under the
        // same mutex) either comes first and is seen here, or wakes the wait.
        std::lock_guard lock(control.mutex);
        if (attempt->aborted) {
            code = kCodeConnectionAborted;
        } else {
            server->peerAddress = peer;
            code = BeginConnect(fd, peer);
        }
    }
    // Waits without the mutex, so that an abort can take it and shut the socket down.
    if (code == kCodeInProgress) code = FinishConnect(fd, ConnectTimeoutMs(server->timeouts));

    std::lock_guard lock(control.mutex);
    if (attempt->aborted || !IsCurrent()) {
        // A later thread took over the record; the result goes nowhere.
        attempt->fd = kNoSocket;
        CloseSocket(fd);
        return;
    }
    // From here on the socket is reached through server->socket alone, so a later Launch finds it
    // in one place.
    control.attempt.reset();
    if (code == 0) {
        // Written before the socket, so a thread that loads the new descriptor also sees the
        // receive mode belonging to it.
        server->blockingReceive = UseBlockingReceives(fd);
        server->socket = fd;
    } else {
        CloseSocket(fd);
    }
    SetSocketState(*server, code);
    server->connecting = false;
    control.changed.notify_all();
}

}  // namespace kivdll
