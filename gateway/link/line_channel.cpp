#include "gateway/link/line_channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <boost/asio/write.hpp>

#include "gateway/link/link_error.h"
#include "gateway/link/protocol.h"

namespace kiv2zolt::link {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

error_code login_parameter_error(std::string_view user_name, std::string_view user_pass,
                                 int32_t port) {
    // A line break in the operator name or password would end the login line
    // early and send the rest as a command of its own.
    if (breaks_line(user_name) || breaks_line(user_pass)) {
        return LinkErrc::login_not_sendable;
    }
    // Outside this range the lookup would quietly take the number modulo 65536
    // and connect somewhere else.
    if (port < 1 || port > 65535) {
        return LinkErrc::bad_port;
    }
    return {};
}

LineChannel::LineChannel(tcp::socket& socket, SocketDeadline& deadline, platform::Clock& clock,
                         const std::atomic<bool>& stopping, ChannelLimits limits)
    : socket_(socket), deadline_(deadline), clock_(clock), stopping_(stopping), limits_(limits) {
    reply_.reserve(64);
}

awaitable<error_code> LineChannel::log_in(Endpoints endpoints, std::string_view user_name,
                                          std::string_view user_pass, LoginStep& failed_at) {
    failed_at = LoginStep::connecting;
    reply_.clear();
    error_code ec = co_await connect_first(socket_, deadline_, std::move(endpoints),
                                           limits_.connect_per_address, stopping_);
    if (ec) {
        co_return ec;
    }
    watch_for_silence();
    error_code ignored;
    socket_.set_option(asio::socket_base::reuse_address(true), ignored);
    // Receives take what has arrived without waiting (see read_reply).
    socket_.non_blocking(true, ec);
    if (ec) {
        co_return ec;
    }
    failed_at = LoginStep::sending;
    ec = co_await write_line(login_line(user_name, user_pass));
    if (ec) {
        co_return ec;
    }
    failed_at = LoginStep::reading;
    ec = co_await read_reply();
    if (ec) {
        co_return ec;
    }
    failed_at = LoginStep::answered;
    if (!login_accepted(reply_)) {
        co_return LinkErrc::login_refused;
    }
    co_return error_code();
}

void LineChannel::watch_for_silence() {
    using KeepIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
    using KeepInterval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
    using KeepCount = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>;
    using UserTimeout = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_USER_TIMEOUT>;
    // Best effort: a connection without these options still works, it only
    // notices a silent loss later (or at the next line).
    error_code ignored;
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
    socket_.set_option(KeepIdle(static_cast<int>(limits_.keepalive_idle.count())), ignored);
    socket_.set_option(KeepInterval(static_cast<int>(limits_.keepalive_interval.count())), ignored);
    socket_.set_option(KeepCount(limits_.keepalive_count), ignored);
    socket_.set_option(UserTimeout(static_cast<int>(limits_.unacknowledged_limit.count())),
                       ignored);
}

// Bytes are taken as they arrive; when none are there, the channel waits for
// them (pause), and limits_.empty_wait_limit waits in a row that bring
// nothing fail, as does a reply not complete within its time limit or one
// that grows past reply_limit bytes without its line end. Only the end of the
// accumulated data is tested for CR LF; unread bytes are the start of the
// next reply.
awaitable<error_code> LineChannel::read_reply() {
    reply_.clear();
    const TimePoint give_up_at = clock_.monotonic() + limits_.reply;
    int empty_waits = 0;
    for (;;) {
        if (stopping_.load()) {
            co_return LinkErrc::stopping;
        }
        error_code ec;
        const std::size_t received = socket_.receive(asio::buffer(receive_buffer_), 0, ec);
        if (!ec && received > 0) {
            empty_waits = 0;
            reply_.append(receive_buffer_.data(), received);
            if (reply_.ends_with("\r\n")) {
                co_return error_code();
            }
            if (reply_.size() > reply_limit) {
                co_return LinkErrc::sending_something_strange;
            }
            continue;  // more may be there already
        }
        if (ec == asio::error::eof || (!ec && received == 0)) {
            co_return LinkErrc::connection_closed;  // no reply can come any more
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) {
            co_return ec;
        }
        ec = co_await pause(limits_.empty_wait_length, give_up_at);
        if (ec == asio::error::timed_out) {
            if (clock_.monotonic() >= give_up_at) {
                co_return LinkErrc::reply_too_slow;
            }
            if (++empty_waits >= limits_.empty_wait_limit) {
                co_return LinkErrc::not_sending_anything;
            }
        } else if (ec) {
            co_return stopping_.load() ? error_code(LinkErrc::stopping) : ec;
        }
    }
}

awaitable<error_code> LineChannel::write_line(const std::string& text) {
    if (stopping_.load()) {
        co_return LinkErrc::stopping;
    }
    // A connection that the server has closed still takes a write without an
    // error, and the line would be lost with the reset that follows: look for
    // the end of the connection first (unread bytes stay for the next reply).
    char probe = 0;
    error_code ec;
    socket_.receive(asio::buffer(&probe, 1), asio::socket_base::message_peek, ec);
    if (ec && ec != asio::error::would_block) {
        co_return ec;
    }
    // The line and its CR LF go out in one write, so that the end of the line
    // is never held back by the stack waiting for an acknowledgement. A short
    // line normally fits the send buffer at once; only what does not is waited
    // for, within the time limit.
    static constexpr char line_end[] = {'\r', '\n'};
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(text), asio::buffer(line_end)};
    const std::size_t total = text.size() + sizeof line_end;
    std::size_t done = socket_.send(buffers, 0, ec);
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
        deadline_.arm(limits_.write);
        co_await asio::async_write(socket_, rest, asio::redirect_error(asio::use_awaitable, ec));
        ec = deadline_.disarm(ec);
    }
    co_return ec;
}

// The pause between receives: lasts `length` by the channel's clock (never
// past `give_up_at`), but ends as soon as the socket has data to read.
// Returns success when it has, timed_out when the pause ran out, and the
// error of the wait otherwise (the socket closed by the owner's destruction).
awaitable<error_code> LineChannel::pause(std::chrono::steady_clock::duration length,
                                         TimePoint give_up_at) {
    const TimePoint end = std::min(clock_.monotonic() + length, give_up_at);
    for (;;) {
        const TimePoint now = clock_.monotonic();
        if (now >= end) {
            co_return asio::error::timed_out;
        }
        if (stopping_.load()) {
            co_return LinkErrc::stopping;
        }
        error_code ec;
        deadline_.arm(end - now);
        co_await socket_.async_wait(tcp::socket::wait_read,
                                    asio::redirect_error(asio::use_awaitable, ec));
        ec = deadline_.disarm(ec);
        if (ec != asio::error::timed_out) {
            co_return ec;
        }
        // The timer ran out; the channel's clock says whether the pause has.
    }
}

}  // namespace kiv2zolt::link
