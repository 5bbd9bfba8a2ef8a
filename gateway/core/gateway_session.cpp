/*
 * Runs one gateway from start to stop on the caller's clock. Each read of the settings file
 * becomes config_, which is then handed to the controller and the metrics listener. In the other
 * direction, the controller's reports pass through the tally to the view's log and into atomics
 * that a metrics scrape reads. start() must come before advance(), which does nothing until
 * deadlines are set. stop() ends the session for good, because nothing here makes a second
 * controller.
 */
#include "gateway/core/gateway_session.h"

#include <algorithm>
#include <utility>

#include "gateway/metrics/metrics_text.h"
#include "platform/diagnostics.h"
#include "platform/program_paths.h"
#include "platform/version.h"

namespace kiv2zolt::core {

namespace {

// Turns the outcome of a save into a status. The file's own refusal text, when there is one, says
// more than the general message with the path, so it is preferred.
platform::Status saved(bool ok, const records::SettingsFile& file, const std::string& path) {
    if (ok) return platform::Status::success();
    const std::string refusal = file.save_refusal();
    return platform::Status::failure(refusal.empty() ? "cannot write the settings file " + path
                                                     : refusal);
}

// Why the settings give no access-control server to log in to.
std::string missing_link_server(const records::GatewayConfig& config) {
    // Meant to be called only when config.usable_zolt_server() is null: the last sentence is
    // reached by elimination, not by checking the password. The empty-list test must stay ahead of
    // front().
    if (!config.problem.empty()) return config.problem;
    if (config.zolt_servers.empty()) return "it names no access-control server (ZoltServer0)";
    const records::ZoltServer& first = config.zolt_servers.front();
    if (first.user_name.empty()) return "the access-control server has no operator name";
    return "the access-control server's password cannot be read";
}

}  // namespace

GatewaySession::GatewaySession(SessionView& view, PictureSurface* surface,
                               const ControllerFactory& factory, std::string settings_path)
    : view_(view),
      settings_path_(std::move(settings_path)),
      controller_(factory(&view, surface, reports())) {}

// The callbacks capture this and are held by the controller, so the session's members must outlive
// the controller. stop() sees to that.
controller::ControllerReports GatewaySession::reports() {
    controller::ControllerReports reports;
    reports.delivery = [this](const link::DeliveryOutcome& outcome) {
        // One outcome may give several lines or none; the tally decides, and its counting happens
        // even when there is nothing to log.
        for (const DeliveryTally::Line& line : tally_.record(outcome)) view_.log_utf8(line.text);
    };
    reports.not_handed_over = [this](int camera, metrics::NotSentReason reason,
                                     const std::string& plate) {
        for (const DeliveryTally::Line& line : tally_.record_not_handed_over(camera, reason, plate))
            view_.log_utf8(line.text);
    };
    reports.event_log = [this](const std::string& utf8, bool warning) {
        if (warning) {
            view_.log_warning_utf8(utf8);
        } else {
            log_any_thread(utf8);
        }
    };
    // Both arguments are ignored: the metric shows when the report arrived by the system clock, in
    // seconds since the epoch.
    reports.plate = [this](int, double) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        last_plate_unix_seconds_.store(std::chrono::duration<double>(now).count());
    };
    reports.archive_write_failed = [this] { ++archive_write_errors_; };
    reports.stuck = [this](const std::string& call) {
        stuck_call_ = call;
        platform::diagnostics().say("the video SDK call " + call +
                                    " has not returned; the gateway stops without waiting "
                                    "for it and leaves the SDK loaded");
    };
    return reports;
}

void GatewaySession::log_any_thread(const std::string& utf8) {
    view_.log_utf8(utf8);
}

bool GatewaySession::read_config(bool at_start) {
    const std::string path = settings_path();
    // Read into a local first, so that a failed reload can return with config_ untouched.
    records::GatewayConfig read = records::load_gateway_config(path);
    const std::string cause = "settings file " + path;
    if (!read.problem.empty()) {
        // Only the flag drops on a failure. The time of the last good read stays, so the metrics
        // can show how old the running settings are.
        config_read_ok_.store(false);
        if (!at_start) {
            // Whatever runs now keeps running: an empty or half-replaced file
            // must not wipe out working settings.
            platform::diagnostics().say(read.problem + "; the running settings are kept");
            view_.log_utf8(settings_kept_line(read.problem));
            return false;
        }
        // At start there is nothing older to keep, so the problem is reported and the result is
        // taken over all the same; with at_start the function therefore returns true in every
        // case.
        platform::diagnostics().report(cause, read.problem);
    } else {
        platform::diagnostics().clear(cause);
        config_read_ok_.store(true);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        config_read_unix_seconds_.store(std::chrono::duration<double>(now).count());
    }
    // Must come before the two reports below, which look at config_ and not at the local.
    config_ = std::move(read);
    report_warnings();
    report_link_server();
    return true;
}

// Compares the new warnings with those of the previous read, each text serving as its own key.
// With A and B before and B and C now, A is cleared, B and C are reported, and B and C are
// remembered for the next read.
void GatewaySession::report_warnings() {
    for (const std::string& said : warnings_said_) {
        if (std::find(config_.warnings.begin(), config_.warnings.end(), said) ==
            config_.warnings.end()) {
            platform::diagnostics().clear(said);
        }
    }
    for (const std::string& warning : config_.warnings) {
        platform::diagnostics().report(warning, warning);
    }
    warnings_said_ = config_.warnings;
}

void GatewaySession::report_link_server() {
    if (config_.usable_zolt_server() != nullptr) {
        link_server_missing_ = false;
        platform::diagnostics().clear("access-control server");
        return;
    }
    // Repeated reads with the server still missing stay silent. A usable server resets the flag
    // above, so a later loss is told again.
    if (link_server_missing_) return;
    link_server_missing_ = true;
    platform::diagnostics().report("access-control server",
                                   "no usable access-control server in " + settings_path() + ": " +
                                       missing_link_server(config_) +
                                       "; plates are not sent and the connection is closed");
    // The emptiness test guards front(). The operator's log gets one of two fixed texts, while the
    // diagnostics line above carries the detailed reason.
    const bool password_unreadable =
        !config_.zolt_servers.empty() && config_.zolt_servers.front().password_unreadable;
    view_.log_utf8(password_unreadable ? unreadable_link_password_text : no_link_server_text);
}

void GatewaySession::apply_config() {
    if (controller_) controller_->apply_settings(config_);
    apply_metrics();
}

void GatewaySession::apply_metrics() {
    // An address that could not be listened on is tried again; its failure is
    // said again only when the reason changes.
    if (config_.metrics.listen == metrics_listen_ &&
        (metrics_listener_ || metrics_listen_.empty() || metrics_failure_.empty())) {
        return;
    }
    // A new address starts with no remembered reason, so its first failure is said even if worded
    // like the old one.
    if (config_.metrics.listen != metrics_listen_) metrics_failure_.clear();
    // The old listener goes before the new one starts, since both may want the same port, for
    // example when only the address part changes.
    metrics_listener_.reset();
    metrics_listen_ = config_.metrics.listen;
    if (metrics_listen_.empty()) return;
    std::string address;
    uint16_t port = 0;
    if (!records::parse_listen_address(metrics_listen_, address, port)) {
        platform::diagnostics().say(
            "metrics address \"" + metrics_listen_ +
            "\" is not ADDR:PORT with a numeric address; no metrics served");
        return;  // not retried: the same text cannot become an address
    }
    auto started =
        metrics::MetricsListener::start(address, port, [this] { return metrics_text(); });
    if (!started.ok()) {
        if (started.status().reason() != metrics_failure_) {
            metrics_failure_ = started.status().reason();
            platform::diagnostics().say(metrics_failure_ + "; no metrics served");
        }
        return;
    }
    metrics_failure_.clear();
    metrics_listener_ = std::move(*started);
}

unsigned short GatewaySession::metrics_port() const {
    return metrics_listener_ ? metrics_listener_->port() : 0;
}

// Also runs for the listener's scrapes, so it reads the atomics, the tally and the controller but
// not config_, which the session's thread may be replacing.
std::string GatewaySession::metrics_text() const {
    metrics::MetricsSnapshot snapshot;
    snapshot.deliveries_by_camera = tally_.counts_by_camera();
    snapshot.link_up = link_up_.load();
    snapshot.archive_write_errors = archive_write_errors_.load();
    if (const double last = last_plate_unix_seconds_.load(); last > 0) {
        snapshot.last_plate_unix_seconds = last;
    }
    if (controller_) {
        snapshot.sdk_loaded = controller_->sdk_problem().empty();
        snapshot.video_servers_connected = controller_->video_servers_connected();
        snapshot.backlog_depth = controller_->backlog_depth();
        snapshot.archive_free_bytes = controller_->archive_free_bytes();
    }
    snapshot.config_read_successful = config_read_ok_.load();
    snapshot.config_read_success_unix_seconds = config_read_unix_seconds_.load();
    snapshot.version = platform::version;
    std::string text = metrics::render_metrics(snapshot);
    if (controller_) text += controller_->outputs_metrics_text();
    return text;
}

GatewaySession::~GatewaySession() {
    // Needed although the members clean up after themselves: members declared after controller_
    // would be destroyed before it, while its threads could still report into them.
    stop();
}

void GatewaySession::start(Clock::time_point now) {
    if (!controller_) return;
    // The result can be ignored, because a read at start does not return false.
    read_config(true);
    apply_config();
    controller_->start();
    video_connect_due_ = now + video_connect_delay;
    status_poll_due_ = now + status_poll_period;
}

// Gives the earlier of the two deadlines, or the one that is set, or nothing. After a start at 0
// ms that is 100 ms, and once the connection is made, 1200 ms.
std::optional<GatewaySession::Clock::time_point> GatewaySession::next_deadline() const {
    if (video_connect_due_ && status_poll_due_) {
        return std::min(*video_connect_due_, *status_poll_due_);
    }
    return video_connect_due_ ? video_connect_due_ : status_poll_due_;
}

void GatewaySession::advance(Clock::time_point now) {
    if (!controller_) return;
    if (video_connect_due_ && *video_connect_due_ <= now) {
        video_connect_due_.reset();
        controller_->connect_video_servers(config_.kiv_servers);
    }
    // The deadline moves in whole periods and so keeps its rhythm. If 1200 ms was due and the call
    // comes at 5000 ms, it steps through 2400, 3600 and 4800 to 6000, and a single poll follows.
    if (status_poll_due_ && *status_poll_due_ <= now) {
        while (*status_poll_due_ <= now) *status_poll_due_ += status_poll_period;
        poll_status();
    }
}

void GatewaySession::poll_status() {
    if (!controller_) return;
    bool video_up = false;
    bool link_up = false;
    // When the states are not available both flags may still be false, so the tracker is told of
    // that separately.
    const bool available = controller_->query_connection_states(video_up, link_up);
    const StatusPoll::Change change = status_poll_.update(available, video_up, link_up);
    if (change.video_changed)
        view_.show_connection_state(Connection::video, status_poll_.video_up());
    if (change.link_changed) view_.show_connection_state(Connection::link, status_poll_.link_up());
    // Without an answer the list last shown stays as it is; otherwise the view is told only when
    // the list differs.
    if (available) {
        std::vector<std::string> down = controller_->video_servers_down();
        if (down != video_servers_down_) {
            video_servers_down_ = std::move(down);
            view_.show_video_servers_down(video_servers_down_);
        }
    }
    // Copied into an atomic because status_poll_ belongs to the session's thread and a scrape may
    // not read it.
    link_up_.store(status_poll_.link_up());
    for (const std::string& line : change.lines) view_.log_utf8(line);
}

void GatewaySession::reload_settings() {
    if (!controller_ || !read_config(false)) return;
    apply_config();
    controller_->connect_video_servers(config_.kiv_servers);
}

std::string GatewaySession::settings_path() const {
    return settings_path_.empty() ? platform::settings_path() : settings_path_;
}

records::SettingsFile GatewaySession::open_settings() const {
    records::SettingsFile file;
    file.open(settings_path());
    return file;
}

// Reads the file afresh instead of using config_, so a dialog starts from what is on disk, even if
// the running settings differ after a refused reload.
ProgramSettings GatewaySession::load_program_settings() const {
    const records::GatewayConfig config = records::load_gateway_config(settings_path());
    return ProgramSettings{config.zolt_servers, config.channels, config.additional};
}

platform::Status GatewaySession::save_program_settings(const ProgramSettings& settings) {
    records::SettingsFile file = open_settings();
    bool ok = file.save_zolt_servers(settings.servers);
    // The save stands left of && so that it runs even after an earlier one failed; with ok first,
    // one failure would skip the remaining families.
    ok = file.save_channels(settings.channels) && ok;
    ok = file.save_additional_settings(settings.switches) && ok;
    if (controller_ && read_config(false)) apply_config();
    return saved(ok, file, settings_path());
}

std::vector<records::KivServer> GatewaySession::load_video_servers() const {
    return records::load_gateway_config(settings_path()).kiv_servers;
}

platform::Status GatewaySession::save_video_servers(
    const std::vector<records::KivServer>& servers) {
    records::SettingsFile file = open_settings();
    const bool ok = file.save_kiv_servers(servers);
    // Only the video servers are reconnected here; apply_config() is not called, so the
    // controller's other settings and the metrics listener are left alone.
    if (controller_ && read_config(false)) controller_->connect_video_servers(config_.kiv_servers);
    return saved(ok, file, settings_path());
}

platform::Status GatewaySession::save_window_placement(const records::WindowPlacement& placement) {
    records::SettingsFile file = open_settings();
    return saved(file.save_window_placement(placement), file, settings_path());
}

// Repeated calls find everything already empty. Afterwards next_deadline() gives nothing, and
// start(), advance(), poll_status() and reload_settings() return at once on the null controller.
void GatewaySession::stop() {
    video_connect_due_.reset();
    status_poll_due_.reset();
    // No scrape may reach into the controller once it goes. Then the worker
    // and the link are joined (the link reports what still waited); nothing
    // reports afterwards.
    metrics_listener_.reset();
    metrics_listen_.clear();
    controller_.reset();
}

std::string GatewaySession::sdk_problem() const {
    // Empty after stop() as well, so an empty text means a loaded SDK only while running() is
    // true.
    return controller_ ? controller_->sdk_problem() : std::string();
}

}  // namespace kiv2zolt::core
