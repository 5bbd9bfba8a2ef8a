#include "gateway/core/console_mode.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "gateway/core/console_view.h"
#include "gateway/core/controller.h"
#include "gateway/core/event_log_text.h"
#include "platform/single_instance.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds video_connect_delay{100};
constexpr std::chrono::milliseconds status_poll_period{1200};

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started
// afterwards, so that they are only taken by sigtimedwait in the main loop.
// The old mask comes back when the object is destroyed.
class BlockedStopSignals {
  public:
    BlockedStopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    // A stop signal that came during the shutdown is taken here, so that it
    // does not end the process once the old mask is back.
    ~BlockedStopSignals() {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&set_, nullptr, &no_wait) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    BlockedStopSignals(const BlockedStopSignals&) = delete;
    BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

    // Waits until a stop signal arrives (true) or the deadline passes (false).
    bool wait_until(Clock::time_point deadline) const {
        for (;;) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                return false;
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                             static_cast<long>(ns % 1'000'000'000)};
            if (sigtimedwait(&set_, nullptr, &timeout) >= 0) {
                return true;
            }
            if (errno != EAGAIN && errno != EINTR) {
                return false;
            }
        }
    }

  private:
    sigset_t set_;
    sigset_t previous_;
};

// Registers the view as the event-log sink for the life of the object.
class LogSinkRegistration {
  public:
    explicit LogSinkRegistration(EventLogSink* sink) { set_main_window(sink); }
    ~LogSinkRegistration() { set_main_window(nullptr); }
    LogSinkRegistration(const LogSinkRegistration&) = delete;
    LogSinkRegistration& operator=(const LogSinkRegistration&) = delete;
};

}  // namespace

int run_console_mode(const GatewayOptions& options) {
    const auto instance = platform::SingleInstanceLock::acquire();
    if (!instance) {
        std::fputs("Обнаружен повторный запуск программы Kiv2Zolt.\n", stderr);
        return 1;
    }
    // A reader that goes away must not kill the service; writes just fail.
    signal(SIGPIPE, SIG_IGN);
    const BlockedStopSignals stop_signals;

    // Declared in this order so that they are destroyed in reverse: the
    // controller (worker and link threads joined) before the sink is
    // unregistered, and the printer last, after it has written every line.
    LinePrinter printer(STDOUT_FILENO);
    ConsoleView view(printer);
    const LogSinkRegistration registration(&view);

    controller::ControllerOptions controller_options;
    controller_options.sdk_path =
        !options.sdk.empty() ? options.sdk : (options.demo ? simulated_sdk_path() : "");
    std::unique_ptr<controller::Controller> controller;
    try {
        controller = std::make_unique<controller::Controller>(&view, nullptr, controller_options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Kiv2Zolt: cannot start: %s\n", error.what());
        return 1;
    }
    controller->apply_settings();

    gateway_text::StatusPoll status;
    const Clock::time_point start = Clock::now();
    bool video_connect_pending = true;
    Clock::time_point next_poll = start + status_poll_period;
    for (;;) {
        const Clock::time_point deadline =
            video_connect_pending ? start + video_connect_delay : next_poll;
        if (stop_signals.wait_until(deadline)) {
            break;
        }
        if (video_connect_pending) {
            video_connect_pending = false;
            controller->connect_video_servers();
            continue;
        }
        next_poll += status_poll_period;
        bool video_up = false;
        bool link_up = false;
        const bool known = controller->query_connection_states(video_up, link_up);
        for (const std::string& line : status.update(known, video_up, link_up).lines) {
            view.log_utf8(line);
        }
    }
    controller.reset();
    return 0;
}
