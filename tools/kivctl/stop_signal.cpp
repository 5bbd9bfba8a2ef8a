#include "tools/kivctl/stop_signal.h"

#include <signal.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace kivctl {
namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnStop(int) {
    stopRequested = 1;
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
    return stopRequested != 0;
}

void SleepUnlessStopped(int milliseconds) {
    constexpr int kSlice = 50;
    for (int slept = 0; slept < milliseconds && !StopRequested(); slept += kSlice) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kSlice, milliseconds - slept)));
    }
}

}  // namespace kivctl
