#include "gateway/link/zolt_link.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/link/asio_coroutines.h"
#include "gateway/link/protocol.h"
#include "gateway/link/socket_deadline.h"
#include "gateway/records/log_entry.h"

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr int32_t default_port = 3312;
constexpr int32_t queue_limit = 100;
constexpr int attempts_per_event = 2;

// A black-holed server must not hold the link thread: every connect attempt
// and every write has its own limit.
constexpr auto connect_time_limit = 5000ms;
constexpr auto write_time_limit = 5000ms;

// Reading a reply polls: 16 empty receives in a row (15 pauses of 200 ms) mean
// a silent server; data that stops short of CR LF is polled every 20 ms.
constexpr int empty_receive_limit = 16;
constexpr auto empty_receive_pause = 200ms;
constexpr auto partial_reply_pause = 20ms;
constexpr std::size_t receive_size = 1600;
constexpr std::size_t reply_limit = 2048;

// Every failure inside the link; caught where a login or a command ends.
class LinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The place where the job runner waits for the next job: `park` keeps the
// runner's continuation, `wake` resumes it on the calling thread (io_thread),
// so that a new job starts without another trip through the I/O context.
class RunnerSlot {
  public:
    template <class Handler>
    void park(Handler handler) {
        parked_ = std::make_unique<Parked<Handler>>(std::move(handler));
    }
    void wake() {
        if (parked_) {
            std::unique_ptr<Resumable> parked = std::move(parked_);
            parked->resume();
        }
    }

  private:
    struct Resumable {
        virtual ~Resumable() = default;
        virtual void resume() = 0;
    };
    template <class Handler>
    struct Parked : Resumable {
        explicit Parked(Handler h) : handler(std::move(h)) {}
        void resume() override { std::move(handler)(); }
        Handler handler;
    };
    std::unique_ptr<Resumable> parked_;
};

}  // namespace

class ZoltLink::Impl {
  public:
    Impl();
    ~Impl();

    void configure(std::string new_host, int32_t new_port, std::string new_user_name,
                   std::string new_user_pass);
    bool is_logged_in() const { return logged_in.load() == 1; }
    void send_plate_event(std::string plate, std::string point_id, int32_t direction,
                          int32_t reserved);

  private:
    // A job of the link thread: deliver one command line, or log out after new
    // parameters.
    struct Job {
        bool log_out = false;
        std::string line;
    };

    void hand_over(Job job);
    awaitable<void> next_job();
    awaitable<void> run_jobs();
    awaitable<void> deliver(std::string line);
    awaitable<std::size_t> send_command(const std::string& line);
    awaitable<bool> connect_and_login();
    awaitable<std::string> read_reply();
    awaitable<std::size_t> write_line(const std::string& text);
    awaitable<void> pause(std::chrono::milliseconds length);
    void shut_connection();
    void close_socket();
    void throw_if_stopping() const;

    // Server parameters, copied in by configure and out by connect_and_login.
    std::mutex params_lock;
    std::string host;
    int32_t port = default_port;
    std::string user_name;
    std::string user_pass;

    std::atomic<int32_t> logged_in{0};
    std::atomic<int32_t> pending{0};  // delivery jobs queued and not yet started
    std::atomic<bool> stopping{false};

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    tcp::socket socket{io};
    tcp::resolver resolver{io};
    zolt::SocketDeadline deadline{socket};
    asio::steady_timer pause_timer{io};

    // Used on io_thread only.
    std::array<char, receive_size> receive_buffer{};
    std::string reply;
    std::deque<Job> jobs;
    RunnerSlot runner;

    std::thread io_thread;
};

ZoltLink::Impl::Impl() {
    reply.reserve(64);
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
    // progress is cancelled by shut_connection. Once no operation is left the
    // I/O context runs out of work and the thread ends.
    stopping.store(true);
    asio::post(io, [this] { shut_connection(); });
    work.reset();
    io_thread.join();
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
                                      int32_t reserved) {
    std::string line = zolt::lprevent_line(plate, point_id, direction, reserved);
    int32_t waiting = pending.load();
    do {
        if (waiting >= queue_limit) {
            return;
        }
    } while (!pending.compare_exchange_weak(waiting, waiting + 1));
    asio::post(io, [this, line = std::move(line)]() mutable {
        hand_over(Job{false, std::move(line)});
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
            continue;
        }
        try {
            co_await deliver(std::move(job.line));
        } catch (...) {
            // Only an allocation can fail here; the next job still runs.
        }
    }
}

awaitable<void> ZoltLink::Impl::deliver(std::string line) {
    pending.fetch_sub(1);
    if (stopping.load()) {
        co_return;
    }
    bool sent = false;
    int attempts = 0;
    while (!sent && attempts < attempts_per_event) {
        ++attempts;
        sent = co_await send_command(line) >= line.size();
        if (!sent && stopping.load()) {
            co_return;  // cut short by the destruction of the link
        }
    }
    log_to_main_window(zolt::delivery_text(sent, attempts, line));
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
    std::size_t written = 0;
    try {
        written = co_await write_line(line);
        co_await read_reply();  // the reply's content is not examined
    } catch (const std::exception&) {
        logged_in.exchange(0);
    }
    co_return written;
}

awaitable<bool> ZoltLink::Impl::connect_and_login() {
    std::string server_host;
    int32_t server_port = 0;
    std::string name;
    std::string password;
    {
        std::lock_guard lock(params_lock);
        server_host = host;
        server_port = port;
        name = user_name;
        password = user_pass;
    }
    if (server_host.empty() || name.empty()) {
        co_return false;
    }
    try {
        // A line break in the operator name or password would end the login
        // line early and send the rest as a command of its own.
        if (zolt::breaks_line(name) || zolt::breaks_line(password)) {
            throw LinkError("LE_LOGIN_NOT_SENDABLE");
        }
        // Outside this range the resolver would quietly take the number modulo
        // 65536 and connect somewhere else.
        if (server_port < 1 || server_port > 65535) {
            throw LinkError("LE_BAD_PORT");
        }
        throw_if_stopping();
        error_code ec;
        const auto results = resolver.resolve(server_host, std::to_string(server_port),
                                              tcp::resolver::address_configured, ec);
        if (ec) {
            throw LinkError(ec.message());
        }
        std::vector<tcp::endpoint> endpoints;
        for (const auto& entry : results) {
            endpoints.push_back(entry.endpoint());
        }
        ec = co_await zolt::connect_first(socket, deadline, std::move(endpoints),
                                          connect_time_limit, stopping);
        if (ec) {
            throw LinkError(ec.message());
        }
        error_code ignored;
        socket.set_option(asio::socket_base::keep_alive(true), ignored);
        socket.set_option(asio::socket_base::reuse_address(true), ignored);
        // Receives take what has arrived without waiting (see read_reply).
        socket.non_blocking(true, ec);
        if (ec) {
            throw LinkError(ec.message());
        }
        co_await write_line(zolt::login_line(name, password));
        const std::string answer = co_await read_reply();
        if (!zolt::login_accepted(answer)) {
            throw LinkError(answer);
        }
        logged_in.exchange(1);
        co_return true;
    } catch (const std::exception&) {
        // The reason is not reported: the delivery line says what the operator
        // needs to know.
    }
    close_socket();
    logged_in.exchange(0);
    co_return false;
}

awaitable<std::string> ZoltLink::Impl::read_reply() {
    reply.clear();
    int empty_receives = 0;
    for (;;) {
        throw_if_stopping();
        error_code ec;
        // Without waiting: nothing arrived yet, a closed connection and a failed
        // receive all count as an empty receive.
        std::size_t received = socket.receive(asio::buffer(receive_buffer), 0, ec);
        if (ec) {
            received = 0;
        }
        if (received == 0) {
            if (++empty_receives >= empty_receive_limit) {
                throw LinkError("LE_SERVER_IS_NOT_SENDING_ANYTHING");
            }
            co_await pause(empty_receive_pause);
            continue;
        }
        empty_receives = 0;
        reply.append(receive_buffer.data(), received);
        if (reply.ends_with("\r\n")) {
            co_return reply;
        }
        if (reply.size() > reply_limit) {
            throw LinkError("LE_SERVER_SENDING_SOMETHING_STRANGE");
        }
        co_await pause(partial_reply_pause);
    }
}

awaitable<std::size_t> ZoltLink::Impl::write_line(const std::string& text) {
    throw_if_stopping();
    // A connection that the server has closed still takes a write without an
    // error, and the line would be lost with the reset that follows: look for
    // the end of the connection first (unread bytes stay for the next reply).
    char probe = 0;
    error_code ec;
    socket.receive(asio::buffer(&probe, 1), asio::socket_base::message_peek, ec);
    if (ec && ec != asio::error::would_block) {
        throw LinkError(ec.message());
    }
    // The line and its CR LF go out in one write, so that the end of the line
    // is never held back by the stack waiting for an acknowledgement. A short
    // line normally fits the send buffer at once; only what does not is waited
    // for, within the time limit.
    static constexpr char line_end[] = {'\r', '\n'};
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(text), asio::buffer(line_end)};
    const std::size_t total = text.size() + sizeof line_end;
    std::size_t done = socket.send(buffers, 0, ec);
    if (ec == asio::error::would_block) {
        ec = {};
        done = 0;
    }
    if (!ec && done < total) {
        std::array<asio::const_buffer, 2> rest = buffers;
        for (auto& buffer : rest) {
            const std::size_t skip = std::min(done, buffer.size());
            buffer += skip;
            done -= skip;
        }
        deadline.arm(write_time_limit);
        co_await asio::async_write(socket, rest, asio::redirect_error(asio::use_awaitable, ec));
        ec = deadline.disarm(ec);
    }
    if (ec) {
        throw LinkError(ec.message());
    }
    co_return total;
}

awaitable<void> ZoltLink::Impl::pause(std::chrono::milliseconds length) {
    throw_if_stopping();
    pause_timer.expires_after(length);
    error_code ec;
    co_await pause_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    throw_if_stopping();
}

void ZoltLink::Impl::shut_connection() {
    runner.wake();  // a waiting runner sees `stopping` and ends
    deadline.cancel();
    pause_timer.cancel();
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

void ZoltLink::Impl::throw_if_stopping() const {
    if (stopping.load()) {
        throw LinkError("LE_LINK_STOPPING");
    }
}

ZoltLink::ZoltLink() : impl_(std::make_unique<Impl>()) {}

ZoltLink::~ZoltLink() = default;

void ZoltLink::configure(std::string host, int32_t port, std::string user_name,
                         std::string user_pass) {
    impl_->configure(std::move(host), port, std::move(user_name), std::move(user_pass));
}

bool ZoltLink::is_logged_in() const {
    return impl_->is_logged_in();
}

void ZoltLink::send_plate_event(std::string plate, std::string point_id, int32_t direction,
                                int32_t reserved) {
    impl_->send_plate_event(std::move(plate), std::move(point_id), direction, reserved);
}
