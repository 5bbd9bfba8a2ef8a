/*
 * Gathers what must be in place before a session exists: begin() takes the signals and keeps the
 * options, take_instance_lock() claims the home folder, and controller_factory() turns the kept
 * options into a factory for the session.
 */
#include "gateway/core/gateway_start.h"

#include <signal.h>

#include <utility>

#include "platform/diagnostics.h"
#include "platform/program_paths.h"

namespace kiv2zolt::core {

platform::StatusOr<std::unique_ptr<GatewayStart>> GatewayStart::begin(
    const GatewayOptions& options) {
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<GatewayStart> start(new GatewayStart());
    // A reader that goes away must not end the program; its writes just fail.
    signal(SIGPIPE, SIG_IGN);
    auto signals = platform::SignalChannel::open();
    if (!signals.ok()) {
        return platform::Status::failure("cannot take the stop signals: " +
                                         signals.status().reason());
    }
    start->signals_ = std::move(*signals);
    start->sdk_path_ = options.sdk;
    start->outputs_ = options.outputs;
    return start;
}

platform::Status GatewayStart::take_instance_lock() {
    auto instance = InstanceLock::acquire(platform::program_folder());
    if (!instance.ok()) return instance.status();
    instance_ = std::move(*instance);
    return platform::Status::success();
}

// The SDK path and outputs are copied into the factory, but the watchdog callback captures this,
// which ties the controllers it makes to this object's life.
ControllerFactory GatewayStart::controller_factory() const {
    controller::ControllerOptions options;
    options.sdk_path = sdk_path_;
    options.outputs = outputs_;
    if (notifier_.active()) options.after_poll = [this] { notifier_.watchdog(); };
    const ControllerFactory real = controller::real_controller_factory(std::move(options));
    return [real](interfaces::InterfaceKiv2ZoltView* view, PictureSurface* surface,
                  const controller::ControllerReports& reports) {
        std::unique_ptr<ControllerPort> made = real(view, surface, reports);
        // A missing SDK is only announced. The controller is still returned, so the gateway runs
        // on without plates.
        if (const std::string problem = made->sdk_problem(); !problem.empty()) {
            platform::diagnostics().say("video SDK not available (" + problem +
                                        "); no plates will arrive");
        }
        return made;
    };
}

}  // namespace kiv2zolt::core
