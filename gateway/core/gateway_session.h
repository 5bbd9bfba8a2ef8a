// One running gateway, shared by the window and the console: the controller
// (through a ControllerPort), the video-server connection 100 ms after start,
// the 1200 ms status poll and its transitions, the settings (read into one
// GatewayConfig at start, after every save and on reload, and handed on as
// values) and the orderly stop. The front ends are views over it (SessionView) and drive its
// time: they call advance() with the current time of std::chrono::steady_clock
// at next_deadline(), so a test can drive it without waiting.
//
// The session receives the controller's reports as values: it counts the
// deliveries to the access-control server (delivery_tally.h), words them for
// the event log and hands every line on to the view.
//
// Threads: everything except delivery_counts() belongs to one thread (the
// user-interface thread or the console's loop); the reports arrive on the
// controller's threads and go to the view's log_utf8.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/core/controller.h"
#include "gateway/core/delivery_tally.h"
#include "gateway/core/event_log_text.h"
#include "gateway/core/session_view.h"
#include "gateway/metrics/metrics_listener.h"
#include "gateway/records/settings_file.h"
#include "platform/status.h"

namespace kiv2zolt::core {

// What the program-settings dialog edits.
struct ProgramSettings {
    std::vector<records::ZoltServer> servers;
    std::vector<records::AvtoChannelData> channels;
    records::AdditionalSettings switches;
};

class GatewaySession final {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds video_connect_delay{100};
    static constexpr std::chrono::milliseconds status_poll_period{1200};

    // Creates the controller through `factory` (which may throw) with the
    // session as the receiver of its reports.
    // `settings_path` empty: platform::settings_path() at each use. The view
    // and the surface must outlive the session.
    GatewaySession(SessionView& view, PictureSurface* surface, const ControllerFactory& factory,
                   std::string settings_path = {});
    // stop().
    ~GatewaySession();
    GatewaySession(const GatewaySession&) = delete;
    GatewaySession& operator=(const GatewaySession&) = delete;

    // Applies the settings, then lets the controller take plates, and plans
    // the video-server connection and the status poll from `now`.
    void start(Clock::time_point now);
    // When advance() has something to do next; nothing before start() and
    // after stop().
    std::optional<Clock::time_point> next_deadline() const;
    // Runs what is due at `now`: the video-server connection once, then one
    // status poll per elapsed period (periods missed while the thread was
    // busy are skipped, not caught up).
    void advance(Clock::time_point now);
    // One status poll now: the indicators and the lines of a change.
    void poll_status();

    // Reads the settings file again and applies it as saving both settings
    // dialogs does (a SIGHUP). A file that cannot be read (missing, empty,
    // not a regular file, too large, unreadable) changes nothing: the running
    // settings stay, and standard error and the event log say why, once for
    // each such reload.
    void reload_settings();
    // The settings last read.
    const records::GatewayConfig& config() const { return config_; }

    // The settings file of the dialogs. A save writes every family it holds,
    // then applies (the program settings) or reconnects (the video servers)
    // whatever the file now holds, even when a write failed; a file that
    // cannot be read then is handled as by reload_settings().
    ProgramSettings load_program_settings() const;
    platform::Status save_program_settings(const ProgramSettings& settings);
    std::vector<records::KivServer> load_video_servers() const;
    platform::Status save_video_servers(const std::vector<records::KivServer>& servers);
    platform::Status save_window_placement(const records::WindowPlacement& placement);
    std::string settings_path() const;

    // Ends the session: no more timers, the controller destroyed (its threads
    // joined, the events still waiting reported). Idempotent.
    void stop();
    bool running() const { return controller_ != nullptr; }

    // Empty when the video SDK is loaded; otherwise why it is not.
    std::string sdk_problem() const;
    // After stop(): the SDK call the stop did not wait for, or empty.
    const std::string& stuck_call() const { return stuck_call_; }

    // Any thread.
    metrics::DeliveryCounts delivery_counts() const { return tally_.counts(); }
    const DeliveryTally& deliveries() const { return tally_; }
    // The metrics as a scrape returns them: the gateway's own, then those of
    // the plate's outputs.
    std::string metrics_text() const;
    // The port the metrics listener listens on; 0 when it does not.
    unsigned short metrics_port() const;

  private:
    records::SettingsFile open_settings() const;
    controller::ControllerReports reports();
    // Reads the settings file once into config_ and tells about a missing
    // access-control server once. A file that cannot be read gives empty
    // settings `at_start`; later it leaves config_ as it is, says so and
    // returns false.
    bool read_config(bool at_start);
    // Says each warning of config_ once while it lasts.
    void report_warnings();
    void report_link_server();
    void apply_config();
    void log_any_thread(const std::string& utf8);
    // Starts, moves or stops the metrics listener as config_ says.
    void apply_metrics();

    SessionView& view_;
    const std::string settings_path_;
    records::GatewayConfig config_;
    bool link_server_missing_ = false;  // said once until one is given
    std::vector<std::string> warnings_said_;
    DeliveryTally tally_;
    std::unique_ptr<ControllerPort> controller_;
    StatusPoll status_poll_;
    std::vector<std::string> video_servers_down_;  // as last shown
    std::optional<Clock::time_point> video_connect_due_;
    std::optional<Clock::time_point> status_poll_due_;
    // What the metrics show besides the tally; written by the session's thread
    // and the controller's reports, read by the listener.
    std::atomic<bool> link_up_{false};
    std::atomic<long long> archive_write_errors_{0};
    std::atomic<double> last_plate_unix_seconds_{0};  // 0: none yet
    // Whether the last read of the settings file could be used, and when one
    // last could (0: never).
    std::atomic<bool> config_read_ok_{false};
    std::atomic<double> config_read_unix_seconds_{0};
    std::string metrics_listen_;
    std::string metrics_failure_;  // why metrics_listen_ could not be listened on
    std::string stuck_call_;
    std::unique_ptr<metrics::MetricsListener> metrics_listener_;  // stopped before the controller
};

}  // namespace kiv2zolt::core
