/*
 * Puts a time limit on single socket operations and uses it to try a list of addresses in turn.
 * Each operation is bracketed by arm and disarm; if the timer wins, it cancels the socket, and
 * disarm translates the resulting abort into a timeout. A generation number ties each expiry to
 * its own watch.
 */
#include "gateway/link/socket_deadline.h"

namespace kiv2zolt::link {

using boost::asio::ip::tcp;
using boost::system::error_code;

SocketDeadline::SocketDeadline(tcp::socket& socket)
    : socket_(socket), timer_(socket.get_executor()) {}

void SocketDeadline::arm(std::chrono::steady_clock::duration limit) {
    const uint64_t watch = ++generation_;
    expired_ = false;
    timer_.expires_after(limit);
    timer_.async_wait([this, watch](const error_code& ec) {
        // Cancelling a timer cannot recall an expiry already queued, which arrives without an
        // error. If watch 1 was disarmed, the generation is 2 and the late handler does nothing to
        // the next operation.
        if (ec || watch != generation_) {
            return;
        }
        expired_ = true;
        error_code ignored;
        socket_.cancel(ignored);
    });
}

error_code SocketDeadline::disarm(error_code result) {
    ++generation_;
    timer_.cancel();
    // Both conditions count: an operation that completed just as the limit passed keeps its own
    // result.
    if (expired_ && result == boost::asio::error::operation_aborted) {
        return boost::asio::error::timed_out;
    }
    return result;
}

void SocketDeadline::cancel() {
    ++generation_;
    timer_.cancel();
}

boost::asio::awaitable<error_code> connect_first(tcp::socket& socket, SocketDeadline& deadline,
                                                 std::vector<tcp::endpoint> endpoints,
                                                 std::chrono::milliseconds per_endpoint,
                                                 const std::atomic<bool>& stopping) {
    // Each attempt overwrites this: a timeout at the first endpoint and a refusal at the second
    // return the refusal.
    error_code result = boost::asio::error::host_not_found;
    for (const tcp::endpoint& endpoint : endpoints) {
        if (stopping.load()) {
            co_return boost::asio::error::operation_aborted;
        }
        error_code ignored;
        // The next endpoint may be of another family, so each attempt opens a fresh socket. After
        // a last failed connect the socket is left open for the caller to close.
        if (socket.is_open()) {
            socket.close(ignored);
        }
        socket.open(endpoint.protocol(), result);
        if (result) {
            continue;
        }
        deadline.arm(per_endpoint);
        co_await socket.async_connect(
            endpoint, boost::asio::redirect_error(boost::asio::use_awaitable, result));
        result = deadline.disarm(result);
        if (!result) {
            co_return result;
        }
    }
    co_return result;
}

}  // namespace kiv2zolt::link
