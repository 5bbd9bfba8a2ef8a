// A burst of 100 events handed to the link at once, against a loopback server
// that answers every line at once, on an established login. Reported: events
// per second until the last delivery was logged (`events_per_s`) and the time
// from the first event until the server answered the last line
// (`last_reply_ms`). Beside it, how long the destruction of the link takes
// while a name lookup that never answers is under way.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/link/link_seams.h"
#include "gateway/link/zolt_link.h"
#include "tests/support/loopback_listener.h"

using namespace kiv2zolt;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int burst = 100;
// Far beyond any burst (today's link takes about 20 s); a burst that is not done
// by then is reported as an error.
constexpr auto burst_limit = 120s;

// Accepts connections one after the other and answers each line with "OK";
// notes when it answered the last line so far.
class AnsweringServer {
  public:
    AnsweringServer() {
        listener_ = test_support::listen_on_loopback(4, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~AnsweringServer() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        if (const int fd = connection_.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    uint16_t port() const { return static_cast<uint16_t>(port_); }
    Clock::time_point last_answer() const {
        return Clock::time_point(Clock::duration(answered_at_.load(std::memory_order_acquire)));
    }

  private:
    void serve() {
        while (!stopping_) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            connection_ = fd;
            std::string pending;
            char buffer[4096];
            for (;;) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                    pending.erase(0, end + 2);
                    send(fd, "OK\r\n", 4, MSG_NOSIGNAL);
                    answered_at_.store(Clock::now().time_since_epoch().count(),
                                       std::memory_order_release);
                }
            }
            connection_ = -1;
            close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connection_{-1};
    std::atomic<Clock::rep> answered_at_{0};
    std::thread thread_;
};

// The event log's sink: counts the delivery lines and notes the last one's time.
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
        {
            std::lock_guard lock(lock_);
            ++count_;
            last_ = Clock::now();
        }
        changed_.notify_all();
    }
    int64_t count() const {
        std::lock_guard lock(lock_);
        return count_;
    }
    // Waits (bounded) until `count` lines were logged; returns the time of the
    // last one, or nullopt when they did not come in time.
    std::optional<Clock::time_point> wait_for(int64_t count) const {
        std::unique_lock lock(lock_);
        if (!changed_.wait_for(lock, burst_limit, [&] { return count_ >= count; })) {
            return std::nullopt;
        }
        return last_;
    }

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    int64_t count_ = 0;
    Clock::time_point last_{};
};

void BM_LinkBurstOfHundred(benchmark::State& state) {
    AnsweringServer server;
    CountingSink sink;
    link::ZoltLink link(sink.observer());
    link.configure("127.0.0.1", server.port(), "op", "pw");
    // The first event logs in; the bursts go over the established login.
    link.send_plate_event("A000AA00", "12", 2, 0);
    if (!sink.wait_for(1)) {
        state.SkipWithError("the first event was not delivered");
        return;
    }
    double total_seconds = 0;
    double total_reply_ms = 0;
    int64_t events = 0;
    for (auto _ : state) {
        const int64_t before = sink.count();
        const auto start = Clock::now();
        for (int i = 0; i < burst; ++i) {
            char plate[16];
            std::snprintf(plate, sizeof plate, "A%03dBC77", i);
            link.send_plate_event(plate, "12", 2, 0);
        }
        const auto done = sink.wait_for(before + burst);
        if (!done) {
            state.SkipWithError("the burst was not delivered in time");
            return;
        }
        const double seconds = std::chrono::duration<double>(*done - start).count();
        state.SetIterationTime(seconds);
        total_seconds += seconds;
        total_reply_ms +=
            std::chrono::duration<double, std::milli>(server.last_answer() - start).count();
        events += burst;
    }
    state.counters["events_per_s"] = static_cast<double>(events) / total_seconds;
    state.counters["last_reply_ms"] = total_reply_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LinkBurstOfHundred)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LinkDestructionDuringStuckLookup(benchmark::State& state) {
    CountingSink sink;
    std::mutex lock;
    std::condition_variable asked;
    std::vector<link::ResolveDone> unanswered;  // kept, never called
    link::LinkSeams seams;
    seams.resolve = [&](const std::string&, const std::string&, link::ResolveDone done) {
        {
            std::lock_guard hold(lock);
            unanswered.push_back(std::move(done));
        }
        asked.notify_all();
    };
    for (auto _ : state) {
        const std::size_t before = [&] {
            std::lock_guard hold(lock);
            return unanswered.size();
        }();
        std::optional<link::ZoltLink> link(std::in_place, link::DeliveryObserver{}, seams);
        link->configure("zolt.test", 3312, "op", "pw");
        link->send_plate_event("A000AA00", "12", 2, 0);
        {
            std::unique_lock hold(lock);
            if (!asked.wait_for(hold, burst_limit, [&] { return unanswered.size() > before; })) {
                state.SkipWithError("the lookup was never started");
                return;
            }
        }
        const auto start = Clock::now();
        link.reset();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_LinkDestructionDuringStuckLookup)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
