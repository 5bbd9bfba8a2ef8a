#include "gateway/link/zolt_link.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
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

constexpr int32_t queue_limit = 100;
constexpr int attempts_per_event = 2;

// Pauses between connection attempts made without an event: the first after
// one second, each further one twice as long, up to 30 seconds; after a
// refused login, five minutes (the operator's account may be locked after a
// few refusals). A connection that lasted kept_for_reset is tried again at
// once when it ends.
constexpr std::chrono::steady_clock::duration first_pause = 1s;
constexpr std::chrono::steady_clock::duration longest_pause = 30s;
constexpr std::chrono::steady_clock::duration pause_after_refusal = 5min;
constexpr std::chrono::steady_clock::duration kept_for_reset = 30s;
// How often a waiting link looks at its clock (see retry_tick).
constexpr std::chrono::milliseconds clock_look = 250ms;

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
    bool is_logged_in() const { return logged_in_.load() == 1; }
    void send_plate_event(std::string plate, std::string point_id, int32_t direction,
                          int32_t reserved, int camera);
    int backlog_depth() const { return pending_.load(); }
    void set_diagnostic_handler(DiagnosticHandler handler) {
        diagnostics_.set_handler(std::move(handler));
    }

  private:
    struct Params {
        std::string host;
        int32_t port = 0;
        std::string user_name;
        std::string user_pass;

        // Without a host or an operator name nothing is connected to.
        bool usable() const { return !host.empty() && !user_name.empty(); }
        bool operator==(const Params&) const = default;
    };
    // A job of the link thread: deliver one command line, or take new server
    // parameters. Both go through one queue, so an event is delivered with the
    // parameters in force when it was queued.
    struct Job {
        std::optional<Params> params;  // set for new parameters
        std::string line;
        int camera = 0;
        bool server_removed = false;  // no server any more since it was queued
    };
    struct LookupResult {
        error_code ec;
        Endpoints endpoints;
    };

    void hand_over(Job job);
    awaitable<void> next_job();
    awaitable<void> run_jobs();
    awaitable<void> stay_connected();
    void take_params(Params params);
    awaitable<void> deliver(std::string line, int camera, bool server_removed);
    void report(DeliveryOutcome::Kind kind, std::string line, int camera, int attempts = 0,
                std::string reason = {});
    awaitable<std::size_t> send_command(const std::string& line);
    awaitable<bool> connect_and_login();
    void schedule_retry(platform::Clock::Monotonic now,
                        std::chrono::steady_clock::duration at_least);
    bool look_at_idle_connection();
    void watch_idle_connection();
    void retry_tick();
    awaitable<error_code> log_in(const Params& server);
    awaitable<error_code> resolve(const std::string& name, int32_t service, Endpoints& endpoints);
    void lose_connection();
    void shut_connection();
    void close_socket();

    const LinkSeams seams_;
    const DeliveryObserver observer_;

    std::atomic<int32_t> logged_in_{0};
    std::atomic<int32_t> pending_{0};  // delivery jobs queued and not yet started
    std::atomic<bool> stopping_{false};
    Diagnostics diagnostics_;
    long long abandoned_ = 0;  // link thread while it runs, then the destructor

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    tcp::socket socket_{io_};
    SocketDeadline deadline_{socket_};
    LineChannel channel_{socket_, deadline_, *seams_.clock, stopping_, seams_.limits};
    // Lookup results come back through the gate; the signal timer, set to
    // expire never, is cancelled when the result is in or the link stops.
    std::shared_ptr<ResultGate> gate_ = std::make_shared<ResultGate>(io_.get_executor());
    asio::steady_timer lookup_signal_{io_};
    asio::steady_timer retry_timer_{io_};

    // Used on io_thread_ only.
    Params params_;  // in force for the job being run
    // Why the last connection or command failed.
    std::string failure_;
    uint64_t lookup_generation_ = 0;  // a result of an abandoned lookup is ignored
    std::optional<LookupResult> lookup_result_;
    std::deque<Job> jobs_;
    RunnerSlot runner_;
    // The background connection: when the next attempt is due, the pause
    // after the one that follows, when the present connection was made, and
    // whether a wait on its socket or on the clock is in progress.
    platform::Clock::Monotonic next_attempt_{};
    std::chrono::steady_clock::duration next_pause_ = first_pause;
    platform::Clock::Monotonic connected_at_{};
    bool watching_ = false;
    bool ticking_ = false;

    std::thread io_thread_;
};

ZoltLink::Impl::Impl(DeliveryObserver delivery_observer, LinkSeams link_seams)
    : seams_(std::move(link_seams)), observer_(std::move(delivery_observer)) {
    asio::co_spawn(io_, run_jobs(), asio::detached);
    io_thread_ = std::thread([this] {
        for (;;) {
            try {
                io_.run();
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
    stopping_.store(true);
    gate_->close();
    asio::post(io_, [this] { shut_connection(); });
    work_.reset();
    io_thread_.join();
    // Jobs handed over after the runner ended were never started.
    abandoned_ +=
        std::count_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return !job.params; });
    if (abandoned_ > 0 && observer_) {
        DeliveryOutcome outcome;
        outcome.kind = DeliveryOutcome::Kind::abandoned;
        outcome.count = abandoned_;
        outcome.reason = "the gateway stopped";
        observer_(outcome);
    }
}

void ZoltLink::Impl::report(DeliveryOutcome::Kind kind, std::string line, int camera, int attempts,
                            std::string reason) {
    if (!observer_) return;
    DeliveryOutcome outcome;
    outcome.kind = kind;
    outcome.line = std::move(line);
    outcome.camera = camera;
    outcome.attempts = attempts;
    outcome.reason = std::move(reason);
    observer_(outcome);
}

void ZoltLink::Impl::configure(std::string new_host, int32_t new_port, std::string new_user_name,
                               std::string new_user_pass) {
    Job job;
    // The parameters are kept as they go out: the operator name and password
    // in the process code page.
    job.params = Params{std::move(new_host), new_port, platform::utf8_to_narrow(new_user_name),
                        platform::utf8_to_narrow(new_user_pass)};
    asio::post(io_, [this, job = std::move(job)]() mutable { hand_over(std::move(job)); });
}

void ZoltLink::Impl::send_plate_event(std::string plate, std::string point_id, int32_t direction,
                                      int32_t reserved, int camera) {
    std::string line = lprevent_line(platform::utf8_to_narrow(plate),
                                     platform::utf8_to_narrow(point_id), direction, reserved);
    int32_t waiting = pending_.load();
    do {
        if (waiting >= queue_limit) {
            report(DeliveryOutcome::Kind::dropped, std::move(line), camera, 0, "backlog full");
            return;
        }
    } while (!pending_.compare_exchange_weak(waiting, waiting + 1));
    // Reported before the job is posted, so that "queued" always comes first.
    report(DeliveryOutcome::Kind::queued, line, camera);
    asio::post(io_, [this, line = std::move(line), camera]() mutable {
        hand_over(Job{std::nullopt, std::move(line), camera});
    });
}

// One runner takes the jobs one after the other in the order queued, although
// each consists of several asynchronous steps. Between jobs it keeps the
// connection (stay_connected). It ends once `stopping` is set and nothing is
// left.
void ZoltLink::Impl::hand_over(Job job) {
    if (job.params && !job.params->usable()) {
        // Without a server nothing waiting goes out, not even to the server
        // in force when it was queued.
        for (Job& waiting : jobs_) {
            if (!waiting.params) waiting.server_removed = true;
        }
    }
    jobs_.push_back(std::move(job));
    runner_.wake();
}

awaitable<void> ZoltLink::Impl::next_job() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) { runner_.park(std::move(handler)); }, asio::use_awaitable);
}

awaitable<void> ZoltLink::Impl::run_jobs() {
    for (;;) {
        while (jobs_.empty()) {
            if (stopping_.load()) {
                co_return;
            }
            try {
                co_await stay_connected();
            } catch (...) {
                // Only an allocation can fail here; the link waits for a job.
            }
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        if (job.params) {
            take_params(std::move(*job.params));
            continue;
        }
        try {
            co_await deliver(std::move(job.line), job.camera, job.server_removed);
        } catch (...) {
            // Only an allocation can fail here; the next job still runs.
        }
    }
}

// With nothing to deliver: connects and logs in when an attempt is due,
// otherwise waits for a job, for the connection to end or for the next
// attempt, whichever comes first.
awaitable<void> ZoltLink::Impl::stay_connected() {
    if (!params_.usable()) {
        co_await next_job();
        co_return;
    }
    if (logged_in_.load() == 1) {
        if (!look_at_idle_connection()) {
            co_return;
        }
        watch_idle_connection();
        co_await next_job();
        co_return;
    }
    if (seams_.clock->monotonic() >= next_attempt_) {
        co_await connect_and_login();
        co_return;
    }
    retry_tick();
    co_await next_job();
}

void ZoltLink::Impl::take_params(Params new_params) {
    if (new_params == params_) {
        return;  // the same server: the connection stays
    }
    params_ = std::move(new_params);
    logged_in_.exchange(0);  // before the close, which the server may see at once
    close_socket();
    diagnostics_.cause_ended();  // new parameters: a failure is news again
    next_attempt_ = seams_.clock->monotonic();
    next_pause_ = first_pause;
}

// Reads what the server sent unasked (a late reply) and looks for the end of
// the connection. Returns false when it ended.
bool ZoltLink::Impl::look_at_idle_connection() {
    std::array<char, 512> unasked{};
    for (;;) {
        error_code ec;
        const std::size_t received = socket_.receive(asio::buffer(unasked), 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            return true;
        }
        if (ec || received == 0) {
            lose_connection();
            return false;
        }
    }
}

// A close, a reset or the system's keepalive giving up makes the socket
// readable; the runner is woken to look.
void ZoltLink::Impl::watch_idle_connection() {
    if (watching_) {
        return;
    }
    watching_ = true;
    socket_.async_wait(tcp::socket::wait_read, [this](error_code) {
        watching_ = false;
        runner_.wake();
    });
}

// The waiting runner is woken every clock_look to compare the link's clock
// with the time of the next attempt, so that the clock alone decides when it
// is due.
void ZoltLink::Impl::retry_tick() {
    if (ticking_) {
        return;
    }
    ticking_ = true;
    retry_timer_.expires_after(clock_look);
    retry_timer_.async_wait([this](error_code) {
        ticking_ = false;
        runner_.wake();
    });
}

void ZoltLink::Impl::lose_connection() {
    close_socket();
    const platform::Clock::Monotonic now = seams_.clock->monotonic();
    if (now - connected_at_ >= kept_for_reset) {
        // A connection that served a while ends: try again at once.
        next_pause_ = first_pause;
        next_attempt_ = now;
    } else {
        schedule_retry(now, std::chrono::steady_clock::duration::zero());
    }
    logged_in_.exchange(0);
}

void ZoltLink::Impl::schedule_retry(platform::Clock::Monotonic now,
                                    std::chrono::steady_clock::duration at_least) {
    next_attempt_ = now + std::max(next_pause_, at_least);
    next_pause_ = std::min(next_pause_ * 2, longest_pause);
}

awaitable<void> ZoltLink::Impl::deliver(std::string line, int camera, bool server_removed) {
    pending_.fetch_sub(1);
    if (stopping_.load()) {
        ++abandoned_;
        co_return;
    }
    if (server_removed || !params_.usable()) {
        // Nothing to connect to: no attempt is made, and none is claimed.
        report(DeliveryOutcome::Kind::not_sent, std::move(line), camera, 0,
               "no access-control server");
        co_return;
    }
    bool sent = false;
    int attempts = 0;
    failure_.clear();
    while (!sent && attempts < attempts_per_event) {
        ++attempts;
        sent = co_await send_command(line) >= line.size();
        if (!sent && stopping_.load()) {
            ++abandoned_;  // cut short by the destruction of the link
            co_return;
        }
    }
    report(sent ? DeliveryOutcome::Kind::sent : DeliveryOutcome::Kind::not_sent, std::move(line),
           camera, attempts, sent ? std::string() : failure_);
}

awaitable<std::size_t> ZoltLink::Impl::send_command(const std::string& line) {
    if (!socket_.is_open()) {
        logged_in_.exchange(0);
    }
    if (logged_in_.load() == 0) {
        co_await connect_and_login();
    }
    if (logged_in_.load() != 1) {
        co_return 0;
    }
    error_code ec = co_await channel_.write_line(line);
    if (ec) {
        failure_ = "write failed: " + ec.message();
        lose_connection();
        co_return 0;
    }
    // The reply's content is not examined; without one the command still
    // counts as sent, and the next one logs in anew.
    ec = co_await channel_.read_reply();
    if (ec) {
        lose_connection();
        // A connection that ends before any byte of the reply was closed by
        // the server before the line arrived (it closes right after its last
        // reply, and the write only filled the local buffer): the line was
        // lost, and the next attempt sends it again.
        if (channel_.reply().empty() && connection_ended(ec)) {
            failure_ = "the server closed the connection";
            co_return 0;
        }
    }
    co_return line.size() + 2;
}

awaitable<bool> ZoltLink::Impl::connect_and_login() {
    const Params server = params_;
    if (!server.usable()) {
        failure_ = "no access-control server";
        co_return false;
    }
    const error_code ec = co_await log_in(server);
    if (!ec) {
        logged_in_.exchange(1);
        connected_at_ = seams_.clock->monotonic();
        diagnostics_.cause_ended();
        co_return true;
    }
    failure_ = ec == LinkErrc::login_refused ? std::string("login refused") : ec.message();
    // The delivery line says what the operator needs to know; the reason goes
    // only to whoever listens for diagnostics.
    if (!stopping_.load()) {
        diagnostics_.report(ec == LinkErrc::login_refused
                                ? refused_text(channel_.reply(), server.user_pass)
                                : unreachable_text(server.host, server.port, ec));
    }
    close_socket();
    logged_in_.exchange(0);
    schedule_retry(seams_.clock->monotonic(), ec == LinkErrc::login_refused
                                                  ? pause_after_refusal
                                                  : std::chrono::steady_clock::duration::zero());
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
    co_return co_await channel_.log_in(std::move(endpoints), server.user_name, server.user_pass,
                                       step);
}

// The lookup runs wherever the resolve step puts it; the link thread goes on
// serving its I/O context meanwhile and can stop waiting at any time.
awaitable<error_code> ZoltLink::Impl::resolve(const std::string& name, int32_t service,
                                              Endpoints& endpoints) {
    if (stopping_.load()) {
        co_return LinkErrc::stopping;
    }
    const uint64_t lookup = ++lookup_generation_;
    lookup_result_.reset();
    lookup_signal_.expires_at(asio::steady_timer::time_point::max());
    seams_.resolve(name, std::to_string(service),
                   [gate = gate_, this, lookup](error_code ec, Endpoints found) {
                       // `this` is used only on the link thread, while the gate
                       // is open, that is while the link exists.
                       gate->post([this, lookup, ec, found = std::move(found)]() mutable {
                           if (lookup == lookup_generation_ && !lookup_result_) {
                               lookup_result_ = LookupResult{ec, std::move(found)};
                               lookup_signal_.cancel();
                           }
                       });
                   });
    error_code ignored;
    co_await lookup_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    ++lookup_generation_;  // a result that comes after this is not wanted
    if (stopping_.load() || !lookup_result_) {
        co_return LinkErrc::stopping;
    }
    endpoints = std::move(lookup_result_->endpoints);
    co_return lookup_result_->ec;
}

void ZoltLink::Impl::shut_connection() {
    runner_.wake();  // a waiting runner sees `stopping` and ends
    deadline_.cancel();
    lookup_signal_.cancel();
    retry_timer_.cancel();
    if (socket_.is_open()) {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
    logged_in_.exchange(0);
}

void ZoltLink::Impl::close_socket() {
    error_code ignored;
    socket_.close(ignored);
}

ZoltLink::ZoltLink(DeliveryObserver observer) : ZoltLink(std::move(observer), LinkSeams{}) {}

ZoltLink::ZoltLink(DeliveryObserver observer, LinkSeams seams)
    : impl_(std::make_unique<Impl>(std::move(observer), std::move(seams))) {}

ZoltLink::~ZoltLink() = default;

void ZoltLink::configure(std::string host, int32_t port, std::string user_name,
                         std::string user_pass) {
    impl_->configure(std::move(host), port, std::move(user_name), std::move(user_pass));
}

void ZoltLink::clear() {
    impl_->configure({}, 0, {}, {});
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
