#include "gateway/console/console_mode.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "gateway/console/console_view.h"
#include "gateway/core/gateway_session.h"
#include "gateway/core/gateway_start.h"
#include "platform/diagnostics.h"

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
    const auto started = core::GatewayStart::begin(options);
    const platform::Status locked =
        started.ok() ? (*started)->take_instance_lock() : started.status();
    if (!locked.ok()) {
        platform::diagnostics().say_error(locked.reason());
        return 1;
    }
    platform::SignalChannel& signals = (*started)->signal_channel();
    const platform::ServiceNotifier& notifier = (*started)->notifier();

    // Declared in this order so that they are destroyed in reverse: the
    // session (worker and link threads joined) before the
    // view, and the printer last, after it has written what it can.
    LinePrinter printer(STDOUT_FILENO);
    ConsoleView view(printer, platform::journal_prefix(platform::Severity::warning, STDOUT_FILENO));
    std::unique_ptr<core::GatewaySession> session;
    try {
        session =
            std::make_unique<core::GatewaySession>(view, nullptr, (*started)->controller_factory());
        session->start(Clock::now());
    } catch (const std::exception& error) {
        platform::diagnostics().say_error(std::string("cannot start: ") + error.what());
        return 1;
    }
    notifier.ready();

    metrics::DeliveryCounts reported{-1, -1};
    for (;;) {
        const auto request = signals.wait(time_until(session->next_deadline()));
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
