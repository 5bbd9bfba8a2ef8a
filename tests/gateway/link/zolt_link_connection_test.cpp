// The link's own connection: made at configure without an event, kept while
// idle, seen ending at once, made again after pauses that grow, and dropped
// when the server is removed. Time between attempts is the link's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/link/link_error.h"
#include "gateway/link/zolt_link.h"
#include "platform/clock.h"
#include "tests/gateway/link/link_test_support.h"

using namespace kiv2zolt;

namespace {

using namespace link_test;
using platform::ManualClock;
using Lines = std::vector<std::string>;

// A clock that stands still until the test moves it, and counts how often the
// link has looked at it: once the link has looked twice after a move, it has
// taken its decision for the new time (connected, or gone back to waiting).
class WatchedClock final : public platform::Clock {
  public:
    double wall_ole() override { return clock_.wall_ole(); }
    Monotonic monotonic() override {
        ++reads_;
        return clock_.monotonic();
    }
    void advance(std::chrono::steady_clock::duration by) { clock_.advance(by); }
    // Moves the clock on and waits (bounded) until the link has looked twice.
    bool advance_and_settle(std::chrono::steady_clock::duration by) {
        advance(by);
        const long before = reads_.load();
        return wait_until([&] { return reads_.load() >= before + 2; }, 5s);
    }
    std::chrono::steady_clock::duration since_start() { return clock_.monotonic() - start_; }

  private:
    ManualClock clock_;
    Monotonic start_ = clock_.monotonic();
    std::atomic<long> reads_{0};
};

link::LinkSeams seams_with(WatchedClock& clock) {
    link::LinkSeams seams;
    seams.clock = &clock;
    return seams;
}

TEST(ZoltLinkConnection, LogsInWithoutAnEventAndFollowsTheServerAwayAndBack) {
    kivsim::Options options = sim_options();
    std::optional<RunningSim> sim(std::in_place, options);
    options.port = sim->port();
    WatchedClock clock;
    TestLink t(seams_with(clock));

    t.point_at(options.port);
    ASSERT_TRUE(wait_until([&] { return t.link.is_logged_in(); }, 5s));
    EXPECT_EQ(sim->record().lines, Lines{"LOGIN 1.8 op ****"});
    // The same parameters again keep the connection; the event uses it.
    t.point_at(options.port);
    ASSERT_TRUE(t.deliver("A1"));
    EXPECT_EQ(sim->record().lines, (Lines{"LOGIN 1.8 op ****", "LPREVENT 3 1 0 A1"}));
    EXPECT_EQ(sim->record().connections, 1);

    // The server goes away: seen at once, with no event to deliver.
    const auto stopped_at = std::chrono::steady_clock::now();
    sim.reset();
    ASSERT_TRUE(wait_until([&] { return !t.link.is_logged_in(); }, 5s));
    const auto noticed_after = std::chrono::steady_clock::now() - stopped_at;
    EXPECT_LT(noticed_after, 2s);

    // It comes back; the link tries again when its pause (1 s: the connection
    // was young) has passed on its clock, not before.
    sim.emplace(options);
    ASSERT_TRUE(clock.advance_and_settle(500ms));
    EXPECT_FALSE(t.link.is_logged_in());
    EXPECT_EQ(sim->record().connections, 0);
    clock.advance(500ms);
    ASSERT_TRUE(wait_until([&] { return t.link.is_logged_in(); }, 5s));
    EXPECT_EQ(sim->record().lines, Lines{"LOGIN 1.8 op ****"});
    RecordProperty(
        "server_stop_noticed_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(noticed_after).count()));
}

// Every attempt asks for the server's address; a lookup that fails makes the
// attempt fail at once. The times of the lookups are the times of the
// attempts.
class FailingLookups {
  public:
    explicit FailingLookups(WatchedClock& clock) : clock_(clock) {}
    link::ResolveStep step() {
        return [this](const std::string&, const std::string&, link::ResolveDone done) {
            {
                std::lock_guard lock(lock_);
                at_.push_back(clock_.since_start());
            }
            done(boost::asio::error::host_not_found, {});
        };
    }
    std::vector<std::chrono::steady_clock::duration> attempts() const {
        std::lock_guard lock(lock_);
        return at_;
    }

  private:
    WatchedClock& clock_;
    mutable std::mutex lock_;
    std::vector<std::chrono::steady_clock::duration> at_;
};

TEST(ZoltLinkConnection, PausesBetweenAttemptsDoubleFromOneToThirtySeconds) {
    WatchedClock clock;
    FailingLookups lookups(clock);
    link::LinkSeams seams = seams_with(clock);
    seams.resolve = lookups.step();
    TestLink t(seams);
    t.link.configure("server.invalid", 3312, "op", "pw");
    ASSERT_TRUE(wait_until([&] { return lookups.attempts().size() == 1; }, 5s));
    ASSERT_TRUE(clock.advance_and_settle(0s));  // the first failure is taken in

    // Each pause: just before it ends no attempt is made, when it ends one is.
    std::chrono::steady_clock::duration due{};
    for (const std::chrono::seconds pause : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
        SCOPED_TRACE(pause.count());
        const std::size_t made = lookups.attempts().size();
        ASSERT_TRUE(clock.advance_and_settle(pause - 10ms));
        EXPECT_EQ(lookups.attempts().size(), made);
        clock.advance(10ms);
        due += pause;
        ASSERT_TRUE(wait_until([&] { return lookups.attempts().size() == made + 1; }, 5s));
        EXPECT_EQ(lookups.attempts().back(), due);
        ASSERT_TRUE(clock.advance_and_settle(0s));  // the failure is taken in
    }
    // Said once while the server stays unreachable.
    EXPECT_EQ(t.diagnostics.texts().size(), 1u);
}

TEST(ZoltLinkConnection, ARefusedLoginIsTriedAgainAfterFiveMinutes) {
    RunningSim sim(sim_options());
    WatchedClock clock;
    TestLink t(seams_with(clock));
    t.point_at(sim.port(), "op", "wrong");
    ASSERT_TRUE(wait_until([&] { return t.diagnostics.texts().size() == 1; }, 5s));
    ASSERT_TRUE(clock.advance_and_settle(0s));

    ASSERT_TRUE(clock.advance_and_settle(5min - 1s));
    EXPECT_EQ(sim.record().connections, 1);
    clock.advance(1s);
    EXPECT_TRUE(sim.wait_for([](const kivsim::Record& r) { return r.lines.size() == 2; }));
}

TEST(ZoltLinkConnection, RemovingTheServerEndsTheConnectionAndTheSending) {
    RunningSim sim(sim_options());
    TestLink t;
    t.point_at(sim.port());
    ASSERT_TRUE(wait_until([&] { return t.link.is_logged_in(); }, 5s));

    t.link.clear();
    EXPECT_TRUE(sim.wait_for([](const kivsim::Record& r) { return r.closed_by_client == 1; }));
    EXPECT_FALSE(t.link.is_logged_in());
    ASSERT_TRUE(t.deliver("A1"));
    EXPECT_EQ(t.lines(), Lines{narrow("Не отправлено: LPREVENT 3 1 0 A1 (сервер Zolt не задан)")});
    EXPECT_EQ(sim.record().lines, Lines{"LOGIN 1.8 op ****"});

    // An empty host means the same.
    t.point_at(sim.port());
    ASSERT_TRUE(wait_until([&] { return t.link.is_logged_in(); }, 5s));
    t.link.configure("", 3312, "op", "pw");
    EXPECT_TRUE(sim.wait_for([](const kivsim::Record& r) { return r.closed_by_client == 2; }));
}

}  // namespace
