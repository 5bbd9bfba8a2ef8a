#include "gateway/link/zolt_link.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gateway/link/asio_coroutines.h"
#include "gateway/link/line_channel.h"
#include "gateway/link/link_diagnostics.h"
#include "gateway/link/link_error.h"
#include "gateway/link/link_seams.h"
#include "gateway/link/protocol.h"
#include "gateway/link/result_gate.h"
#include "gateway/link/runner_slot.h"
#include "gateway/link/socket_deadline.h"
#include "platform/codepage.h"

namespace kiv2zolt::link {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr int32_t default_port = 3312;
constexpr int32_t queue_limit = 100;
constexpr int attempts_per_event = 2;

// True for a receive error that ends the connection (the server's close or
// reset), as opposed to a reply that did not come or came malformed.
bool connection_ended(const error_code& ec) {
    return ec == LinkErrc::connection_closed || ec.category() == boost::system::system_category();
}

}  // namespace

class ZoltLink::Impl {
  public:
    Impl(DeliveryObserver delivery_observer, LinkSeams link_seams);
    ~Impl();

    void configure(std::string new_host, int32_t new_port, std::string new_user_name,
                   std::string new_user_pass);
    bool is_logged_in() const { return logged_in.load() == 1; }
    void send_plate_event(std::string plate, std::string point_id, int32_t direction,
                          int32_t reserved, int camera);
    int backlog_depth() const { return pending.load(); }
    void set_diagnostic_handler(DiagnosticHandler handler) {
        diagnostics.set_handler(std::move(handler));
    }

  private:
    // A job of the link thread: deliver one command line, or log out after new
    // parameters.
    struct Job {
        bool log_out = false;
        std::string line;
        int camera = 0;
    };
    struct Params {
        std::string host;
        int32_t port = 0;
        std::string user_name;
        std::string user_pass;
    };
    struct LookupResult {
        error_code ec;
        Endpoints endpoints;
    };

    void hand_over(Job job);
    awaitable<void> next_job();
    awaitable<void> run_jobs();
    awaitable<void> deliver(std::string line, int camera);
    void report(DeliveryOutcome::Kind kind, std::string line, int camera, int attempts = 0,
                std::string reason = {});
    awaitable<std::size_t> send_command(const std::string& line);
    awaitable<bool> connect_and_login();
    bool usable_params();
    awaitable<error_code> log_in(const Params& server);
    awaitable<error_code> resolve(const std::string& name, int32_t service, Endpoints& endpoints);
    void shut_connection();
    void close_socket();

    const LinkSeams seams;
    const DeliveryObserver observer;

    // Server parameters, copied in by configure and out by connect_and_login.
    std::mutex params_lock;
    std::string host;
    int32_t port = default_port;
    std::string user_name;
    std::string user_pass;

    std::atomic<int32_t> logged_in{0};
    std::atomic<int32_t> pending{0};  // delivery jobs queued and not yet started
    std::atomic<bool> stopping{false};
    Diagnostics diagnostics;
    // Why the last connection or command failed (link thread only).
    std::string failure;
    long long abandoned = 0;  // link thread while it runs, then the destructor

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    tcp::socket socket{io};
    SocketDeadline deadline{socket};
    LineChannel channel{socket, deadline, *seams.clock, stopping};
    // Lookup results come back through the gate; the signal timer, set to
    // expire never, is cancelled when the result is in or the link stops.
    std::shared_ptr<ResultGate> gate = std::make_shared<ResultGate>(io.get_executor());
    asio::steady_timer lookup_signal{io};

    // Used on io_thread only.
    uint64_t lookup_generation = 0;  // a result of an abandoned lookup is ignored
    std::optional<LookupResult> lookup_result;
    std::deque<Job> jobs;
    RunnerSlot runner;

    std::thread io_thread;
};

ZoltLink::Impl::Impl(DeliveryObserver delivery_observer, LinkSeams link_seams)
    : seams(std::move(link_seams)), observer(std::move(delivery_observer)) {
    asio::co_spawn(io, run_jobs(), asio::detached);
    io_thread = std::thread([this] {
        for (;;) {
            try {
                io.run();
                return;
            } catch (...) {
                // A job must not end the link thread; go on with the next one.
            }
        }
    });
}

ZoltLink::Impl::~Impl() {
    // Jobs still queued find `stopping` and end at once; the operation in
    // progress is cancelled by shut_connection, and a lookup under way is
    // abandoned. Once no operation is left the I/O context runs out of work and
    // the thread ends.
    stopping.store(true);
    gate->close();
    asio::post(io, [this] { shut_connection(); });
    work.reset();
    io_thread.join();
    // Jobs handed over after the runner ended were never started.
    abandoned +=
        std::count_if(jobs.begin(), jobs.end(), [](const Job& job) { return !job.log_out; });
    if (abandoned > 0 && observer) {
        DeliveryOutcome outcome;
        outcome.kind = DeliveryOutcome::Kind::abandoned;
        outcome.count = abandoned;
        outcome.reason = "the gateway stopped";
        observer(outcome);
    }
}

void ZoltLink::Impl::report(DeliveryOutcome::Kind kind, std::string line, int camera, int attempts,
                            std::string reason) {
    if (!observer) return;
    DeliveryOutcome outcome;
    outcome.kind = kind;
    outcome.line = std::move(line);
    outcome.camera = camera;
    outcome.attempts = attempts;
    outcome.reason = std::move(reason);
    observer(outcome);
}

void ZoltLink::Impl::configure(std::string new_host, int32_t new_port, std::string new_user_name,
                               std::string new_user_pass) {
    {
        std::lock_guard lock(params_lock);
        host = std::move(new_host);
        port = new_port;
        user_name = std::move(new_user_name);
        user_pass = std::move(new_user_pass);
    }
    asio::post(io, [this] { hand_over(Job{true, {}}); });
}

void ZoltLink::Impl::send_plate_event(std::string plate, std::string point_id, int32_t direction,
                                      int32_t reserved, int camera) {
    std::string line =
        lprevent_line(platform::utf8_to_narrow(plate), point_id, direction, reserved);
    int32_t waiting = pending.load();
    do {
        if (waiting >= queue_limit) {
            report(DeliveryOutcome::Kind::dropped, std::move(line), camera, 0, "backlog full");
            return;
        }
    } while (!pending.compare_exchange_weak(waiting, waiting + 1));
    // Reported before the job is posted, so that "queued" always comes first.
    report(DeliveryOutcome::Kind::queued, line, camera);
    asio::post(io, [this, line = std::move(line), camera]() mutable {
        hand_over(Job{false, std::move(line), camera});
    });
}

// One runner takes the jobs one after the other in the order queued, although
// each consists of several asynchronous steps. It ends once `stopping` is set
// and nothing is left.
void ZoltLink::Impl::hand_over(Job job) {
    jobs.push_back(std::move(job));
    runner.wake();
}

awaitable<void> ZoltLink::Impl::next_job() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) { runner.park(std::move(handler)); }, asio::use_awaitable);
}

awaitable<void> ZoltLink::Impl::run_jobs() {
    for (;;) {
        while (jobs.empty()) {
            if (stopping.load()) {
                co_return;
            }
            co_await next_job();
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        if (job.log_out) {
            logged_in.exchange(0);
            diagnostics.cause_ended();  // new parameters: a failure is news again
            continue;
        }
        try {
            co_await deliver(std::move(job.line), job.camera);
        } catch (...) {
            // Only an allocation can fail here; the next job still runs.
        }
    }
}

awaitable<void> ZoltLink::Impl::deliver(std::string line, int camera) {
    pending.fetch_sub(1);
    if (stopping.load()) {
        ++abandoned;
        co_return;
    }
    if (!usable_params()) {
        // Nothing to connect to: no attempt is made, and none is claimed.
        report(DeliveryOutcome::Kind::not_sent, std::move(line), camera, 0,
               "no access-control server");
        co_return;
    }
    bool sent = false;
    int attempts = 0;
    failure.clear();
    while (!sent && attempts < attempts_per_event) {
        ++attempts;
        sent = co_await send_command(line) >= line.size();
        if (!sent && stopping.load()) {
            ++abandoned;  // cut short by the destruction of the link
            co_return;
        }
    }
    report(sent ? DeliveryOutcome::Kind::sent : DeliveryOutcome::Kind::not_sent, std::move(line),
           camera, attempts, sent ? std::string() : failure);
}

bool ZoltLink::Impl::usable_params() {
    std::lock_guard lock(params_lock);
    return !host.empty() && !user_name.empty();
}

awaitable<std::size_t> ZoltLink::Impl::send_command(const std::string& line) {
    if (!socket.is_open()) {
        logged_in.exchange(0);
    }
    if (logged_in.load() == 0) {
        co_await connect_and_login();
    }
    if (logged_in.load() != 1) {
        co_return 0;
    }
    error_code ec = co_await channel.write_line(line);
    if (ec) {
        failure = "write failed: " + ec.message();
        logged_in.exchange(0);
        co_return 0;
    }
    // The reply's content is not examined; without one the command still
    // counts as sent, and the next one logs in anew.
    ec = co_await channel.read_reply();
    if (ec) {
        logged_in.exchange(0);
        // A connection that ends before any byte of the reply was closed by
        // the server before the line arrived (it closes right after its last
        // reply, and the write only filled the local buffer): the line was
        // lost, and the next attempt sends it again.
        if (channel.reply().empty() && connection_ended(ec)) {
            failure = "the server closed the connection";
            co_return 0;
        }
    }
    co_return line.size() + 2;
}

awaitable<bool> ZoltLink::Impl::connect_and_login() {
    Params server;
    {
        std::lock_guard lock(params_lock);
        server = Params{host, port, user_name, user_pass};
    }
    if (server.host.empty() || server.user_name.empty()) {
        failure = "no access-control server";
        co_return false;
    }
    const error_code ec = co_await log_in(server);
    if (!ec) {
        logged_in.exchange(1);
        diagnostics.cause_ended();
        co_return true;
    }
    failure = ec == LinkErrc::login_refused ? std::string("login refused") : ec.message();
    // The delivery line says what the operator needs to know; the reason goes
    // only to whoever listens for diagnostics.
    if (!stopping.load()) {
        diagnostics.report(ec == LinkErrc::login_refused
                               ? refused_text(channel.reply(), server.user_pass)
                               : unreachable_text(server.host, server.port, ec));
    }
    close_socket();
    logged_in.exchange(0);
    co_return false;
}

awaitable<error_code> ZoltLink::Impl::log_in(const Params& server) {
    if (const error_code fault =
            login_parameter_error(server.user_name, server.user_pass, server.port)) {
        co_return fault;
    }
    Endpoints endpoints;
    const error_code ec = co_await resolve(server.host, server.port, endpoints);
    if (ec) {
        co_return ec;
    }
    LoginStep step = LoginStep::checking;
    co_return co_await channel.log_in(std::move(endpoints), server.user_name, server.user_pass,
                                      step);
}

// The lookup runs wherever the resolve step puts it; the link thread goes on
// serving its I/O context meanwhile and can stop waiting at any time.
awaitable<error_code> ZoltLink::Impl::resolve(const std::string& name, int32_t service,
                                              Endpoints& endpoints) {
    if (stopping.load()) {
        co_return LinkErrc::stopping;
    }
    const uint64_t lookup = ++lookup_generation;
    lookup_result.reset();
    lookup_signal.expires_at(asio::steady_timer::time_point::max());
    seams.resolve(name, std::to_string(service),
                  [gate = gate, this, lookup](error_code ec, Endpoints found) {
                      // `this` is used only on the link thread, while the gate
                      // is open, that is while the link exists.
                      gate->post([this, lookup, ec, found = std::move(found)]() mutable {
                          if (lookup == lookup_generation && !lookup_result) {
                              lookup_result = LookupResult{ec, std::move(found)};
                              lookup_signal.cancel();
                          }
                      });
                  });
    error_code ignored;
    co_await lookup_signal.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    ++lookup_generation;  // a result that comes after this is not wanted
    if (stopping.load() || !lookup_result) {
        co_return LinkErrc::stopping;
    }
    endpoints = std::move(lookup_result->endpoints);
    co_return lookup_result->ec;
}

void ZoltLink::Impl::shut_connection() {
    runner.wake();  // a waiting runner sees `stopping` and ends
    deadline.cancel();
    lookup_signal.cancel();
    if (socket.is_open()) {
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
    logged_in.exchange(0);
}

void ZoltLink::Impl::close_socket() {
    error_code ignored;
    socket.close(ignored);
}

ZoltLink::ZoltLink(DeliveryObserver observer) : ZoltLink(std::move(observer), LinkSeams{}) {}

ZoltLink::ZoltLink(DeliveryObserver observer, LinkSeams seams)
    : impl_(std::make_unique<Impl>(std::move(observer), std::move(seams))) {}

ZoltLink::~ZoltLink() = default;

void ZoltLink::configure(std::string host, int32_t port, std::string user_name,
                         std::string user_pass) {
    impl_->configure(std::move(host), port, std::move(user_name), std::move(user_pass));
}

bool ZoltLink::is_logged_in() const {
    return impl_->is_logged_in();
}

void ZoltLink::send_plate_event(std::string plate, std::string point_id, int32_t direction,
                                int32_t reserved, int camera) {
    impl_->send_plate_event(std::move(plate), std::move(point_id), direction, reserved, camera);
}

int ZoltLink::backlog_depth() const {
    return impl_->backlog_depth();
}

void ZoltLink::set_diagnostic_handler(DiagnosticHandler handler) {
    impl_->set_diagnostic_handler(std::move(handler));
}

}  // namespace kiv2zolt::link
