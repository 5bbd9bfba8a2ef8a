#include "platform/socket_wait.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tests/support/loopback_listener.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected pair of stream sockets.
struct SocketPair {
    SocketPair() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
    FileDescriptor a;
    FileDescriptor b;
};

TEST(SocketWaitTest, ReadyTimedOutAndWoken) {
    SocketPair pair;
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(wake.valid());

    // Nothing to read: the deadline ends the wait, also one already past.
    EXPECT_EQ(wait_for(pair.a.get(), POLLIN, Clock::now() + 20ms), WaitResult::timed_out);
    EXPECT_EQ(wait_for(pair.a.get(), POLLIN, Clock::now() - 1s), WaitResult::timed_out);
    const Status late = wait_ready(pair.a.get(), POLLIN, Clock::now());
    EXPECT_EQ(late.code(), StatusCode::timed_out);
    EXPECT_EQ(late.reason(), timed_out_reason);

    // Writable at once, with the events reported.
    short revents = 0;
    EXPECT_EQ(wait_for(pair.a.get(), POLLOUT, no_deadline, -1, &revents), WaitResult::ready);
    EXPECT_TRUE(revents & POLLOUT);

    // The wake descriptor ends a wait without deadline, and wins over data.
    const uint64_t one = 1;
    ASSERT_EQ(::write(wake.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(wait_for(pair.a.get(), POLLIN, no_deadline, wake.get()), WaitResult::woken);
    ASSERT_EQ(::write(pair.b.get(), "x", 1), 1);
    EXPECT_EQ(wait_for(pair.a.get(), POLLIN, no_deadline, wake.get()), WaitResult::woken);
    EXPECT_TRUE(wait_ready(pair.a.get(), POLLIN, no_deadline).ok());
}

TEST(SocketWaitTest, ConnectsToAListenerAndReportsWhyNot) {
    int port = 0;
    const FileDescriptor listener(test_support::listen_on_loopback(1, port));
    const StatusOr<FileDescriptor> connected = connect_tcp("127.0.0.1", port, Clock::now() + 5s);
    ASSERT_TRUE(connected.ok()) << connected.status().reason();
    EXPECT_TRUE(connected->valid());
    EXPECT_EQ(finish_connect(connected->get(), Clock::now() + 5s), 0);

    // A port nobody listens on any more: refused, and nothing is handed back.
    int closed_port = 0;
    ::close(test_support::listen_on_loopback(1, closed_port));
    const auto refused = connect_tcp("127.0.0.1", closed_port, Clock::now() + 5s);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().reason(), "Connection refused");
    EXPECT_EQ(refused.status().code(), status_code_of_errno(ECONNREFUSED));

    // A name that does not resolve gives the resolver's message.
    const auto unknown = connect_tcp("no-such-host.invalid", port, Clock::now() + 5s);
    ASSERT_FALSE(unknown.ok());
    EXPECT_FALSE(unknown.status().reason().empty());
}

}  // namespace
}  // namespace platform
