#include "platform/service_notifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "tests/support/notify_socket.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A manager's socket in $NOTIFY_SOCKET with the given watchdog variables
// (an empty text leaves one unset), restored afterwards.
class ServiceNotifierTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(manager_.valid()); }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }
    void set_environment(const std::string& usec, const std::string& pid) {
        setenv("NOTIFY_SOCKET", manager_.path().c_str(), 1);
        if (usec.empty())
            unsetenv("WATCHDOG_USEC");
        else
            setenv("WATCHDOG_USEC", usec.c_str(), 1);
        if (pid.empty())
            unsetenv("WATCHDOG_PID");
        else
            setenv("WATCHDOG_PID", pid.c_str(), 1);
    }
    // The WATCHDOG=1 messages received so far; a status message sent after
    // them marks where the received ones end (the socket keeps the order).
    long watchdogs_sent(const ServiceNotifier& notifier) {
        const std::string mark = "mark " + std::to_string(++marks_);
        notifier.status(mark);
        EXPECT_TRUE(manager_.wait_for("STATUS=" + mark, 10s));
        return std::count(manager_.messages().begin(), manager_.messages().end(), "WATCHDOG=1");
    }

    test_support::TempFolder folder_;
    test_support::NotifySocket manager_{folder_.path() + "notify"};
    int marks_ = 0;
};

TEST_F(ServiceNotifierTest, WatchdogGoesOutAtHalfTheManagersTime) {
    set_environment("30000000", std::to_string(getpid()));
    ManualClock clock;
    const ServiceNotifier notifier(clock);

    // Polls five times a second: the first says alive at once, the next
    // ones within half the watchdog time add nothing.
    for (int poll = 0; poll < 5; ++poll) notifier.watchdog();
    EXPECT_EQ(watchdogs_sent(notifier), 1);
    clock.advance(14'999ms);
    notifier.watchdog();
    EXPECT_EQ(watchdogs_sent(notifier), 1);
    clock.advance(1ms);
    notifier.watchdog();
    notifier.watchdog();
    EXPECT_EQ(watchdogs_sent(notifier), 2);
    clock.advance(40s);  // a long poll: the next one goes out at once
    notifier.watchdog();
    EXPECT_EQ(watchdogs_sent(notifier), 3);
}

TEST_F(ServiceNotifierTest, NoWatchdogMessagesWhenTheManagerWantsNone) {
    const struct {
        const char* usec;
        std::string pid;
    } cases[] = {
        {"", ""},                                 // no WatchdogSec=
        {"30000000", std::to_string(getppid())},  // meant for another process
        {"0", ""},
    };
    for (const auto& entry : cases) {
        set_environment(entry.usec, entry.pid);
        ManualClock clock;
        const ServiceNotifier notifier(clock);
        notifier.watchdog();
        EXPECT_EQ(watchdogs_sent(notifier), 0) << entry.usec << " " << entry.pid;
    }
}

}  // namespace
}  // namespace platform
