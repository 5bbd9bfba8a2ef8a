// What a gateway session shows through its front end (the main window or the
// console): the view the controller reports plates to, the event log, and
// the two connection indicators. Every text is UTF-8.
//
// Threads: show_plate, show_message and the log_ calls come from any thread and
// must return at once (see InterfaceKiv2ZoltView); show_connection_state
// and show_video_servers_down come from the session's thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/interface_kiv2zolt_view.h"

namespace kiv2zolt::core {

enum class Connection { video, link };

class SessionView : public interfaces::InterfaceKiv2ZoltView {
  public:
    // One event-log text; the view adds the time stamp.
    virtual void log_utf8(std::string_view text) = 0;
    // One event-log text that reports a failure or a loss: where the view
    // has priorities, it gets the warning one. As log_utf8 by default.
    virtual void log_warning_utf8(std::string_view text) { log_utf8(text); }
    // A connection indicator changed; nothing by default (the console has none).
    virtual void show_connection_state(Connection, bool /*up*/) {}
    // The video servers found down ("host:port") changed; after the
    // connection states of the same poll. Nothing by default.
    virtual void show_video_servers_down(const std::vector<std::string>& /*down*/) {}
};

}  // namespace kiv2zolt::core
