/*
 * Runs one background thread per listed server; the thread connects, drops whatever arrives and
 * connects again until it is told to stop. The public methods take mutex_, while the threads never
 * do: they share only the atomics up and stop with the callers. That is why stop_threads can join
 * them with mutex_ held.
 */
#include "tools/kiv-sdk-sim/server_connections.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "platform/file_descriptor.h"
#include "platform/socket_wait.h"

namespace kivsim {

namespace {

// Waits are cut into slices of this length so that a stop is seen quickly.
constexpr int slice_ms = 50;
constexpr int connect_timeout_ms = 1000;
constexpr int retry_pause_ms = 1000;

// Sleeps up to `ms`, returning early when `stop` is set.
void pause(const std::atomic<bool>& stop, int ms) {
    // Time is counted in slices, not measured: 1000 ms is 20 sleeps of 50 ms, and a stop is
    // noticed after about one slice.
    for (int waited = 0; waited < ms && !stop.load(); waited += slice_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slice_ms));
    }
}

}  // namespace

// Runs on the server's own thread and uses the Server by reference, so the object must stay alive
// until the join. The stop flag is not looked at inside connect_tcp, so a stop waits for that call
// to return.
void ServerConnections::keep_connected(Server& server) {
    while (!server.stop.load()) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(connect_timeout_ms);
        auto connected = platform::connect_tcp(server.host, server.port, deadline);
        // A stop may have arrived during the connect; the new connection is then dropped without
        // ever counting as up.
        if (connected && !server.stop.load()) {
            const platform::FileDescriptor socket = std::move(*connected);
            server.up.store(true);
            // Read and drop whatever the server sends, until it closes.
            char buffer[4096];
            while (!server.stop.load()) {
                const platform::WaitResult ready = platform::wait_for(
                    socket.get(), POLLIN,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(slice_ms));
                if (ready == platform::WaitResult::failed) {
                    break;
                }
                if (ready == platform::WaitResult::ready) {
                    const ssize_t got = recv(socket.get(), buffer, sizeof buffer, 0);
                    // Zero bytes means the peer closed. EAGAIN and EINTR leave the connection
                    // standing, any other error ends it.
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                        break;
                    }
                }
            }
            server.up.store(false);
        }
        // Reached after a lost connection as well as a failed one, so a server that accepts and
        // closes at once is not called in a tight loop.
        pause(server.stop, retry_pause_ms);
    }
}

int ServerConnections::add(std::string host, int port) {
    std::lock_guard lock(mutex_);
    auto server = std::make_unique<Server>();
    server->host = std::move(host);
    server->port = port;
    servers_.push_back(std::move(server));
    return static_cast<int>(servers_.size());
}

void ServerConnections::connect_all() {
    std::lock_guard lock(mutex_);
    for (auto& server : servers_) {
        // A thread that was joined is no longer joinable, so this also restarts servers after
        // disconnect_all and leaves running ones alone.
        if (!server->thread.joinable()) {
            server->stop.store(false);
            // The thread refers to the Server itself, which stays in place when servers_ grows and
            // moves its pointers.
            Server& target = *server;
            server->thread = std::thread([&target] { keep_connected(target); });
        }
    }
}

// All flags are set before the first join, so the threads wind down side by side and their waits
// do not add up.
void ServerConnections::stop_threads() {
    for (auto& server : servers_) {
        server->stop.store(true);
    }
    for (auto& server : servers_) {
        if (server->thread.joinable()) {
            server->thread.join();
        }
        server->up.store(false);
    }
}

void ServerConnections::disconnect_all() {
    std::lock_guard lock(mutex_);
    stop_threads();
}

void ServerConnections::delete_all() {
    std::lock_guard lock(mutex_);
    stop_threads();
    // Only after the joins: the threads use these objects, and destroying a joinable std::thread
    // ends the program. Numbering starts again at 1.
    servers_.clear();
}

int ServerConnections::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(servers_.size());
}

bool ServerConnections::is_up(int number, bool& up) const {
    std::lock_guard lock(mutex_);
    if (number < 1 || number > static_cast<int>(servers_.size())) {
        return false;
    }
    up = servers_[number - 1]->up.load();
    return true;
}

}  // namespace kivsim
