/*
 * Runs the command on a worker thread while the calling thread sleeps on a condition variable and
 * wakes to check the deadline and the stop flag. The worker's calls and the waiting loop share
 * their state under one mutex.
 */
#include "tools/kivctl/supervisor.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/stop_signal.h"

namespace kivctl {
namespace {

// How often the waiting thread looks at the stop flag.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

Supervisor::Supervisor(double timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}

void Supervisor::Arm(Overrun overrun) {
    const auto span =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds_));
    std::lock_guard lock(mutex_);
    deadline_ = Clock::now() + span;
    overrun_ = overrun;
    // Each deadline gets its own notice. The wake-up below makes Run take up the new deadline at
    // once instead of at its next 50 ms check.
    reported_ = false;
    changed_.notify_all();
}

void Supervisor::Disarm() {
    std::lock_guard lock(mutex_);
    // With this value no step is overdue, so Run leaves a stop request to the command's own loops.
    deadline_ = Clock::time_point::max();
    changed_.notify_all();
}

void Supervisor::Doing(std::string what) {
    std::lock_guard lock(mutex_);
    doing_ = std::move(what);
}

void Supervisor::SetStopStatus(int status) {
    std::lock_guard lock(mutex_);
    stopStatus_ = status;
}

void Supervisor::Output(const std::string& text, std::string pending) {
    // Held over both the print and the swap, so EndProcess, which runs under the same lock, never
    // finds the text printed but the old pending lines still set.
    std::lock_guard lock(mutex_);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    pendingOutput_ = std::move(pending);
}

Supervisor::Clock::time_point Supervisor::deadline() const {
    std::lock_guard lock(mutex_);
    return deadline_;
}

// Called with mutex_ held.
void Supervisor::EndProcess(int status, const std::string& message) {
    if (status == kExitTimeout) std::fputs(pendingOutput_.c_str(), stdout);
    // _exit does not flush the stdio buffers, so both streams are flushed by hand.
    std::fflush(stdout);
    // A progress line may be open on a terminal.
    if (::isatty(STDERR_FILENO) != 0) std::fputc('\n', stderr);
    if (!message.empty()) std::fprintf(stderr, "kivctl: %s\n", message.c_str());
    std::fflush(stderr);
    // The worker is inside a library call that cannot be cancelled; the
    // process ends without running destructors that would wait for it.
    ::_exit(status);
}

int Supervisor::Run(const std::function<int(Supervisor&)>& work) {
    int status = kExitFailure;
    std::thread worker([&] {
        // Runs without the lock, because work calls Arm, Output and others that take this
        // non-recursive mutex themselves.
        const int result = work(*this);
        std::lock_guard lock(mutex_);
        status = result;
        finished_ = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // Testing finished_ first lets a command that completes right at its deadline still return its
    // own status.
    while (!finished_) {
        const auto now = Clock::now();
        const bool overdue = now >= deadline_;
        if (overdue && overrun_ == Overrun::kEnd) {
            const std::string message = "no reply within " + Seconds(timeoutSeconds_) +
                                        (doing_.empty() ? std::string() : " (" + doing_ + ")");
            EndProcess(kExitTimeout, message);
        }
        if (overdue && !reported_) {
            reported_ = true;
            std::fprintf(stderr, "kivctl: no reply within %s%s; still waiting\n",
                         Seconds(timeoutSeconds_).c_str(),
                         doing_.empty() ? "" : (" (" + doing_ + ")").c_str());
        }
        if (overdue && StopRequested()) EndProcess(stopStatus_, "");
        // A passed deadline would make the wait return at once and the loop spin, so it is left
        // out when overdue. The 50 ms limit remains because the signal handler only sets a flag
        // and does not notify.
        const auto wake =
            std::min(overdue ? Clock::time_point::max() : deadline_, now + kStopCheck);
        changed_.wait_until(lock, wake);
    }
    lock.unlock();
    worker.join();
    return status;
}

}  // namespace kivctl
