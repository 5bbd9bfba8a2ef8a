// How the link waits for replies: on the socket's readiness, measured by the
// link's clock, with a limit for a whole reply.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gateway/link/link_seams.h"
#include "gateway/link/zolt_link.h"
#include "platform/clock.h"
#include "tests/gateway/link/link_test_support.h"
#include "tests/support/loopback_listener.h"

using namespace kiv2zolt;

namespace {

using namespace link_test;
using kivsim::Mode;
using Lines = std::vector<std::string>;

constexpr auto delivery_limit = 10s;

using platform::ManualClock;

link::LinkSeams seams_with(ManualClock& clock) {
    link::LinkSeams seams;
    seams.clock = &clock;
    return seams;
}

TEST(ZoltLinkReply, AnsweredRepliesNeedNoTimeToPass) {
    // The link's clock never moves: a reply read only after a pause would never
    // be read at all.
    for (const Mode mode : {Mode::normal, Mode::pieces}) {
        SCOPED_TRACE(mode == Mode::normal ? "whole replies" : "replies in two pieces");
        kivsim::Options options = sim_options(mode);
        options.piece_delay = 5ms;
        RunningSim sim(options);
        ManualClock clock;
        TestLink t(seams_with(clock));
        t.point_at(sim.port());

        Lines logged;
        Lines received{"LOGIN 1.8 op ****"};
        for (int i = 0; i < 20; ++i) {
            const std::string line = "LPREVENT 4 2 0 P" + std::to_string(100 + i);
            t.link.send_plate_event(line.substr(line.rfind(' ') + 1), "4", 2, 0);
            logged.push_back(narrow("Отправлено: ") + line);
            received.push_back(line);
        }
        ASSERT_TRUE(t.sink.wait_for_lines(20, delivery_limit));
        EXPECT_EQ(t.lines(), logged);
        EXPECT_EQ(sim.record().lines, received);
        EXPECT_EQ(sim.record().connections, 1);
        EXPECT_TRUE(t.link.is_logged_in());
    }
}

// Accepts connections one after the other, reads the login line of each and
// answers it one byte at a time, "OK" and then filler without end, moving the
// link's clock one second on after every byte. Counts the bytes each
// connection took before the link closed it.
class DripPeer {
  public:
    explicit DripPeer(ManualClock& clock) : clock_(clock) {
        listener_ = test_support::listen_on_loopback(4, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~DripPeer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    uint16_t port() const { return static_cast<uint16_t>(port_); }
    std::vector<int> bytes_per_connection() const {
        std::lock_guard lock(lock_);
        return bytes_;
    }

  private:
    // Every wait is short and bounded so that the destructor is never held up.
    bool wait_for(int fd, short events) const {
        pollfd entry{fd, events, 0};
        while (!stop_) {
            if (poll(&entry, 1, 20) == 1) return true;
        }
        return false;
    }

    void serve() {
        while (wait_for(listener_, POLLIN)) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string login;
            char buffer[256];
            while (!login.ends_with("\r\n") && wait_for(fd, POLLIN)) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                login.append(buffer, static_cast<std::size_t>(n));
            }
            int sent = 0;
            for (const char* next = "OK"; !stop_; next = *next == '\0' ? next : next + 1) {
                const char byte = *next == '\0' ? 'x' : *next;
                if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
                ++sent;
                clock_.advance(1s);
                // The link closes the connection once it gives up the reply.
                pollfd closed{fd, POLLIN, 0};
                if (poll(&closed, 1, 5) == 1 && recv(fd, buffer, sizeof buffer, 0) <= 0) break;
            }
            close(fd);
            std::lock_guard lock(lock_);
            bytes_.push_back(sent);
        }
    }

    ManualClock& clock_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<int> bytes_;
    std::thread thread_;
};

TEST(ZoltLinkReply, DrippingServerFailsEachAttemptAtTheReplyLimit) {
    ManualClock clock;
    DripPeer peer(clock);
    TestLink t(seams_with(clock));
    t.point_at(peer.port());

    ASSERT_TRUE(t.deliver("A1", delivery_limit));
    EXPECT_EQ(t.lines(), Lines{narrow("Не отправлено: LPREVENT 3 1 0 A1 (Попыток: 2)")});
    EXPECT_FALSE(t.link.is_logged_in());
    // The link's own login at configure and the event's two attempts each
    // ended once ten seconds had passed on the link's clock (one byte a
    // second), long before the reply could grow past its size limit of 2,048
    // bytes (the bound leaves room for a link thread held up under load). The
    // peer learns that the link gave a connection up only after its next
    // byte, so one advance may land after the next connection began: each
    // sees nine bytes or more.
    ASSERT_TRUE(wait_until([&] { return peer.bytes_per_connection().size() >= 3; }, 5s));
    const std::vector<int> bytes = peer.bytes_per_connection();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE(bytes[i], 9);
        EXPECT_LT(bytes[i], 1000);
    }
    EXPECT_EQ(t.diagnostics.texts(),
              Lines{"access-control server 127.0.0.1:" + std::to_string(peer.port()) +
                    " unreachable: the server's reply did not end within its time limit"});
}

}  // namespace
