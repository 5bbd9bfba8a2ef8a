// The access-control link against the server simulator on loopback.
#include "gateway/link/zolt_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gateway/core/delivery_tally.h"
#include "platform/clock.h"
#include "tests/gateway/link/link_test_support.h"
#include "tests/support/loopback_listener.h"

using namespace kiv2zolt;

namespace {

using namespace link_test;
using kivsim::Mode;
using Lines = std::vector<std::string>;

// Generous: a delivery takes about half a second, more under the sanitizers.
constexpr auto delivery_limit = 10s;

std::string sent(const std::string& line) {
    return narrow("Отправлено: ") + line;
}
std::string not_sent(const std::string& line) {
    return narrow("Не отправлено: ") + line + narrow(" (Попыток: 2)");
}
std::string never_tried(const std::string& line) {
    return narrow("Не отправлено: ") + line + narrow(" (сервер Zolt не задан)");
}

// A plate text as the recognition hands it: narrow, Cyrillic letters.
std::string cyrillic_plate() {
    return narrow("А123ВС77");
}

TEST(ZoltLinkLogin, AcceptedLoginDeliversAtTheFirstAttempt) {
    struct Case {
        const char* name;
        Mode mode;
        std::string ok_reply;
    };
    for (const Case& c : {Case{"OK", Mode::normal, "OK"},
                          Case{"OK with text after it", Mode::normal, "OK 1.8 ready"},
                          Case{"OK in pieces", Mode::pieces, "OK"}}) {
        SCOPED_TRACE(c.name);
        kivsim::Options options = sim_options(c.mode);
        options.ok_reply = c.ok_reply;
        options.piece_delay = 50ms;
        RunningSim sim(options);
        TestLink t;
        EXPECT_FALSE(t.link.is_logged_in());
        t.point_at(sim.port());  // the link logs in from here on

        const std::string line = "LPREVENT 12 2 0 " + cyrillic_plate();
        t.link.send_plate_event("А123ВС77", "12", 2, 0);  // UTF-8 in, narrow out
        ASSERT_TRUE(t.sink.wait_for_lines(1, delivery_limit));
        EXPECT_EQ(t.lines(), Lines{sent(line)});
        EXPECT_TRUE(t.link.is_logged_in());
        EXPECT_EQ(sim.record().lines, (Lines{"LOGIN 1.8 op ****", line}));
    }
}

TEST(ZoltLinkLogin, RefusedLoginClosesTheConnection) {
    for (const char* refusal : {"ok", "NO", ""}) {
        SCOPED_TRACE(std::string("refusal \"") + refusal + "\"");
        kivsim::Options options = sim_options();
        options.refusal = refusal;
        options.close_on_refusal = false;  // the link must close by itself
        RunningSim sim(options);
        TestLink t;
        t.point_at(sim.port(), "op", "wrong");

        // The link's own login at configure, then the event's two attempts.
        ASSERT_TRUE(t.deliver("A1", delivery_limit));
        EXPECT_EQ(t.lines(), Lines{not_sent("LPREVENT 3 1 0 A1")});
        EXPECT_FALSE(t.link.is_logged_in());
        EXPECT_TRUE(sim.wait_for([](const kivsim::Record& r) { return r.closed_by_client == 3; }));
        EXPECT_EQ(sim.record().lines,
                  (Lines{"LOGIN 1.8 op ****", "LOGIN 1.8 op ****", "LOGIN 1.8 op ****"}));
    }
}

TEST(ZoltLinkLogin, OversizedReplyFailsTheLogin) {
    kivsim::Options options = sim_options(Mode::oversized);
    options.oversize_bytes = 4000;
    options.piece_delay = 500ms;  // the reply's CR LF would come long after the limit
    RunningSim sim(options);
    platform::ManualClock clock;  // standing still: no login but the event's after the first
    link::LinkSeams seams;
    seams.clock = &clock;
    TestLink t(seams);
    t.point_at(sim.port());

    ASSERT_TRUE(t.deliver("A1", delivery_limit));
    EXPECT_EQ(t.lines(), Lines{not_sent("LPREVENT 3 1 0 A1")});
    EXPECT_EQ(sim.record().lines,
              (Lines{"LOGIN 1.8 op ****", "LOGIN 1.8 op ****", "LOGIN 1.8 op ****"}));
}

TEST(ZoltLinkLogin, LineBreakInTheOperatorTextsIsNeverSent) {
    RunningSim sim(sim_options());
    for (const auto& [name, password] : {std::pair<std::string, std::string>{"op\r\nX", "pw"},
                                         {"op", "pw\nLPREVENT 1 1 0 FAKE"}}) {
        SCOPED_TRACE(name + "/" + password);
        TestLink t;
        t.point_at(sim.port(), name, password);
        ASSERT_TRUE(t.deliver("A1", delivery_limit));
        EXPECT_EQ(t.lines(), Lines{not_sent("LPREVENT 3 1 0 A1")});
    }
    EXPECT_EQ(sim.record().connections, 0);
}

TEST(ZoltLinkLogin, SilentServerFailsAfterAboutThreeSecondsAndFreesTheLink) {
    RunningSim mute(sim_options(Mode::mute));
    RunningSim normal(sim_options());
    TestLink t;
    t.point_at(mute.port());

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.deliver("A1", 15s));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Written but never answered: counted as sent, and the link is logged out.
    EXPECT_EQ(t.lines(), Lines{sent("LPREVENT 3 1 0 A1")});
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 10s);
    EXPECT_FALSE(t.link.is_logged_in());

    t.point_at(normal.port());
    ASSERT_TRUE(t.deliver("B2", delivery_limit));
    EXPECT_EQ(t.lines().back(), sent("LPREVENT 3 1 0 B2"));
}

TEST(ZoltLinkLogin, ConfigureLogsInAnewWithTheNewServer) {
    RunningSim first(sim_options());
    kivsim::Options second_options = sim_options();
    second_options.user = "op2";
    second_options.pass = "pw2";
    RunningSim second(second_options);
    TestLink t;

    t.point_at(first.port());
    ASSERT_TRUE(t.deliver("A1", delivery_limit));
    ASSERT_TRUE(t.link.is_logged_in());

    t.point_at(second.port(), "op2", "pw2");
    ASSERT_TRUE(second.wait_for([](const kivsim::Record& r) { return r.lines.size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return t.link.is_logged_in(); }, 5s));
    ASSERT_TRUE(t.deliver("B2", delivery_limit));

    EXPECT_EQ(t.lines(), (Lines{sent("LPREVENT 3 1 0 A1"), sent("LPREVENT 3 1 0 B2")}));
    EXPECT_EQ(first.record().lines, (Lines{"LOGIN 1.8 op ****", "LPREVENT 3 1 0 A1"}));
    EXPECT_EQ(second.record().lines, (Lines{"LOGIN 1.8 op2 ****", "LPREVENT 3 1 0 B2"}));
    // The old connection was closed before the new one was made.
    EXPECT_TRUE(first.wait_for([](const kivsim::Record& r) { return r.closed_by_client == 1; }));
}

TEST(ZoltLinkLogin, HostNameIsResolvedAndItsAddressesTried) {
    // "localhost" may stand for ::1 as well as 127.0.0.1; the server listens
    // on 127.0.0.1 only, so any address before it must be passed over.
    RunningSim sim(sim_options());
    TestLink t;
    t.link.configure("localhost", sim.port(), "op", "pw");
    ASSERT_TRUE(t.deliver("A1", delivery_limit));
    EXPECT_EQ(t.lines(), Lines{sent("LPREVENT 3 1 0 A1")});
}

TEST(ZoltLinkDelivery, CommandLinesKeepTheirFieldsAndLoseControlBytes) {
    RunningSim sim(sim_options());
    TestLink t;
    t.point_at(sim.port());

    t.link.send_plate_event("A1\r\nLOGIN 1.8 x y", "1\n2", 2, 0);
    t.link.send_plate_event("B2", "", 0, 0);
    t.link.send_plate_event("C\t3\x1b\x7f", "7", -1, 0);
    const Lines expected{"LPREVENT 1_2 2 0 A1__LOGIN 1.8 x y", "LPREVENT  0 0 B2",
                         "LPREVENT 7 -1 0 C_3__"};
    ASSERT_TRUE(t.sink.wait_for_lines(3, delivery_limit));
    EXPECT_EQ(t.lines(), (Lines{sent(expected[0]), sent(expected[1]), sent(expected[2])}));
    EXPECT_EQ(sim.record().lines,
              (Lines{"LOGIN 1.8 op ****", expected[0], expected[1], expected[2]}));
    EXPECT_EQ(sim.record().connections, 1);
}

// The server's close is seen while the link is idle; the next event makes a
// new connection at its first attempt.
TEST(ZoltLinkDelivery, ConnectionClosedByTheServerIsSeenBeforeTheNextEvent) {
    kivsim::Options options = sim_options(Mode::close_after);
    options.close_after_lines = 2;  // the login and one event per connection
    RunningSim sim(options);
    platform::ManualClock clock;  // standing still: no reconnection in the background
    link::LinkSeams seams;
    seams.clock = &clock;
    TestLink t(seams);
    t.point_at(sim.port());

    ASSERT_TRUE(t.deliver("A1", delivery_limit));
    ASSERT_TRUE(wait_until([&] { return !t.link.is_logged_in(); }, 5s));
    ASSERT_TRUE(t.deliver("B2", delivery_limit));

    EXPECT_EQ(t.lines(), (Lines{sent("LPREVENT 3 1 0 A1"), sent("LPREVENT 3 1 0 B2")}));
    EXPECT_EQ(sim.record().lines, (Lines{"LOGIN 1.8 op ****", "LPREVENT 3 1 0 A1",
                                         "LOGIN 1.8 op ****", "LPREVENT 3 1 0 B2"}));
}

TEST(ZoltLinkDelivery, IncompleteSettingsFailAtOnceWithoutClaimingAnAttempt) {
    RunningSim sim(sim_options());
    struct Case {
        const char* name;
        bool configured;
        std::string host;
        std::string user;
    };
    for (const Case& c :
         {Case{"never configured", false, "", ""}, Case{"empty host", true, "", "op"},
          Case{"empty operator name", true, "127.0.0.1", ""}}) {
        SCOPED_TRACE(c.name);
        TestLink t;
        if (c.configured) {
            t.link.configure(c.host, sim.port(), c.user, "pw");
        }
        ASSERT_TRUE(t.deliver("A1", delivery_limit));
        EXPECT_EQ(t.lines(), Lines{never_tried("LPREVENT 3 1 0 A1")});
    }
    EXPECT_EQ(sim.record().connections, 0);
}

// Accepts one connection and answers its first line only when told to.
class HeldPeer {
  public:
    HeldPeer() { listener_ = test_support::listen_on_loopback(4, port_); }
    ~HeldPeer() {
        if (connection_ >= 0) close(connection_);
        close(listener_);
    }
    uint16_t port() const { return static_cast<uint16_t>(port_); }

    // True once a connection has sent one complete line.
    bool accept_and_read_line(std::chrono::milliseconds limit) {
        pollfd incoming{listener_, POLLIN, 0};
        if (poll(&incoming, 1, static_cast<int>(limit.count())) != 1) return false;
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string received;
        while (!received.ends_with("\r\n")) {
            pollfd readable{connection_, POLLIN, 0};
            char buffer[256];
            if (poll(&readable, 1, static_cast<int>(limit.count())) != 1) return false;
            const ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

TEST(ZoltLinkDelivery, AtMostHundredEventsWaitAndEveryOtherOneIsReportedDropped) {
    HeldPeer peer;
    TestLink t;
    t.point_at(peer.port());
    RecordingSink& sink = t.sink;
    link::ZoltLink& link = t.link;

    // The link's login holds its thread ...
    ASSERT_TRUE(peer.accept_and_read_line(5s));
    // ... while 150 more arrive: 100 wait, the newest 50 are dropped, each
    // reported at once.
    Lines dropped;
    Lines waiting;
    for (int i = 0; i < 150; ++i) {
        char plate[8];
        std::snprintf(plate, sizeof plate, "P%03d", i);
        link.send_plate_event(plate, "1", 1, 0);
        const std::string line = std::string("LPREVENT 1 1 0 ") + plate;
        if (i < 100) {
            waiting.push_back(never_tried(line));
        } else {
            dropped.push_back("dropped " + line);
        }
    }
    EXPECT_EQ(sink.lines(), dropped);
    EXPECT_EQ(link.backlog_depth(), 100);
    // Without a server every waiting event fails once the login has given
    // up, and none claims an attempt.
    link.clear();
    ASSERT_TRUE(sink.wait_for_lines(150, delivery_limit));

    // A last event runs after everything queued before it.
    link.send_plate_event("LAST", "1", 1, 0);
    ASSERT_TRUE(sink.wait_for_lines(151, delivery_limit));
    Lines expected = dropped;
    expected.insert(expected.end(), waiting.begin(), waiting.end());
    expected.push_back(never_tried("LPREVENT 1 1 0 LAST"));
    EXPECT_EQ(sink.lines(), expected);
    EXPECT_EQ(sink.queued(), 101);
}

// A burst at a server that never answers, then a stop with events waiting:
// every event is accounted for once the link is gone.
TEST(ZoltLinkDelivery, BurstAtASilentServerThenStopAccountsForEveryEvent) {
    RunningSim sim(sim_options(Mode::silent));
    core::DeliveryTally tally;
    {
        link::ZoltLink link([&](const link::DeliveryOutcome& outcome) { tally.record(outcome); });
        link.configure("127.0.0.1", sim.port(), "op", "pw");
        for (int i = 0; i < 150; ++i) {
            link.send_plate_event(std::string("P").append(std::to_string(i)), "1", 1, 0, 2);
        }
        ASSERT_TRUE(sim.wait_for([](const kivsim::Record& r) { return r.connections >= 1; }));
    }
    const metrics::DeliveryCounts counts = tally.counts();
    EXPECT_EQ(counts.taken, 150);
    EXPECT_EQ(counts.sent, 0);
    // 100 wait; the one under way may have started before the burst ended.
    EXPECT_GE(counts.dropped, 49);
    EXPECT_LE(counts.dropped, 50);
    EXPECT_GE(counts.abandoned, 99);
    EXPECT_EQ(counts.taken, counts.sent + counts.not_sent + counts.dropped + counts.abandoned);
    EXPECT_EQ(tally.counts_by_camera().at(2).dropped, counts.dropped);
}

TEST(ZoltLinkShutdown, DestructionWhileConnectingReturnsPromptly) {
    BlackHole hole;
    if (!hole.usable()) GTEST_SKIP() << "this system completes or refuses every connect";
    RecordingSink sink;
    std::optional<link::ZoltLink> link(std::in_place, sink.observer());
    link->configure("127.0.0.1", hole.port(), "op", "pw");
    for (int i = 0; i < 20; ++i) link->send_plate_event("A1", "3", 1, 0);
    std::this_thread::sleep_for(300ms);  // the first connect is under way

    const auto start = std::chrono::steady_clock::now();
    link.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The one under way and the 19 waiting are reported together.
    EXPECT_EQ(sink.lines(), Lines{"abandoned 20"});
}

TEST(ZoltLinkShutdown, BlackHoledServerGivesUpAfterFiveSecondsPerAttempt) {
    BlackHole hole;
    if (!hole.usable()) GTEST_SKIP() << "this system completes or refuses every connect";
    RunningSim normal(sim_options());
    TestLink t;
    t.point_at(hole.port());

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.deliver("A1", 30s));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(t.lines(), Lines{not_sent("LPREVENT 3 1 0 A1")});
    EXPECT_GE(waited, 9500ms);
    EXPECT_LT(waited, 20s);

    t.point_at(normal.port());
    ASSERT_TRUE(t.deliver("B2", delivery_limit));
    EXPECT_EQ(t.lines().back(), sent("LPREVENT 3 1 0 B2"));
}

}  // namespace
