// The video servers of the simulated SDK: a list of host and port pairs, each
// with a background thread that keeps a TCP connection open while connected.
// A server counts as up while its connection is established; a lost or failed
// connection is tried again about every second. All operations are safe to
// call from several threads; threads are joined by disconnect_all, delete_all
// and the destructor.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivsim {

class ServerConnections {
  public:
    ServerConnections() = default;
    ~ServerConnections() { delete_all(); }
    ServerConnections(const ServerConnections&) = delete;
    ServerConnections& operator=(const ServerConnections&) = delete;

    // Returns the new server's number (1-based).
    int add(std::string host, int port);
    // Starts a connection thread for every server that has none.
    void connect_all();
    void disconnect_all();
    void delete_all();
    int count() const;
    // False for a number outside 1..count().
    bool is_up(int number, bool& up) const;

  private:
    struct Server {
        std::string host;
        int port = 0;
        std::atomic<bool> up{false};
        std::atomic<bool> stop{false};
        std::thread thread;
    };
    static void keep_connected(Server& server);
    void stop_threads();  // with mutex_ held

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Server>> servers_;
};

}  // namespace kivsim
