// What a gateway session asks of the controller, as an interface so that the
// session (and the window over it) can run against a stand-in in the tests as
// well as against the real controller::Controller. Nobody asks for a redraw:
// the window's picture control keeps its own copy of the last picture.
//
// Threads: every operation belongs to the session's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/core/controller.h"
#include "gateway/core/interface_kiv2zolt_view.h"
#include "gateway/core/picture_surface.h"

class ControllerPort {
  public:
    virtual ~ControllerPort() = default;
    // Starts taking plates; the session calls it once the settings are applied.
    virtual void start() = 0;
    virtual void apply_settings(const GatewayConfig& config) = 0;
    virtual void connect_video_servers(const std::vector<KivServer>& servers) = 0;
    // False when the states are not available; the outputs are then untouched.
    virtual bool query_connection_states(bool& video_up, bool& link_up) = 0;
    // Empty when the video SDK is loaded; otherwise why it is not.
    virtual std::string sdk_problem() const { return {}; }
    // Events waiting in the link's backlog. Any thread.
    virtual int backlog_depth() const { return 0; }
    // Video servers connected at the last state query. Any thread.
    virtual int video_servers_connected() const { return 0; }
    // Bytes free to the gateway where the archive is kept; none when unknown.
    // Any thread.
    virtual std::optional<std::uint64_t> archive_free_bytes() const { return std::nullopt; }
};

// Makes the session's controller; called once, while the session is made.
// `reports` tell where the controller's outcomes and lines go.
using ControllerFactory = std::function<std::unique_ptr<ControllerPort>(
    interfaces::InterfaceKiv2ZoltView* view, PictureSurface* surface,
    const controller::ControllerReports& reports)>;

// A factory of real controllers with the given options; their worker starts
// with start(), whatever options.start_worker says.
ControllerFactory real_controller_factory(controller::ControllerOptions options);
