// The demonstration mode (--demo): the gateway runs against simulators on this
// machine, so that recognised plates can be watched flowing to an
// access-control server without any real equipment.
//
// DemoMode::start prepares, for the life of the returned object:
// - the home folder: "demo-home" beside the build tree (the folder that holds
//   the build folder, when the executable lies in <build>/bin/),
//   otherwise $XDG_DATA_HOME/Kiv2Zolt/demo-home (~/.local/share/...);
//   --home overrides it;
// - the settings file in that folder, written on the first run: the
//   access-control server at 127.0.0.1 with operator "operator" and a random
//   password, camera 1 as access point "1" (entry), both archive switches on,
//   and one video server at 127.0.0.1 Later runs keep the operator's changes
//   and only move the two local servers to the ports the simulators got;
//   (the archive keeps 30 days and at least 1024 MB free);
// - zolt-server-sim (the access-control server simulator) and kiv-server-sim
//   (a video server the simulated SDK connects to) as child processes on free
//   ports of 127.0.0.1. The password reaches zolt-server-sim through the
//   ZOLT_SIM_PASS environment variable, never on its command line. Their
//   output goes to <home>/demo-simulators.log. Without kiv-server-sim a
//   listener of this process stands in for the video server; without
//   zolt-server-sim the demonstration runs on and every delivery is reported
//   as not sent.
// The simulators are looked up beside the executable, the simulated SDK in
// <executable folder>/../<libdir>/kiv2zolt/ (simulator_paths.h).
//
// The object's destructor stops the simulators (SIGTERM, a bounded wait, then
// SIGKILL). When another gateway of this user is running, nothing is started
// or changed, so that the mode's own duplicate-start message follows.
// Each simulator's first output line, "listening on 127.0.0.1:PORT", tells
// its port; the rest is copied to the log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/core/run_options.h"
#include "platform/child_process.h"
#include "platform/status.h"

namespace kiv2zolt::demo {

// The demonstration's home folder for an executable in `executable_folder`
// (ends in '/'): "demo-home" beside the build tree when the executable lies in
// <build>/bin/, otherwise $XDG_DATA_HOME/Kiv2Zolt/demo-home/.
std::string default_demo_home(const std::string& executable_folder);

class LocalListener;

class DemoMode {
  public:
    // Prepares the demonstration and adjusts `options`: the home folder
    // (unless --home was given), the simulated SDK (unless --sdk was given)
    // and the console mode when no window can be shown. Fails when the home
    // folder or the settings file cannot be made.
    static platform::StatusOr<std::unique_ptr<DemoMode>> start(core::GatewayOptions& options);
    // The same with the folder in which the helper programs and the build
    // tree are looked for (tests).
    static platform::StatusOr<std::unique_ptr<DemoMode>> start(
        core::GatewayOptions& options, const std::string& executable_folder);
    ~DemoMode();
    DemoMode(const DemoMode&) = delete;
    DemoMode& operator=(const DemoMode&) = delete;

    const std::string& home() const { return home_; }
    // Ports of the simulators on 127.0.0.1; 0 when not started.
    int zolt_port() const { return zolt_port_; }
    int kiv_port() const { return kiv_port_; }
    // Lines for the operator about what was started or is missing (UTF-8).
    const std::vector<std::string>& notes() const { return notes_; }

  private:
    DemoMode();

    std::string home_;
    int zolt_port_ = 0;
    int kiv_port_ = 0;
    std::vector<std::string> notes_;
    // Stopped in reverse order of starting.
    std::unique_ptr<LocalListener> listener_;
    std::unique_ptr<platform::ChildProcess> kiv_server_;
    std::unique_ptr<platform::ChildProcess> zolt_server_;
};

}  // namespace kiv2zolt::demo
