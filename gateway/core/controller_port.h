// What a gateway session asks of its controller: controller::Controller
// implements it, and so does the tests' stand-in, so that the session (and the
// window over it) runs against either. Nobody asks for a redraw: the window's
// picture control keeps its own copy of the last picture.
//
// Threads: every operation belongs to the session's thread unless it says
// otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/records/settings_file.h"

namespace kiv2zolt::core {

class ControllerPort {
  public:
    virtual ~ControllerPort() = default;
    // Starts taking plates; the session calls it once the settings are applied.
    virtual void start() = 0;
    virtual void apply_settings(const records::GatewayConfig& config) = 0;
    virtual void connect_video_servers(const std::vector<records::KivServer>& servers) = 0;
    // False when the states are not available; the outputs are then untouched.
    virtual bool query_connection_states(bool& video_up, bool& link_up) = 0;
    // "host:port" of each video server found not connected by the last
    // query_connection_states that succeeded, in the order they were given.
    virtual std::vector<std::string> video_servers_down() const { return {}; }
    // Empty when the video SDK is loaded; otherwise why it is not.
    virtual std::string sdk_problem() const { return {}; }
    // Events waiting in the link's backlog. Any thread.
    virtual int backlog_depth() const { return 0; }
    // Video servers connected at the last state query. Any thread.
    virtual int video_servers_connected() const { return 0; }
    // Bytes free to the gateway where the archive is kept; none when unknown.
    // Any thread.
    virtual std::optional<std::uint64_t> archive_free_bytes() const { return std::nullopt; }
    // The metrics lines of the plate's outputs (the registered ones above
    // all), with their HELP and TYPE. Any thread.
    virtual std::string outputs_metrics_text() const { return {}; }
};

}  // namespace kiv2zolt::core
