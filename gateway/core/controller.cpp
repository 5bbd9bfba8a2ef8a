#include "gateway/core/controller.h"

#include <sys/statvfs.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/diagnostics.h"
#include "platform/ole_date.h"

using namespace kiv2zolt;

namespace controller {

namespace {

// The SDK's size outputs come from outside: a picture that would not fit in the
// frame buffer, or has no pixels, is treated as absent.
bool picture_fits(int width, int height, std::size_t buffer_size) {
    return width > 0 && height > 0 &&
           static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 3 <=
               buffer_size;
}

}  // namespace

Controller::Controller(interfaces::InterfaceKiv2ZoltView* view, core::PictureSurface* surface,
                       ControllerOptions options)
    : view_(view),
      reports_(std::move(options.reports)),
      after_poll_(std::move(options.after_poll)),
      painter_(surface),
      archive_(options.archive_root),
      link_(reports_.delivery) {
    shared_->frame.assign(frame_buffer_size, 0);
    // The link says each of its causes (unreachable, login refused) once.
    link_.set_diagnostic_handler(
        [](const std::string& text) { platform::diagnostics().say(text); });
    sdk_loaded_ = shared_->sdk.load(options.sdk_path);
    if (sdk_loaded_.ok()) {
        shared_->sdk.api().KIV_Init();
    }
    try {
        upkeep_.emplace(std::move(options.settings_path), options.archive_root, reports_.event_log);
        if (options.start_worker) start_worker();
    } catch (...) {
        upkeep_.reset();
        if (shared_->sdk.ready()) {
            shared_->sdk.api().KIV_Uninit();
        }
        shared_->sdk.unload();
        throw;
    }
}

Controller::~Controller() {
    upkeep_.reset();
    {
        std::lock_guard lock(stop_mutex_);
        stop_.store(true);
    }
    stop_signal_.notify_all();
    if (worker_.joinable()) {
        bool ended = false;
        {
            std::unique_lock done(shared_->done_mutex);
            ended = shared_->done_signal.wait_for(done, worker_stop_limit,
                                                  [this] { return shared_->done; });
        }
        if (!ended) {
            // Only an SDK call holds the worker this long: the rest of a poll
            // never waits. The worker keeps the shared state (and with it
            // the loaded SDK) alive and ends when the call returns.
            {
                std::lock_guard gate(shared_->gate);
                shared_->abandoned = true;
            }
            worker_.detach();
            if (reports_.stuck) reports_.stuck("KIV_AvtoGetPlateNumber");
            return;  // the link is destroyed with the members
        }
        worker_.join();
    }
    if (shared_->sdk.loaded()) {
        if (shared_->sdk.ready()) {
            shared_->sdk.api().KIV_Uninit();
        }
        shared_->sdk.mark_not_ready();
        shared_->sdk.unload();
    }
    // The link is destroyed with the members, after the SDK is gone.
}

void Controller::start_worker() {
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
}

void Controller::apply_settings(const records::GatewayConfig& config) {
    const std::vector<records::ZoltServer>& servers = config.zolt_servers;
    set_channels(config.channels);
    if (!servers.empty()) {
        const records::ZoltServer& first = servers.front();
        // Without a readable password no login is attempted (an empty
        // operator name stops the link before it connects).
        link_.configure(first.host, first.port,
                        first.password_unreadable ? std::string() : first.user_name,
                        first.user_pass);
    }
    const records::AdditionalSettings& additional = config.additional;
    save_plate_text_.store(additional.save_plate_text);
    save_plate_images_.store(additional.save_plate_images);
    upkeep_->settings_changed(additional);
}

std::optional<std::uint64_t> Controller::archive_free_bytes() const {
    const std::string folder = archive_.archive_folder();  // "<root>plates"
    const std::string root = folder.substr(0, folder.size() - 6);
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0 && ::statvfs(root.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

void Controller::connect_video_servers(const std::vector<records::KivServer>& servers) {
    if (!shared_->sdk.ready()) {
        return;
    }
    const SdkEntryPoints& sdk = shared_->sdk.api();
    sdk.KIV_ServersDisconnect();
    sdk.KIV_ServersDelAll();
    for (const records::KivServer& server : servers) {
        if (server.password_unreadable) {
            continue;  // reported by the settings file; no login with a wrong password
        }
        int server_number = 0;
        sdk.KIV_ServerAddEx(server.host.c_str(), server.port, server.traffic, 0,
                            server.password.c_str(), &server_number);
    }
    sdk.KIV_ServersConnect();
    sdk.KIV_AvtoEnablePlateDetect(1);
}

bool Controller::query_connection_states(bool& video_up, bool& link_up) {
    if (!shared_->sdk.ready()) {
        return false;
    }
    const SdkEntryPoints& sdk = shared_->sdk.api();
    const int count = sdk.KIV_ServersGetCount();
    int connected = 0;
    for (int number = 1; number <= count; ++number) {
        int state = 0;
        if (sdk.KIV_ServerGetState(number, &state) != 0) {
            return false;
        }
        if (state == KIV_SERVER_STATE_CONNECTED) {
            ++connected;
        }
    }
    video_connected_.store(connected);
    video_up = connected > 0;
    link_up = link_.is_logged_in();
    return true;
}

void Controller::redraw_picture() {
    std::unique_lock lock(shared_->frame_mutex, std::try_to_lock);
    if (lock.owns_lock() && shared_->picture_width > 0 && shared_->picture_height > 0 &&
        !shared_->frame.empty()) {
        painter_.draw(shared_->frame.data(), shared_->picture_width, shared_->picture_height);
    }
}

void Controller::set_channels(const std::vector<records::AvtoChannelData>& channels) {
    std::lock_guard lock(channel_mutex_);
    channels_ = channels;
}

bool Controller::sleep_until_next_poll() {
    std::unique_lock lock(stop_mutex_);
    return !stop_signal_.wait_for(lock, poll_period, [this] { return stop_.load(); });
}

void Controller::run() {
    // A copy: once the controller gives up on the worker, only this is left.
    const std::shared_ptr<WorkerShared> shared = shared_;
    while (!stop_.load()) {
        if (!poll_once(*shared)) return;  // given up on: touch nothing more
        if (after_poll_) after_poll_();
        if (!sleep_until_next_poll()) {
            break;
        }
    }
    {
        std::lock_guard done(shared->done_mutex);
        shared->done = true;
    }
    shared->done_signal.notify_all();
}

void Controller::report_archive(const records::ArchiveWrite& text,
                                const records::ArchiveWrite& image) {
    if (reports_.archive_write_failed) {
        for (const records::ArchiveWrite* write : {&text, &image}) {
            if (write->outcome == records::ArchiveWrite::Outcome::failed)
                reports_.archive_write_failed();
        }
    }
    if (const std::optional<std::string> line = archive_report_.update({text, image})) {
        if (reports_.event_log) reports_.event_log(*line);
    }
}

void Controller::check_archivable(double time, bool picture_present, int width, int height,
                                  int data_size) {
    platform::Diagnostics& say = platform::diagnostics();
    if (!(time > 1.0) || !std::isfinite(time) || !platform::ole_to_calendar(time)) {
        say.report("plate time",
                   "a plate's time from the video SDK is no valid date; such plates are sent "
                   "but neither archived nor shown");
    }
    if (save_plate_images_.load() && width > 0 && height > 0 && !picture_present) {
        say.report("plate picture",
                   "a plate picture from the video SDK does not fit the frame buffer; such "
                   "pictures are not saved");
    } else if (save_plate_images_.load() && picture_present && data_size > 0 &&
               static_cast<std::size_t>(data_size) > shared_->frame.size()) {
        say.report("plate picture",
                   "a plate picture's size from the video SDK is larger than the frame buffer; "
                   "such pictures are not saved");
    }
}

void Controller::poll_plate() {
    poll_once(*shared_);
}

bool Controller::poll_once(WorkerShared& shared) {
    if (!shared.sdk.ready()) {
        return true;
    }
    const int frame_offset = frame_offset_;
    char plate_buffer[KIV_PLATE_BUFFER_SIZE] = {};
    int unread = 0;
    int camera = 0;
    double time = 0.0;
    int width = 0;
    int height = 0;
    int data_size = 0;
    int rc = 0;
    bool picture_present = false;
    {
        std::lock_guard lock(shared.frame_mutex);
        rc = shared.sdk.api().KIV_AvtoGetPlateNumber(
            plate_buffer, &unread, &camera, &time, picture_format, frame_offset,
            shared.frame.data(), static_cast<int>(shared.frame.size()), &width, &height,
            &data_size);
        if (rc == 0) {
            picture_present = picture_fits(width, height, shared.frame.size());
            shared.picture_width = picture_present ? width : 0;
            shared.picture_height = picture_present ? height : 0;
        }
    }
    // Nothing of the controller is touched before this point once the call
    // has begun: it may have been given up on meanwhile.
    const std::lock_guard gate(shared.gate);
    if (shared.abandoned) {
        return false;
    }
    if (rc != 0) {
        return true;
    }
    // Never read beyond the 16 bytes, even when the SDK left no terminator.
    const std::string plate(plate_buffer, strnlen(plate_buffer, sizeof plate_buffer));
    if (reports_.plate) reports_.plate(camera, time);
    check_archivable(time, picture_present, width, height, data_size);

    // The frame buffer is read here without the frame mutex: only this thread
    // writes it.
    // A failed archive write is reported and the plate goes on to be shown and sent.
    records::ArchiveWrite text;
    records::ArchiveWrite image;
    if (save_plate_text_.load()) {
        text = archive_.save_text(camera, time, plate);
    }
    if (save_plate_images_.load() && picture_present) {
        image = archive_.save_image(camera, time, plate, width, height, shared.frame, data_size);
    }
    report_archive(text, image);

    if (view_ != nullptr) {
        view_->show_plate(camera, time, plate);
    }

    bool found = false;
    std::string point_id;
    int direction = 0;
    {
        std::lock_guard lock(channel_mutex_);
        for (const records::AvtoChannelData& channel : channels_) {
            if (channel.camera == camera) {
                found = true;
                point_id = channel.point_id;
                direction = channel.direction;
                break;
            }
        }
    }
    if (found) {
        link_.send_plate_event(plate, point_id, direction, 0, camera);
    }

    std::unique_lock lock(shared.frame_mutex, std::try_to_lock);
    if (lock.owns_lock() && shared.picture_width > 0 && shared.picture_height > 0 &&
        !shared.frame.empty()) {
        painter_.draw(shared.frame.data(), shared.picture_width, shared.picture_height);
    }
    return true;
}

core::ControllerFactory real_controller_factory(ControllerOptions options) {
    options.start_worker = false;
    return [options](interfaces::InterfaceKiv2ZoltView* view, core::PictureSurface* surface,
                     const ControllerReports& reports) {
        ControllerOptions with_reports = options;
        with_reports.reports = reports;
        return std::make_unique<Controller>(view, surface, std::move(with_reports));
    };
}

}  // namespace controller
