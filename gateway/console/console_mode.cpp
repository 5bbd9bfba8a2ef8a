#include "gateway/console/console_mode.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "gateway/console/console_view.h"
#include "gateway/core/gateway_session.h"
#include "gateway/core/instance_lock.h"
#include "platform/diagnostics.h"
#include "platform/program_paths.h"
#include "platform/service_notifier.h"
#include "platform/signal_channel.h"

namespace kiv2zolt::console {

namespace {

using Clock = core::GatewaySession::Clock;

std::string delivery_status(const metrics::DeliveryCounts& counts) {
    return "Отправлено: " + std::to_string(counts.sent) +
           ", не отправлено: " + std::to_string(counts.not_sent);
}

// The time left until `deadline`, rounded up so that the wait never ends early.
std::chrono::milliseconds time_until(std::optional<Clock::time_point> deadline) {
    if (!deadline) return std::chrono::milliseconds(60'000);
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

}  // namespace

int run_console_mode(const core::GatewayOptions& options) {
    const auto instance = core::InstanceLock::acquire(platform::program_folder());
    if (!instance.ok()) {
        if (instance.status().code() == platform::StatusCode::already_exists) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(core::duplicate_start_text.size()),
                         core::duplicate_start_text.data());
        } else {
            std::fprintf(stderr, "Kiv2Zolt: %s\n", instance.status().reason().c_str());
        }
        return 1;
    }
    // A reader that goes away must not kill the service; writes just fail.
    signal(SIGPIPE, SIG_IGN);
    const auto opened_signals = platform::SignalChannel::open();
    if (!opened_signals.ok()) {
        std::fprintf(stderr, "Kiv2Zolt: cannot take the stop signals: %s\n",
                     opened_signals.status().reason().c_str());
        return 1;
    }
    const auto& signals = *opened_signals;
    const platform::ServiceNotifier notifier;

    // Declared in this order so that they are destroyed in reverse: the
    // session (worker and link threads joined) before the
    // view, and the printer last, after it has written what it can.
    LinePrinter printer(STDOUT_FILENO);
    ConsoleView view(printer);
    controller::ControllerOptions controller_options;
    controller_options.sdk_path = options.sdk;
    if (notifier.active()) controller_options.after_poll = [&notifier] { notifier.watchdog(); };
    std::unique_ptr<core::GatewaySession> session;
    try {
        session = std::make_unique<core::GatewaySession>(
            view, nullptr, controller::real_controller_factory(controller_options));
        if (const std::string problem = session->sdk_problem(); !problem.empty()) {
            platform::diagnostics().say("video SDK not available (" + problem +
                                        "); no plates will arrive");
        }
        session->start(Clock::now());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%sKiv2Zolt: cannot start: %s\n",
                     platform::journal_prefix(platform::Severity::error).c_str(), error.what());
        return 1;
    }
    notifier.ready();

    metrics::DeliveryCounts reported{-1, -1};
    for (;;) {
        const auto request = signals->wait(time_until(session->next_deadline()));
        if (request == platform::SignalChannel::Request::stop) break;
        if (request == platform::SignalChannel::Request::reload) {
            notifier.reloading();
            session->reload_settings();
            notifier.ready();
        }
        session->advance(Clock::now());
        if (const metrics::DeliveryCounts counts = session->delivery_counts(); counts != reported) {
            notifier.status(delivery_status(counts));
            reported = counts;
        }
    }
    notifier.stopping();
    // Bounded even when an SDK call never returns; then the status tells.
    session->stop();
    const bool stuck = !session->stuck_call().empty();
    session.reset();
    return stuck ? 1 : 0;
}

}  // namespace kiv2zolt::console
