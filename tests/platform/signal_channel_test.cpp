/*
 * Checks that stop and reload signals arrive as requests read from a channel instead of
 * interrupting the process. Opening the channel blocks the signals in the calling thread, so one
 * sent there stays pending until wait or take collects it. Destroying the channel restores the
 * mask, and a failed open must leave it as it was.
 */
#include "platform/signal_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "platform/file_descriptor.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Request = SignalChannel::Request;

// With no new set given, pthread_sigmask only reports the calling thread's mask and changes
// nothing.
bool blocked(int signal_number) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal_number) == 1;
}

TEST(SignalChannelTest, StopAndReloadArriveAsRequestsAndTheMaskComesBack) {
    {
        // The inner scope ends the channel's life before the mask is checked at the bottom.
        const auto opened = SignalChannel::open();
        ASSERT_TRUE(opened.ok()) << opened.status().reason();
        const auto& channel = *opened;
        EXPECT_TRUE(blocked(SIGINT) && blocked(SIGTERM) && blocked(SIGHUP));
        EXPECT_EQ(channel->wait(0ms), Request::none);

        pthread_kill(pthread_self(), SIGHUP);
        EXPECT_EQ(channel->wait(5s), Request::reload);
        // The wait has used up the request, so taking again finds nothing.
        EXPECT_EQ(channel->take(), Request::none);

        // Stop wins over a reload that is pending with it.
        pthread_kill(pthread_self(), SIGHUP);
        pthread_kill(pthread_self(), SIGTERM);
        EXPECT_EQ(channel->wait(5s), Request::stop);

        // A signal still pending at the end does not end the process.
        pthread_kill(pthread_self(), SIGINT);
    }
    // Reaching this line matters too: an interrupt still pending when the mask was restored would
    // have ended the process by its default action.
    EXPECT_FALSE(blocked(SIGINT) || blocked(SIGTERM) || blocked(SIGHUP));
}

TEST(SignalChannelTest, WhenTheDescriptorCannotBeMadeTheSignalsStayUnblocked) {
    // No descriptor left: signalfd fails for real.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<FileDescriptor> filler;
    rlimit low = saved;
    // A low limit keeps the number of descriptors needed to run out small.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Opens until the system refuses, and filler keeps each descriptor in use.
    for (;;) {
        FileDescriptor fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) break;
        filler.push_back(std::move(fd));
    }
    const auto channel = SignalChannel::open();
    // Descriptors and limit are given back before any assertion, since a failing one would return
    // early and leave later tests short of both.
    filler.clear();
    setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_FALSE(channel.ok());
    EXPECT_NE(channel.status().reason().find("signalfd"), std::string::npos)
        << channel.status().reason();
    EXPECT_FALSE(blocked(SIGINT) || blocked(SIGTERM) || blocked(SIGHUP));
}

}  // namespace
}  // namespace platform
