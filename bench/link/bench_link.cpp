// Time from handing an event to the link until its complete "LPREVENT" line has
// arrived at a loopback server, on an established login; beside it a minimal
// blocking-socket client that writes the same line and reads the same reply.
//
// The link takes about 200 ms per event (it polls for the reply), so its events
// are that far apart; the client is measured at the same rhythm, since how long
// the threads have slept changes how fast they wake (plates come seconds apart
// in use), and back to back for reference.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "gateway/link/zolt_link.h"
#include "gateway/records/log_entry.h"
#include "tests/support/loopback_listener.h"

namespace {

using Clock = std::chrono::steady_clock;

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
    Clock::time_point last_arrival() const {
        return Clock::time_point(Clock::duration(arrival_.load(std::memory_order_acquire)));
    }
    // Blocks until more than `count` lines have arrived (the waiter's own wake-up
    // is not measured); returns the arrival time.
    Clock::time_point wait_past(int64_t count) const {
        for (int64_t seen = lines(); seen <= count; seen = lines()) {
            lines_.wait(seen, std::memory_order_acquire);
        }
        return last_arrival();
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
class CountingSink : public EventLogSink {
  public:
    CountingSink() { set_main_window(this); }
    ~CountingSink() override { set_main_window(nullptr); }
    void log_line(const std::string&) override {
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

const std::string plate = "A123BC77";
const std::string line = "LPREVENT 12 2 0 " + plate;

void BM_LinkEventToServer(benchmark::State& state) {
    LoopbackServer server;
    CountingSink sink;
    ZoltLink link;
    link.configure("127.0.0.1", server.port(), "op", "pw");
    // The first event logs in; the measured ones go over the established login.
    link.send_plate_event(plate, "12", 2, 0);
    sink.wait_past(0);
    for (auto _ : state) {
        const int64_t lines = server.lines();
        const int64_t logged = sink.count();
        const auto start = Clock::now();
        link.send_plate_event(plate, "12", 2, 0);
        const auto arrived = server.wait_past(lines);
        state.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
        sink.wait_past(logged);  // the link reads the reply before the next event
    }
}
// Each event also waits for its reply, which the link polls for every 200 ms:
// few iterations, in repetitions whose median is the figure to read.
BENCHMARK(BM_LinkEventToServer)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_BlockingClientLineToServer(benchmark::State& state) {
    LoopbackServer server;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect");
        close(fd);
        return;
    }
    const std::string login = "LOGIN 1.8 op pw\r\n";
    const std::string command = line + "\r\n";
    char reply[64];
    send(fd, login.data(), login.size(), MSG_NOSIGNAL);
    recv(fd, reply, sizeof reply, 0);
    const std::chrono::milliseconds gap(state.range(0));
    std::this_thread::sleep_for(gap);
    for (auto _ : state) {
        const int64_t lines = server.lines();
        const auto start = Clock::now();
        send(fd, command.data(), command.size(), MSG_NOSIGNAL);
        const auto arrived = server.wait_past(lines);
        state.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
        recv(fd, reply, sizeof reply, 0);
        std::this_thread::sleep_for(gap);
    }
    close(fd);
}
// Argument: milliseconds between events; 200 matches the link, 0 shows the
// client with its threads awake.
BENCHMARK(BM_BlockingClientLineToServer)
    ->Arg(200)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
