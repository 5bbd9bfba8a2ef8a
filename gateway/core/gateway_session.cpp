#include "gateway/core/gateway_session.h"

#include <utility>

#include "platform/codepage.h"
#include "platform/program_paths.h"

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The access-control link reports each delivery with one of these texts
// (narrow, in the process code page) at the start of its log line.
const std::string& sent_prefix() {
    static const std::string prefix = platform::utf8_to_narrow("Отправлено: ");
    return prefix;
}
const std::string& not_sent_prefix() {
    static const std::string prefix = platform::utf8_to_narrow("Не отправлено: ");
    return prefix;
}

platform::Status saved(bool ok, const std::string& path) {
    return ok ? platform::Status::success()
              : platform::Status::failure("cannot write the settings file " + path);
}

}  // namespace

GatewaySession::GatewaySession(SessionView& view, PictureSurface* surface,
                               const ControllerFactory& factory, std::string settings_path)
    : view_(view), settings_path_(std::move(settings_path)), controller_(factory(&view, surface)) {
    registration_.emplace(*this);
}

GatewaySession::~GatewaySession() {
    stop();
}

void GatewaySession::start(Clock::time_point now) {
    if (!controller_) return;
    controller_->apply_settings();
    controller_->start();
    video_connect_due_ = now + video_connect_delay;
    status_poll_due_ = now + status_poll_period;
}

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
        controller_->connect_video_servers();
    }
    if (status_poll_due_ && *status_poll_due_ <= now) {
        while (*status_poll_due_ <= now) *status_poll_due_ += status_poll_period;
        poll_status();
    }
}

void GatewaySession::poll_status() {
    if (!controller_) return;
    bool video_up = false;
    bool link_up = false;
    const bool available = controller_->query_connection_states(video_up, link_up);
    const gateway_text::StatusPoll::Change change =
        status_poll_.update(available, video_up, link_up);
    if (change.video_changed)
        view_.show_connection_state(Connection::video, status_poll_.video_up());
    if (change.link_changed) view_.show_connection_state(Connection::link, status_poll_.link_up());
    for (const std::string& line : change.lines) view_.log_utf8(line);
}

void GatewaySession::reload_settings() {
    if (!controller_) return;
    controller_->apply_settings();
    controller_->connect_video_servers();
}

std::string GatewaySession::settings_path() const {
    return settings_path_.empty() ? platform::settings_path() : settings_path_;
}

SettingsFile GatewaySession::open_settings() const {
    SettingsFile file;
    file.open(settings_path());
    return file;
}

ProgramSettings GatewaySession::load_program_settings() const {
    SettingsFile file = open_settings();
    ProgramSettings settings;
    settings.channels = file.load_channels();
    settings.servers = file.load_zolt_servers();
    settings.switches = file.load_additional_settings();
    return settings;
}

platform::Status GatewaySession::save_program_settings(const ProgramSettings& settings) {
    SettingsFile file = open_settings();
    bool ok = file.save_zolt_servers(settings.servers);
    ok = file.save_channels(settings.channels) && ok;
    ok = file.save_additional_settings(settings.switches) && ok;
    if (controller_) controller_->apply_settings();
    return saved(ok, settings_path());
}

std::vector<KivServer> GatewaySession::load_video_servers() const {
    return open_settings().load_kiv_servers();
}

platform::Status GatewaySession::save_video_servers(const std::vector<KivServer>& servers) {
    const bool ok = open_settings().save_kiv_servers(servers);
    if (controller_) controller_->connect_video_servers();
    return saved(ok, settings_path());
}

platform::Status GatewaySession::save_window_placement(const WindowPlacement& placement) {
    return saved(open_settings().save_window_placement(placement), settings_path());
}

void GatewaySession::stop() {
    video_connect_due_.reset();
    status_poll_due_.reset();
    // Joins the worker and the link; nothing logs afterwards.
    controller_.reset();
    registration_.reset();
}

std::string GatewaySession::sdk_problem() const {
    return controller_ ? controller_->sdk_problem() : std::string();
}

DeliveryCounts GatewaySession::delivery_counts() const {
    return DeliveryCounts{sent_.load(), not_sent_.load()};
}

void GatewaySession::log_line(const std::string& narrow_text) {
    if (starts_with(narrow_text, sent_prefix())) {
        ++sent_;
    } else if (starts_with(narrow_text, not_sent_prefix())) {
        ++not_sent_;
    }
    view_.log_line(narrow_text);
}
