// Time from handing an event to the link until its complete "LPREVENT" line has
// arrived at a loopback server, on an established login, beside a minimal
// blocking-socket client that writes the same line on a socket with the same
// options and reads the same reply.
//
// Both go at the same pace: every measured event, of either side, starts after
// the same idle pause, since how long the threads have slept changes how fast
// they wake (plates come seconds apart in use). The link reads each reply
// before it takes the next event, so a round also waits (unmeasured) for the
// link's delivery line in the event log.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/support/affinity.h"
#include "bench/support/side_by_side.h"
#include "gateway/link/zolt_link.h"
#include "tests/support/loopback_listener.h"

using namespace kiv2zolt;

namespace {

using Clock = std::chrono::steady_clock;
using bench_support::kClientCpu;
using bench_support::kServerCpu;

constexpr auto idle_pause = std::chrono::milliseconds(50);

// Accepts one connection, answers every line with "OK" and notes when each
// complete line arrived.
class LoopbackServer {
  public:
    LoopbackServer() {
        listener_ = test_support::listen_on_loopback(1, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        shutdown(listener_, SHUT_RDWR);
        if (const int fd = connection_.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    uint16_t port() const { return static_cast<uint16_t>(port_); }
    int64_t lines() const { return lines_.load(std::memory_order_acquire); }
    // Blocks until more than `count` lines have arrived (the waiter's own wake-up
    // is not measured); returns the arrival time of the last one.
    Clock::time_point wait_past(int64_t count) const {
        for (int64_t seen = lines(); seen <= count; seen = lines()) {
            lines_.wait(seen, std::memory_order_acquire);
        }
        return Clock::time_point(Clock::duration(arrival_.load(std::memory_order_acquire)));
    }

  private:
    void serve() {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        connection_ = fd;
        std::string pending;
        char buffer[2048];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                arrival_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                lines_.fetch_add(1, std::memory_order_release);
                lines_.notify_all();
                pending.erase(0, end + 2);
                send(fd, "OK\r\n", 4, MSG_NOSIGNAL);
            }
        }
        close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connection_{-1};
    std::atomic<int64_t> lines_{0};
    std::atomic<Clock::rep> arrival_{0};
    std::thread thread_;
};

// The event log's sink, reduced to a count.
class CountingSink {
  public:
    // Counts each event's final outcome as its line would be counted.
    link::DeliveryObserver observer() {
        return [this](const link::DeliveryOutcome& outcome) {
            using Kind = link::DeliveryOutcome::Kind;
            if (outcome.kind == Kind::sent || outcome.kind == Kind::not_sent) log_line({});
        };
    }
    void log_line(const std::string&) {
        count_.fetch_add(1, std::memory_order_release);
        count_.notify_all();
    }
    void wait_past(int64_t count) const {
        for (int64_t seen = count_.load(); seen <= count; seen = count_.load()) {
            count_.wait(seen);
        }
    }
    int64_t count() const { return count_.load(std::memory_order_acquire); }

  private:
    std::atomic<int64_t> count_{0};
};

// The minimal client: a blocking socket with the link's options (keep-alive,
// address reuse, Nagle's algorithm left on), plain send and recv.
class BlockingClient {
  public:
    explicit BlockingClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            throw std::runtime_error("cannot connect");
        }
    }
    ~BlockingClient() { close(fd_); }
    BlockingClient(const BlockingClient&) = delete;
    BlockingClient& operator=(const BlockingClient&) = delete;

    bool send_line(const std::string& text) {
        return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // Reads up to the end of one "OK" reply.
    bool read_reply() {
        std::string reply;
        char buffer[64];
        while (reply.find("\r\n") == std::string::npos) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int fd_;
};

const std::string plate = "A123BC77";
const std::string command_line = "LPREVENT 12 2 0 " + plate + "\r\n";

void BM_LinkDelivery(benchmark::State& state) {
    bench_support::pin_current_thread(kClientCpu);
    auto servers = bench_support::started_on(kServerCpu, [] {
        return std::make_pair(std::make_unique<LoopbackServer>(),
                              std::make_unique<LoopbackServer>());
    });
    LoopbackServer& link_server = *servers.first;
    LoopbackServer& raw_server = *servers.second;
    CountingSink sink;
    link::ZoltLink link(sink.observer());  // its thread starts here, on the client CPU
    link.configure("127.0.0.1", link_server.port(), "op", "pw");
    BlockingClient client(raw_server.port());
    if (!client.send_line("LOGIN 1.8 op pw\r\n") || !client.read_reply()) {
        state.SkipWithError("blocking client cannot log in");
        return;
    }
    // The first event logs the link in; the measured ones use that login.
    link.send_plate_event(plate, "12", 2, 0);
    sink.wait_past(0);

    bench_support::SideBySide measure(bench_support::Figure::kMicrosecondsPerItem, 1, "us",
                                      {40, 200, 45.0, 0.03});
    measure.run(
        state,
        [&] {
            std::this_thread::sleep_for(idle_pause);
            const int64_t lines = link_server.lines();
            const int64_t logged = sink.count();
            const auto start = Clock::now();
            link.send_plate_event(plate, "12", 2, 0);
            const auto arrived = link_server.wait_past(lines);
            sink.wait_past(logged);
            return std::chrono::duration<double>(arrived - start).count();
        },
        [&] {
            std::this_thread::sleep_for(idle_pause);
            const int64_t lines = raw_server.lines();
            const auto start = Clock::now();
            if (!client.send_line(command_line)) throw std::runtime_error("send failed");
            const auto arrived = raw_server.wait_past(lines);
            if (!client.read_reply()) throw std::runtime_error("no reply");
            return std::chrono::duration<double>(arrived - start).count();
        });
}
// Slow rounds: the link reads each reply before the next event, which sets the pace.
BENCHMARK(BM_LinkDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
