// Sending and receiving on a real loopback connection: exact receives, their
// failures and counters, and the discarding of stale input, each with the
// receive that waits with poll and with the blocking receive that the
// library's connections use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <numeric>
#include <thread>
#include <vector>

#include "client_library/connections/KivDll_DM.h"
#include "client_library/connections/socket_setup.h"
#include "client_library/transport/socket_codes.h"
#include "client_library/transport/socket_io.h"
#include "tests/client_library/test_support.h"

namespace {

using namespace kivdll;
using namespace kivtest;

// The parameter: whether the socket is set up for blocking receives as the
// connection threads set it up (a receive time-out, then blocking mode).
class TransportTest : public ::testing::TestWithParam<bool> {
  protected:
    TransportTest() {
        const int fd = pair.TakeClient();
        if (GetParam()) {
            const timeval timeout{2, 400000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            EXPECT_TRUE(UseBlockingReceives(fd));
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            server.blockingReceive = true;
        }
        server.socket = fd;
        server.state = ssConnected;
    }

    void PeerSend(const std::vector<unsigned char>& bytes) {
        ASSERT_EQ(::send(pair.peer(), bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Waits until the library's side has n bytes waiting.
    bool ClientHasWaiting(int n) {
        return WaitUntil([&] {
            int waiting = 0;
            return ::ioctl(server.socket, FIONREAD, &waiting) == 0 && waiting == n;
        });
    }

    std::vector<unsigned char> PeerReceive(size_t n) {
        std::vector<unsigned char> bytes(n);
        size_t done = 0;
        while (done < n) {
            const ssize_t got = ::recv(pair.peer(), bytes.data() + done, n - done, 0);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

    LoopbackPair pair;
    TServerDM server;
};

std::vector<unsigned char> Pattern(size_t n, unsigned char start = 1) {
    std::vector<unsigned char> bytes(n);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

TEST_P(TransportTest, ZeroLengthReceiveFailsWithoutReadingTheSocket) {
    PeerSend(Pattern(4));
    ASSERT_TRUE(ClientHasWaiting(4));
    unsigned char buffer[4] = {9, 9, 9, 9};
    EXPECT_FALSE(ReceiveExact(server, buffer, 0));
    EXPECT_EQ(buffer[0], 9);  // nothing written
    EXPECT_EQ(server.state, ssConnected);
    ASSERT_TRUE(ReceiveExact(server, buffer, 4));
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 4), Pattern(4));
    EXPECT_EQ(server.windowBytes, 4);
    EXPECT_EQ(server.trafficBytes, 4);
}

TEST_P(TransportTest, ReplyArrivingOneByteAtATimeIsReceivedWhole) {
    const auto reply = Pattern(80);
    std::thread peer([&] {
        for (unsigned char byte : reply) {
            ::send(pair.peer(), &byte, 1, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<unsigned char> buffer(80);
    const bool received = ReceiveExact(server, buffer.data(), 80);
    peer.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(buffer, reply);
    EXPECT_EQ(server.trafficBytes, 80);
}

TEST_P(TransportTest, ClosedPeerFailsTheReceiveThenTheNextSend) {
    PeerSend(Pattern(10));
    pair.ClosePeer();
    std::vector<unsigned char> buffer(20, 0xFF);
    EXPECT_FALSE(ReceiveExact(server, buffer.data(), 20));
    // What arrived is kept, the rest is zero; the state already says the
    // connection is gone.
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 10), Pattern(10));
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + 10, buffer.end()),
              std::vector<unsigned char>(10, 0));
    EXPECT_EQ(server.state, kCodeShutdown);
    EXPECT_EQ(server.lastError, kCodeShutdown);
    EXPECT_EQ(server.trafficBytes, 0);

    const auto request = Pattern(80);
    EXPECT_FALSE(SendRequest(server, request.data(), 80));
    EXPECT_EQ(server.state, kCodeShutdown);
    EXPECT_EQ(server.sentCount, 0);
}

TEST_P(TransportTest, ResetByPeerSetsTheResetCode) {
    pair.ClosePeer(/*reset=*/true);
    unsigned char buffer[8];
    EXPECT_FALSE(ReceiveExact(server, buffer, 8));
    EXPECT_EQ(server.state, kCodeConnectionReset);
}

TEST_P(TransportTest, StaleInputIsReadAwayBeforeTheRequestGoesOut) {
    // More than two discard chunks of stale input.
    const int stale = 2 * kDiscardChunk + 1000;
    PeerSend(std::vector<unsigned char>(static_cast<size_t>(stale), 0xEE));
    ASSERT_TRUE(ClientHasWaiting(stale));

    const auto request = Pattern(80);
    ASSERT_TRUE(SendRequest(server, request.data(), 80));
    EXPECT_EQ(PeerReceive(80), request);
    EXPECT_EQ(server.sentCount, 1);

    PeerSend(Pattern(6, 50));
    unsigned char reply[6];
    ASSERT_TRUE(ReceiveExact(server, reply, 6));
    EXPECT_EQ(std::vector<unsigned char>(reply, reply + 6), Pattern(6, 50));
    EXPECT_EQ(server.windowBytes, stale + 6);
    EXPECT_EQ(server.trafficBytes, stale + 80 + 6);
}

TEST_P(TransportTest, PiecesArrivingTogetherAreHandedOutInOrder) {
    // A header, a small part and a part larger than the read-ahead buffer,
    // sent as one piece: each receive gets exactly its own bytes.
    const auto sent = Pattern(80 + 152 + 3 * kReadAheadSize + 7);
    PeerSend(sent);
    ASSERT_TRUE(ClientHasWaiting(static_cast<int>(sent.size())));
    std::vector<unsigned char> got(sent.size(), 0);
    size_t offset = 0;
    for (const size_t part : {size_t{80}, size_t{152}, sent.size() - 232}) {
        ASSERT_TRUE(ReceiveExact(server, got.data() + offset, static_cast<int>(part))) << part;
        offset += part;
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(server.windowBytes, static_cast<int>(sent.size()));
    EXPECT_EQ(server.trafficBytes, static_cast<int>(sent.size()));
}

TEST_P(TransportTest, BytesLeftBehindAReplyAreStaleAtTheNextRequest) {
    // The reply's header and 20 bytes the server did not announce arrive
    // together; the small receive reads them all, so none are left in the
    // socket, yet they must not be taken for the next request's reply.
    auto first = Pattern(80);
    const auto extra = std::vector<unsigned char>(20, 0xEE);
    first.insert(first.end(), extra.begin(), extra.end());
    PeerSend(first);
    ASSERT_TRUE(ClientHasWaiting(100));
    std::vector<unsigned char> header(80);
    ASSERT_TRUE(ReceiveExact(server, header.data(), 80));
    ASSERT_TRUE(ClientHasWaiting(0));

    const auto request = Pattern(80);
    ASSERT_TRUE(SendRequest(server, request.data(), 80));
    EXPECT_EQ(PeerReceive(80), request);
    PeerSend(Pattern(6, 50));
    unsigned char reply[6];
    ASSERT_TRUE(ReceiveExact(server, reply, 6));
    EXPECT_EQ(std::vector<unsigned char>(reply, reply + 6), Pattern(6, 50));
}

TEST_P(TransportTest, BytesReadAheadOnAnotherSocketAreNotHandedOut) {
    PeerSend(Pattern(30));
    ASSERT_TRUE(ClientHasWaiting(30));
    unsigned char first[10];
    ASSERT_TRUE(ReceiveExact(server, first, 10));

    // The slot gets a new connection; the old one's 20 bytes are gone.
    LoopbackPair next;
    ::close(server.socket.exchange(next.TakeClient()));
    const auto fresh = Pattern(10, 200);
    ASSERT_EQ(::send(next.peer(), fresh.data(), fresh.size(), 0), 10);
    unsigned char second[10];
    ASSERT_TRUE(ReceiveExact(server, second, 10));
    EXPECT_EQ(std::vector<unsigned char>(second, second + 10), fresh);
}

TEST_P(TransportTest, SendWithoutSocketFails) {
    ::close(server.socket.exchange(kNoSocket));
    const auto request = Pattern(80);
    EXPECT_FALSE(SendRequest(server, request.data(), 80));
    EXPECT_EQ(server.state, kCodeNotConnected);
}

INSTANTIATE_TEST_SUITE_P(ReceiveModes, TransportTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BlockingReceive" : "PollThenRead";
                         });

TEST(SocketSetupTest, BlockingReceivesOnlyWithAReceiveTimeOut) {
    // Without a time-out a blocking receive could wait for ever: the socket
    // stays non-blocking.
    LoopbackPair pair;
    const int fd = pair.client();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    EXPECT_FALSE(UseBlockingReceives(fd));
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_FALSE(UseBlockingReceives(-1));
}

}  // namespace
