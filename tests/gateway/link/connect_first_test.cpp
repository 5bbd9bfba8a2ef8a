// The connect loop over a name's addresses, with short time limits.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "gateway/link/asio_coroutines.h"
#include "gateway/link/socket_deadline.h"
#include "tests/gateway/link/link_test_support.h"

using namespace kiv2zolt;

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace link_test;

// Gives each test its own io_context, socket, deadline and stop flag. The order of the members
// matters: the socket is built on io and the deadline on the socket, so each must be declared
// after what it uses.
class ConnectFirst : public ::testing::Test {
  protected:
    // Runs the loop to its end (bounded) and returns its result.
    error_code connect(std::vector<tcp::endpoint> endpoints,
                       std::chrono::milliseconds per_endpoint = 300ms) {
        // A run that ends for lack of work leaves the context stopped. Without the restart, a
        // second connect() in the same test would return at once and never run its coroutine.
        io.restart();
        std::optional<error_code> result;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                result = co_await link::connect_first(socket, deadline, std::move(endpoints),
                                                      per_endpoint, stopping);
            },
            asio::detached);
        io.run_for(10s);
        EXPECT_TRUE(result.has_value()) << "the loop did not end";
        // If the loop did not end, the caller still gets an error rather than a read of an empty
        // optional.
        return result.value_or(asio::error::in_progress);
    }

    static tcp::endpoint v4(uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }
    static tcp::endpoint v6(uint16_t port) { return {asio::ip::address_v6::loopback(), port}; }

    asio::io_context io;
    tcp::socket socket{io};
    link::SocketDeadline deadline{socket};
    std::atomic<bool> stopping{false};
};

TEST_F(ConnectFirst, PassesOverRefusingAddressesOfEitherFamily) {
    // Nothing calls accept: the system completes the handshake from the listen queue, which is
    // enough for connect to succeed.
    tcp::acceptor listener(io, v4(0));
    const uint16_t port = listener.local_endpoint().port();
    // The same port on ::1 has nobody listening, as for a name with both families.
    EXPECT_FALSE(connect({v6(port), v4(closed_port()), v4(port)}));
    // Success alone would not tell which of the three addresses was reached; the peer's endpoint
    // does.
    EXPECT_EQ(socket.remote_endpoint(), v4(port));
}

TEST_F(ConnectFirst, GivesUpOnABlackHoleAfterItsLimit) {
    BlackHole hole;
    if (!hole.usable()) GTEST_SKIP() << "this system completes or refuses every connect";
    tcp::acceptor listener(io, v4(0));

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect({v4(hole.port())}), asio::error::timed_out);
    // Only the lower bound is checked here, against the default limit of 300 ms; the 10 s run in
    // connect() bounds it from above.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    start = std::chrono::steady_clock::now();
    // The limit applies to each address: the first uses up its 300 ms, and the second still gets
    // its own attempt.
    EXPECT_FALSE(connect({v4(hole.port()), v4(listener.local_endpoint().port())}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(socket.remote_endpoint(), listener.local_endpoint());
}

TEST_F(ConnectFirst, ReportsTheLastErrorOrNoAddress) {
    // With no address there is no failed attempt whose error could be returned, so the loop needs
    // an error of its own.
    EXPECT_EQ(connect({}), asio::error::host_not_found);
    EXPECT_EQ(connect({v4(closed_port())}), asio::error::connection_refused);
}

TEST_F(ConnectFirst, StopsBeforeAnAttemptOnceStopping) {
    tcp::acceptor listener(io, v4(0));
    stopping = true;
    // The listener would complete this connect, so the abort can only come from the flag.
    EXPECT_EQ(connect({listener.local_endpoint()}), asio::error::operation_aborted);
    EXPECT_FALSE(socket.is_open());
}

}  // namespace
