/*
 * Turns blocked signals into data read from a signalfd. open blocks them and creates the
 * descriptor, take empties it into one request, and wait alternates take with poll until a request
 * or the deadline comes. The previous mask travels with the object so that the destructor can put
 * it back.
 */
#include "platform/signal_channel.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

StatusOr<std::unique_ptr<SignalChannel>> SignalChannel::open() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigset_t previous;
    // Blocking comes first: a signal arriving before the descriptor exists then stays pending
    // instead of taking its normal action.
    if (const int rc = pthread_sigmask(SIG_BLOCK, &set, &previous); rc != 0) {
        return Status::from_errno("pthread_sigmask", rc);
    }
    FileDescriptor fd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd.valid()) {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return Status::from_errno("signalfd", error);
    }
    return std::unique_ptr<SignalChannel>(new SignalChannel(std::move(fd), set, previous));
}

SignalChannel::SignalChannel(FileDescriptor fd, const sigset_t& set, const sigset_t& previous)
    : fd_(std::move(fd)), set_(set), previous_(previous) {}

SignalChannel::~SignalChannel() {
    // The order matters. Signals that arrive after this take are still pending when the descriptor
    // is gone, so sigtimedwait with a zero timeout removes them one by one, and only then is the
    // mask restored.
    take();
    fd_.reset();
    const timespec no_wait{0, 0};
    while (sigtimedwait(&set_, nullptr, &no_wait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

SignalChannel::Request SignalChannel::take() {
    Request request = Request::none;
    signalfd_siginfo info;
    for (;;) {
        const ssize_t got = ::read(fd_.get(), &info, sizeof info);
        if (got < 0 && errno == EINTR) continue;
        // The descriptor does not block, so an empty queue makes read fail and ends the loop with
        // what was gathered.
        if (got != static_cast<ssize_t>(sizeof info)) return request;
        if (info.ssi_signo == SIGHUP) {
            // SIGHUP counts only while nothing else was seen: SIGTERM followed by SIGHUP still
            // gives stop.
            if (request == Request::none) request = Request::reload;
        } else {
            request = Request::stop;
        }
    }
}

SignalChannel::Request SignalChannel::wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so an interrupted poll does not lengthen the wait.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const Request request = take();
        if (request != Request::none) return request;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Checked after take, so a zero timeout still collects a pending signal. Less than a
        // millisecond left counts as none.
        if (left.count() <= 0) return Request::none;
        pollfd entry{fd_.get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return Request::none;
        }
    }
}

}  // namespace platform
