// Time limits for the link's socket operations, and the connect loop over the
// addresses of a resolved name. Used on the thread that runs the socket's I/O
// context only.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <vector>

#include "gateway/link/asio_coroutines.h"

namespace kiv2zolt::link {

// Watches one socket operation at a time: when the limit passes before the
// operation has completed, the socket's operations are cancelled.
class SocketDeadline {
  public:
    explicit SocketDeadline(boost::asio::ip::tcp::socket& socket);

    // Starts the watch of the operation that is about to be started.
    void arm(std::chrono::steady_clock::duration limit);
    // Ends the watch and returns the operation's result, timed_out in place of
    // operation_aborted when the limit was what cancelled it.
    boost::system::error_code disarm(boost::system::error_code result);
    // Stops the watch without a result (shutdown).
    void cancel();

  private:
    boost::asio::ip::tcp::socket& socket_;
    boost::asio::steady_timer timer_;
    uint64_t generation_ = 0;  // a late expiry of an earlier watch is ignored
    bool expired_ = false;
};

// Tries the endpoints in the order given, each with its own time limit: closes
// the socket if open, opens it for the endpoint's family and connects. Returns
// success at the first endpoint that connects (the socket stays open), else the
// error of the last attempt (host_not_found for an empty list, or
// operation_aborted once `stopping` is set, which is looked at before each
// attempt).
boost::asio::awaitable<boost::system::error_code> connect_first(
    boost::asio::ip::tcp::socket& socket, SocketDeadline& deadline,
    std::vector<boost::asio::ip::tcp::endpoint> endpoints, std::chrono::milliseconds per_endpoint,
    const std::atomic<bool>& stopping);

}  // namespace kiv2zolt::link
