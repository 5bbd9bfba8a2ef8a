// What the console and the window do alike when the gateway starts, before
// each shows its own face: the stop and reload signals taken before any
// thread starts, broken pipes ignored, the instance locks, the service
// manager's channel, and the controller a session makes (the SDK named by
// --sdk, said on standard error when it cannot be loaded, and the service
// manager's watchdog fed from every plate poll, and the outputs the program
// registered). The metrics listener follows the session's settings
// (gateway_session.h).
//
// Threads: one, the one that starts the program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/core/controller.h"
#include "gateway/core/instance_lock.h"
#include "gateway/core/run_options.h"
#include "platform/service_notifier.h"
#include "platform/signal_channel.h"
#include "platform/status.h"

namespace kiv2zolt::core {

class GatewayStart {
  public:
    // Takes the signals (SIGINT, SIGTERM, SIGHUP); fails with the reason.
    static platform::StatusOr<std::unique_ptr<GatewayStart>> begin(const GatewayOptions& options);
    // Takes the instance locks of the home folder (platform::program_folder(),
    // so --home must be applied first), held as long as this object. Fails
    // with the reason; a second instance with StatusCode::already_exists and
    // duplicate_start_text.
    platform::Status take_instance_lock();

    platform::SignalChannel& signal_channel() { return *signals_; }
    const platform::ServiceNotifier& notifier() const { return notifier_; }

    // Makes the session's controller; valid as long as this object.
    ControllerFactory controller_factory() const;

  private:
    GatewayStart() = default;

    std::unique_ptr<platform::SignalChannel> signals_;
    std::unique_ptr<InstanceLock> instance_;
    platform::ServiceNotifier notifier_;
    std::string sdk_path_;
    std::vector<OutputFactory> outputs_;
};

}  // namespace kiv2zolt::core
