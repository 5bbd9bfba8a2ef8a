#include "tools/kivctl/stop_signal.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kivctl {
namespace {

// Set by the handler on whichever thread takes the signal and read by the
// command's worker thread: a lock-free atomic is safe for both.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStop(int) {
    const int saved = errno;
    stopRequested.store(true, std::memory_order_relaxed);
    errno = saved;
}

}  // namespace

void InstallStopHandler() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
    return stopRequested.load(std::memory_order_relaxed);
}

void SleepUnlessStopped(int milliseconds) {
    constexpr int kSlice = 50;
    for (int slept = 0; slept < milliseconds && !StopRequested(); slept += kSlice) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kSlice, milliseconds - slept)));
    }
}

}  // namespace kivctl
