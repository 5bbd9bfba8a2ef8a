#include "tools/kiv-sdk-sim/server_connections.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kiv_sim {

namespace {

// Waits are cut into slices of this length so that a stop is seen quickly.
constexpr int slice_ms = 50;
constexpr int connect_timeout_ms = 1000;
constexpr int retry_pause_ms = 1000;

class Socket {
  public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// Sleeps up to `ms`, returning early when `stop` is set.
void pause(const std::atomic<bool>& stop, int ms) {
    for (int waited = 0; waited < ms && !stop.load(); waited += slice_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slice_ms));
    }
}

// Connects to host:port; the socket stays empty on failure or stop.
void connect_to(const std::string& host, int port, const std::atomic<bool>& stop, Socket& socket) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return;
    }
    for (addrinfo* address = found; address != nullptr && !stop.load();
         address = address->ai_next) {
        socket.reset(::socket(address->ai_family,
                              address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              address->ai_protocol));
        if (socket.get() < 0) {
            continue;
        }
        if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) == 0) {
            break;
        }
        bool connected = false;
        if (errno == EINPROGRESS) {
            for (int waited = 0; waited < connect_timeout_ms && !stop.load(); waited += slice_ms) {
                pollfd entry{socket.get(), POLLOUT, 0};
                if (poll(&entry, 1, slice_ms) > 0) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
                    connected = error == 0;
                    break;
                }
            }
        }
        if (connected) {
            break;
        }
        socket.reset();
    }
    freeaddrinfo(found);
    if (stop.load()) {
        socket.reset();
    }
}

}  // namespace

void ServerConnections::keep_connected(Server& server) {
    while (!server.stop.load()) {
        Socket socket;
        connect_to(server.host, server.port, server.stop, socket);
        if (socket.get() >= 0) {
            server.up.store(true);
            // Read and drop whatever the server sends, until it closes.
            char buffer[4096];
            while (!server.stop.load()) {
                pollfd entry{socket.get(), POLLIN, 0};
                const int ready = poll(&entry, 1, slice_ms);
                if (ready < 0 && errno != EINTR) {
                    break;
                }
                if (ready > 0) {
                    const ssize_t got = recv(socket.get(), buffer, sizeof buffer, 0);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                        break;
                    }
                }
            }
            server.up.store(false);
        }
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
        if (!server->thread.joinable()) {
            server->stop.store(false);
            Server& target = *server;
            server->thread = std::thread([&target] { keep_connected(target); });
        }
    }
}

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

}  // namespace kiv_sim
