/*
 * Speaks a line-based login protocol over TCP, with Boost.Asio coroutines driven by the one thread
 * that calls run(). Listening begins in the constructor; run() then starts an accept loop, which
 * starts a reading coroutine for each connection. That coroutine logs a line, decides on the reply
 * and hands it to a writing step shaped by the mode. Connection state belongs to the io thread, so
 * stop() posts its work there instead of touching it. What was seen goes into a record behind a
 * mutex, which other threads can copy or wait on.
 */
#include "tools/zolt-server-sim/zolt_sim.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <ostream>
#include <set>
#include <system_error>

#include "gateway/link/asio_coroutines.h"
#include "platform/codepage.h"

namespace kivsim {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A line longer than this is no protocol line; the connection is dropped.
constexpr std::size_t line_limit = 64 * 1024;

// Seconds and milliseconds come from the same clock reading, so they cannot disagree:
// 1700000000123 ms since the epoch gives ".123". The strftime length bounds the %.*s, so a result
// of 0 prints no date instead of undefined bytes.
std::string time_stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char result[64];
    std::snprintf(result, sizeof result, "[%.*s.%03d]", static_cast<int>(length), text,
                  static_cast<int>(millis));
    return result;
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    const std::string port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

}  // namespace

std::optional<Mode> parse_mode(std::string_view name) {
    if (name == "normal") return Mode::normal;
    if (name == "silent") return Mode::silent;
    if (name == "mute") return Mode::mute;
    if (name == "close-after") return Mode::close_after;
    if (name == "pieces") return Mode::pieces;
    if (name == "oversized") return Mode::oversized;
    return std::nullopt;
}

// Works from the left and keeps just what is known not to be the password. With the user "Ann
// Lee", "LOGIN 1.8 Ann Lee pw" becomes "LOGIN 1.8 Ann Lee ****"; with another user it becomes
// "LOGIN 1.8 Ann ****".
std::string mask_password(std::string_view line, std::string_view user) {
    constexpr std::string_view keyword = "LOGIN ";
    if (!line.starts_with(keyword)) {
        return std::string(line);
    }
    std::string_view rest = line.substr(keyword.size());
    const std::size_t version_end = rest.find(' ');
    // With a single word after the keyword there is no telling whether it is the password, so it
    // is hidden as well.
    if (version_end == rest.npos) {
        return std::string(keyword) + "****";
    }
    const std::string_view version = rest.substr(0, version_end);
    rest.remove_prefix(version_end + 1);
    std::string_view name;
    // The size test comes first so that the index below stays in range. The space after the name
    // keeps "Ann" from matching the start of "Anna".
    if (!user.empty() && rest.size() > user.size() && rest.starts_with(user) &&
        rest[user.size()] == ' ') {
        name = user;
    } else {
        const std::size_t name_end = rest.find(' ');
        // Without a second space the word could be the password, so the name stays empty: "LOGIN
        // 1.8 pw" gives "LOGIN 1.8", two spaces and "****".
        name = name_end == rest.npos ? std::string_view() : rest.substr(0, name_end);
    }
    std::string masked(keyword);
    masked.append(version).append(" ").append(name).append(" ****");
    return masked;
}

class Server::Impl {
  public:
    Impl(Options options, std::ostream* out);

    std::string address() const { return listen_endpoint_.address().to_string(); }
    uint16_t port() const { return listen_endpoint_.port(); }
    void stop_on_signals();
    void run();
    void stop();
    Record record() const;
    bool wait_for(const std::function<bool(const Record&)>& done,
                  std::chrono::milliseconds limit) const;

  private:
    // Shared by the session set and the coroutine that serves it, so stop() can close a session
    // while its coroutine is suspended. The timer runs on the socket's executor.
    struct Session {
        explicit Session(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
        tcp::socket socket;
        asio::steady_timer timer;
        int id = 0;
        // Set once this side has closed the socket. Operations that then end with an error can
        // tell this from a client that went away.
        bool closed_here = false;
    };

    awaitable<void> accept_loop();
    awaitable<void> serve(std::shared_ptr<Session> session);
    awaitable<bool> answer(Session& session, const std::string& text);
    void close_session(Session& session, std::string_view why);
    void print(std::string_view text);
    template <class Change>
    void update(Change change);

    const Options options_;
    std::ostream* const out_;
    // Built from options_, which has to stay declared above it because members are initialised in
    // order of declaration.
    const std::string expected_login_;
    // Declared before the acceptor and the signal set, which are built on it and have to be
    // destroyed first.
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    // Filled in the constructor and not changed later, so address() and port() still answer after
    // the acceptor is closed.
    tcp::endpoint listen_endpoint_;
    asio::signal_set signals_{io_};
    bool signals_wanted_ = false;
    std::set<std::shared_ptr<Session>> sessions_;  // io thread only
    int next_id_ = 1;
    bool stopped_ = false;  // io thread only

    mutable std::mutex record_lock_;
    mutable std::condition_variable record_changed_;
    Record seen_;
};

Server::Impl::Impl(Options opts, std::ostream* output)
    : options_(std::move(opts)),
      out_(output),
      expected_login_("LOGIN 1.8 " + options_.user + " " + options_.pass) {
    // Asio reports with its own exception type; callers get the standard one
    // with the system's reason.
    error_code ec;
    // Takes numeric addresses only and looks up no host names, so "localhost" ends in the
    // exception below.
    const asio::ip::address address = asio::ip::make_address(options_.listen, ec);
    if (ec) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "\"" + options_.listen + "\" is not a numeric address");
    }
    const tcp::endpoint wanted(address, options_.port);
    try {
        acceptor_.open(wanted.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        if (wanted.address().is_v6()) {
            // Has to be set between open and bind. It keeps a listener on "::" from taking IPv4
            // connections too, whatever the system default is.
            acceptor_.set_option(asio::ip::v6_only(true));
        }
        acceptor_.bind(wanted);
        acceptor_.listen();
        listen_endpoint_ = acceptor_.local_endpoint();
    } catch (const boost::system::system_error& failure) {
        // On POSIX systems the code is an errno value, so the generic category gives the matching
        // text.
        throw std::system_error(failure.code().value(), std::generic_category());
    }
}

void Server::Impl::stop_on_signals() {
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    signals_wanted_ = true;
}

void Server::Impl::run() {
    if (signals_wanted_) {
        signals_.async_wait([this](const error_code& ec, int) {
            if (!ec) {
                print("stop signal");
                stop();
            }
        });
    }
    // Only queues the loop; nothing is accepted until io_.run() below, which returns once no work
    // is pending. A stop() called beforehand is already in the queue, so the loop then finds
    // stopped_ set and ends.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    io_.run();
}

void Server::Impl::stop() {
    // Posting makes this callable from other threads and puts the change of stopped_ and sessions_
    // on the io thread. Closing the acceptor and cancelling the signal wait end the pending work
    // that would keep run() from returning.
    asio::post(io_, [this] {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        error_code ignored;
        acceptor_.close(ignored);
        signals_.cancel(ignored);
        // close_session leaves the set alone; each serve coroutine removes its own entry when it
        // resumes, so this iteration stays valid.
        for (const auto& session : sessions_) {
            close_session(*session, "closed by server (stop)");
        }
    });
}

Record Server::Impl::record() const {
    std::lock_guard lock(record_lock_);
    return seen_;
}

bool Server::Impl::wait_for(const std::function<bool(const Record&)>& done,
                            std::chrono::milliseconds limit) const {
    std::unique_lock lock(record_lock_);
    // The condition is tested before the first wait and once more at the time limit. It runs with
    // record_lock_ held, so it must not call record() or wait_for() on this server.
    return record_changed_.wait_for(lock, limit, [&] { return done(seen_); });
}

template <class Change>
void Server::Impl::update(Change change) {
    {
        std::lock_guard lock(record_lock_);
        change(seen_);
    }
    // Notified after the lock is released, so a woken waiter does not run straight into it.
    record_changed_.notify_all();
}

void Server::Impl::print(std::string_view text) {
    if (out_ != nullptr) {
        *out_ << time_stamp() << ' ' << text << std::endl;
    }
}

awaitable<void> Server::Impl::accept_loop() {
    while (!stopped_) {
        error_code ec;
        tcp::socket socket =
            co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // stop() closes the acceptor, which ends the wait with an error; tested first, so that it
        // is not taken for a passing failure and retried. A socket accepted just before the stop
        // is closed by its destructor.
        if (stopped_) {
            break;
        }
        if (ec) {
            // Out of descriptors or the like: try again a little later.
            asio::steady_timer retry(io_, std::chrono::milliseconds(100));
            co_await retry.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        auto session = std::make_shared<Session>(std::move(socket));
        session->id = next_id_++;
        sessions_.insert(session);
        update([](Record& r) { ++r.connections; });
        error_code peer_ec;
        const tcp::endpoint peer = session->socket.remote_endpoint(peer_ec);
        print("#" + std::to_string(session->id) + " connected from " +
              (peer_ec ? std::string("?") : endpoint_text(peer)));
        // The pointer is passed by value into the coroutine's frame, as the local one here ends
        // with this round of the loop.
        asio::co_spawn(io_, serve(session), asio::detached);
    }
}

awaitable<void> Server::Impl::serve(std::shared_ptr<Session> session) {
    const std::string tag = "#" + std::to_string(session->id) + " ";
    std::string input;
    bool logged_in = false;
    int answers = 0;
    for (;;) {
        error_code ec;
        // May read past the line feed; the surplus stays in input for the next round, so several
        // lines sent at once are handled in order. The length includes the line feed. When
        // line_limit bytes hold none, the error is not_found.
        const std::size_t length = co_await asio::async_read_until(
            session->socket, asio::dynamic_buffer(input, line_limit), '\n',
            asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!session->closed_here) {
                if (ec == asio::error::not_found) {
                    close_session(*session, "closed by server (line too long)");
                } else {
                    // Any other read error counts as the client leaving, a reset included. An
                    // unfinished last line is dropped without being recorded.
                    update([](Record& r) { ++r.closed_by_client; });
                    print(tag + "closed by client");
                    close_session(*session, {});
                }
            }
            break;
        }
        std::string line = input.substr(0, length - 1);
        input.erase(0, length);
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        const std::string shown = mask_password(line, options_.user);
        print(tag + "> " + platform::narrow_to_printable_utf8(shown));
        update([&](Record& r) { r.lines.push_back(shown); });

        const bool is_login = line.starts_with("LOGIN ");
        std::string reply = options_.ok_reply;
        bool refused = false;
        // A LOGIN line is judged even after a successful login, so a wrong one logs the operator
        // out. Before login, other lines are refused as well, since they cannot equal the expected
        // line.
        if (is_login || !logged_in) {
            logged_in = line == expected_login_;
            refused = !logged_in;
            if (refused) {
                reply = options_.refusal;
            }
        }
        // Skips the closing rules below too: in mute mode a command sent before login is neither
        // answered nor punished by a close, while a refused login is.
        if (options_.mode == Mode::silent || (options_.mode == Mode::mute && !is_login)) {
            continue;
        }
        if (!co_await answer(*session, reply)) {
            break;
        }
        ++answers;
        if (refused && options_.close_on_refusal) {
            close_session(*session, "closed by server (login refused)");
            break;
        }
        // Refusals count as answers when the connection is kept open. With the default of 2, the
        // login and one command are answered, then the connection closes.
        if (options_.mode == Mode::close_after && answers >= options_.close_after_lines) {
            close_session(*session, "closed by server (close-after)");
            break;
        }
    }
    sessions_.erase(session);
}

// Writes one answer line in the shape the mode asks for; false when the
// connection is gone.
awaitable<bool> Server::Impl::answer(Session& session, const std::string& text) {
    const std::string tag = "#" + std::to_string(session.id) + " ";
    std::string first = text + "\r\n";
    std::string rest;
    // "OK" goes out as "O" and, after the pause, "K" with CR LF. An empty text is sent whole, as a
    // bare CR LF.
    if (options_.mode == Mode::pieces && !text.empty()) {
        rest = first.substr(1);
        first.resize(1);
    } else if (options_.mode == Mode::oversized) {
        // With "OK" and 4096 filler bytes, 4098 bytes go out first and the CR LF follows after the
        // pause, so the reader has to hold an unfinished line.
        first = text + std::string(options_.oversize_bytes, 'x');
        rest = "\r\n";
    }
    print(tag + "< " + platform::narrow_to_printable_utf8(text) +
          (options_.mode == Mode::oversized
               ? " (+" + std::to_string(options_.oversize_bytes) + " filler bytes)"
               : std::string()));
    error_code ec;
    // asio::buffer copies nothing; first and rest live in this coroutine's frame and so outlast
    // the writes.
    co_await asio::async_write(session.socket, asio::buffer(first),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !rest.empty()) {
        session.timer.expires_after(options_.piece_delay);
        co_await session.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The timer may have expired just before a stop closed the session; then ec is clear
        // although the socket is gone, so the flag is tested as well.
        if (!ec && !session.closed_here) {
            co_await asio::async_write(session.socket, asio::buffer(rest),
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    if (ec || session.closed_here) {
        if (!session.closed_here) {
            close_session(session, "closed (write failed)");
        }
        co_return false;
    }
    co_return true;
}

// The first call wins, so the reason is printed once even when a stop and a failing write meet.
// Cancelling the timer wakes an answer that is pausing. Errors are ignored because the peer may be
// gone already. An empty reason prints nothing, for a caller that has reported the end itself.
void Server::Impl::close_session(Session& session, std::string_view why) {
    if (session.closed_here) {
        return;
    }
    session.closed_here = true;
    error_code ignored;
    session.timer.cancel();
    session.socket.shutdown(tcp::socket::shutdown_both, ignored);
    session.socket.close(ignored);
    if (!why.empty()) {
        print("#" + std::to_string(session.id) + " " + std::string(why));
    }
}

Server::Server(Options options, std::ostream* out)
    : impl_(std::make_unique<Impl>(std::move(options), out)) {}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares that class.
Server::~Server() = default;

std::string Server::address() const {
    return impl_->address();
}
uint16_t Server::port() const {
    return impl_->port();
}
void Server::stop_on_signals() {
    impl_->stop_on_signals();
}
void Server::run() {
    impl_->run();
}
void Server::stop() {
    impl_->stop();
}
Record Server::record() const {
    return impl_->record();
}
bool Server::wait_for(const std::function<bool(const Record&)>& done,
                      std::chrono::milliseconds limit) const {
    return impl_->wait_for(done, limit);
}

}  // namespace kivsim
