// A minimal access-control server on 127.0.0.1 for the tests: accepts any
// number of connections one after the other, answers "OK" CR LF to every
// line it receives (the login included) and records the lines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace core_test {

class LoopbackZoltServer {
  public:
    LoopbackZoltServer();
    ~LoopbackZoltServer();
    LoopbackZoltServer(const LoopbackZoltServer&) = delete;
    LoopbackZoltServer& operator=(const LoopbackZoltServer&) = delete;

    int port() const { return port_; }
    // Every line received so far, without CR LF.
    std::vector<std::string> lines() const;
    // Waits until at least `count` lines that start with `prefix` arrived;
    // returns them (fewer on time-out).
    std::vector<std::string> wait_for_lines(
        const std::string& prefix, std::size_t count,
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // When the `count`-th line starting with `prefix` arrived (taken as soon as
    // its CR LF was read); nothing on time-out.
    std::optional<std::chrono::steady_clock::time_point> wait_for_arrival(
        const std::string& prefix, std::size_t count,
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    void serve();
    std::vector<std::string> matching(const std::string& prefix) const;

    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

}  // namespace core_test
