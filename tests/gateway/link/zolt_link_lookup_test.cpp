// Name lookup: the link waits for it without blocking and can abandon it; the
// system's lookup answers numeric addresses at once and names from elsewhere.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/link/link_seams.h"
#include "gateway/link/name_lookup.h"
#include "gateway/link/zolt_link.h"
#include "tests/gateway/link/link_test_support.h"

using namespace kiv2zolt;

namespace {

using namespace link_test;
using boost::asio::ip::tcp;
using boost::system::error_code;
using Lines = std::vector<std::string>;

tcp::endpoint v4(uint16_t port) {
    return {boost::asio::ip::address_v4::loopback(), port};
}

// A resolve step that keeps every request and answers only when told to.
class HeldLookups {
  public:
    struct Request {
        std::string host;
        std::string service;
        link::ResolveDone done;
    };

    link::ResolveStep step() {
        return [this](const std::string& host, const std::string& service, link::ResolveDone done) {
            {
                std::lock_guard lock(lock_);
                requests_.push_back({host, service, std::move(done)});
            }
            changed_.notify_all();
        };
    }
    // Waits (bounded) for the next request not yet taken and takes it.
    std::optional<Request> take(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(lock_);
        if (!changed_.wait_for(lock, limit, [&] { return taken_ < requests_.size(); })) {
            return std::nullopt;
        }
        return requests_[taken_++];
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::size_t taken_ = 0;
};

TEST(ZoltLinkLookup, AnswerFromAnotherThreadIsTriedAddressByAddress) {
    RunningSim sim(sim_options());
    HeldLookups lookups;
    link::LinkSeams seams;
    seams.resolve = lookups.step();
    TestLink t(seams);
    t.link.configure("zolt.test", sim.port(), "op", "pw");

    t.link.send_plate_event("A1", "3", 1, 0);
    const auto request = lookups.take();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->host, "zolt.test");
    EXPECT_EQ(request->service, std::to_string(sim.port()));
    std::thread([done = request->done, port = sim.port()] {
        done({}, {v4(closed_port()), v4(port)});
    }).join();

    ASSERT_TRUE(t.sink.wait_for_lines(1, 10s));
    EXPECT_EQ(t.lines(), Lines{narrow("Отправлено: LPREVENT 3 1 0 A1")});
    EXPECT_EQ(sim.record().connections, 1);
}

// New parameters take effect in order with the events: what was queued
// before them goes to the server in force then, however long the link was
// busy, and never to the new one.
TEST(ZoltLinkLookup, EventsQueuedBeforeAConfigureGoToTheServerOfTheirTime) {
    RunningSim first(sim_options());
    RunningSim second(sim_options());
    HeldLookups lookups;
    link::LinkSeams seams;
    seams.resolve = lookups.step();
    TestLink t(seams);
    t.link.configure("first.test", first.port(), "op", "pw");
    const auto request = lookups.take();  // the link's own login waits here
    ASSERT_TRUE(request);
    EXPECT_EQ(request->host, "first.test");

    t.link.send_plate_event("A1", "3", 1, 0);
    t.link.configure("second.test", second.port(), "op", "pw");
    t.link.send_plate_event("B2", "3", 1, 0);
    request->done({}, {v4(first.port())});
    const auto next = lookups.take();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->host, "second.test");
    next->done({}, {v4(second.port())});

    ASSERT_TRUE(t.sink.wait_for_lines(2, 10s));
    EXPECT_EQ(first.record().lines, (Lines{"LOGIN 1.8 op ****", "LPREVENT 3 1 0 A1"}));
    EXPECT_EQ(second.record().lines, (Lines{"LOGIN 1.8 op ****", "LPREVENT 3 1 0 B2"}));
}

TEST(ZoltLinkLookup, DestructionDuringAStuckLookupReturns) {
    HeldLookups lookups;
    RecordingSink sink;
    link::LinkSeams seams;
    seams.resolve = lookups.step();
    auto link = std::make_unique<link::ZoltLink>(sink.observer(), seams);
    link->configure("zolt.test", 3312, "op", "pw");
    for (int i = 0; i < 5; ++i) link->send_plate_event("A1", "3", 1, 0);
    const auto request = lookups.take();
    ASSERT_TRUE(request);

    // Destroyed on a thread of its own, so that a destruction that hangs fails
    // the test instead of holding it.
    auto destroyed = std::make_shared<std::promise<void>>();
    std::future<void> returned = destroyed->get_future();
    std::thread([link = std::move(link), destroyed]() mutable {
        link.reset();
        destroyed->set_value();
    }).detach();
    ASSERT_EQ(returned.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"abandoned 5"});  // reported together

    // The answer that comes after the link is gone is dropped harmlessly.
    request->done({}, {v4(3312)});
}

TEST(SystemResolve, NumericAddressIsAnsweredAtOnce) {
    std::optional<std::pair<error_code, link::Endpoints>> answer;
    link::system_resolve("127.0.0.1", "3312",
                         [&](error_code ec, link::Endpoints found) { answer.emplace(ec, found); });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, link::Endpoints{v4(3312)});
}

TEST(SystemResolve, NameIsAnsweredFromElsewhere) {
    std::promise<std::pair<error_code, link::Endpoints>> promise;
    std::future<std::pair<error_code, link::Endpoints>> result = promise.get_future();
    link::system_resolve("localhost", "3312", [&](error_code ec, link::Endpoints found) {
        promise.set_value({ec, std::move(found)});
    });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    const auto [ec, found] = result.get();
    EXPECT_FALSE(ec) << ec.message();
    ASSERT_FALSE(found.empty());
    for (const tcp::endpoint& endpoint : found) {
        EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint;
        EXPECT_EQ(endpoint.port(), 3312);
    }
}

}  // namespace
