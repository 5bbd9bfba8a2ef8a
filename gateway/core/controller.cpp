/*
 * Asks the video SDK for recognised plates and hands each one to a list of outputs. The
 * constructor builds the outputs and loads the SDK; the worker repeats poll_once(), which builds
 * an event and passes it on through hand_out(): first to the view and the link, then to the
 * archive, the picture and any added outputs. settings_mutex_ keeps the channel table and the
 * first two outputs in step with apply_settings(). The SDK and the frame buffer live in a shared
 * state that the worker holds too, so the destructor can abandon a call that does not return.
 */
#include "gateway/core/controller.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/codepage.h"
#include "platform/diagnostics.h"
#include "platform/ole_date.h"
#include "platform/program_paths.h"

using namespace kiv2zolt;

namespace controller {

namespace {

// The SDK's size outputs come from outside: a picture that would not fit in the
// frame buffer, or has no pixels, is treated as absent.
bool picture_fits(int width, int height, std::size_t buffer_size) {
    // Three bytes a pixel: 1920 x 1080 needs 6,220,800. The factors are widened before the
    // multiplication, because 40000 x 40000 x 3 would overflow an int, while even the two largest
    // ints times 3 stay below 2^64.
    return width > 0 && height > 0 &&
           static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 3 <=
               buffer_size;
}

// The instant of local calendar fields: Unix milliseconds (to the second) and
// the offset from UTC then; nothing when the C library cannot tell.
void set_instant(core::PlateEvent& event) {
    const platform::CalendarTime& when = *event.local_time;
    std::tm fields{};
    fields.tm_year = when.year - 1900;
    fields.tm_mon = when.month - 1;
    fields.tm_mday = when.day;
    fields.tm_hour = when.hour;
    fields.tm_min = when.minute;
    fields.tm_sec = when.second;
    // Copied before mktime(), which may rewrite its argument. The same fields are read once as
    // local time and once as UTC, and the difference is the offset: for 15:00 in a zone three
    // hours ahead of UTC, mktime() gives 12:00 UTC and timegm() 15:00 UTC, so 10800 seconds.
    std::tm as_utc = fields;
    fields.tm_isdst = -1;
    const std::time_t instant = std::mktime(&fields);
    const std::time_t local_as_utc = ::timegm(&as_utc);
    if (instant == static_cast<std::time_t>(-1) || local_as_utc == static_cast<std::time_t>(-1))
        return;
    event.unix_ms = static_cast<std::int64_t>(instant) * 1000;
    event.utc_offset_seconds = static_cast<int>(local_as_utc - instant);
}

}  // namespace

Controller::Controller(interfaces::InterfaceKiv2ZoltView* view, core::PictureSurface* surface,
                       ControllerOptions options)
    : reports_(std::move(options.reports)),
      after_poll_(std::move(options.after_poll)),
      link_(reports_.delivery) {
    platform::FileSystem& file_system =
        options.file_system != nullptr ? *options.file_system : platform::default_file_system();
    outputs_.push_back(std::make_unique<core::ViewOutput>(view));
    outputs_.push_back(std::make_unique<core::LinkOutput>(link_, reports_.not_handed_over));
    // The view and the link, so 2: outputs below this index are called under settings_mutex_, the
    // later ones without it. An output added before this line joins the locked group.
    settled_outputs_ = outputs_.size();
    auto archive = std::make_unique<core::ArchiveOutput>(
        options.archive_root, file_system,
        core::ArchiveOutput::Reports{reports_.event_log, reports_.archive_write_failed});
    archive_output_ = archive.get();
    outputs_.push_back(std::move(archive));
    auto picture = std::make_unique<core::PictureOutput>(surface);
    picture_output_ = picture.get();
    outputs_.push_back(std::move(picture));
    const core::OutputContext context{
        options.archive_root.empty() ? platform::program_folder() : options.archive_root,
        reports_.event_log};
    for (const core::OutputFactory& make : options.outputs) {
        if (std::unique_ptr<core::PlateOutput> output = make ? make(context) : nullptr) {
            outputs_.push_back(std::move(output));
        }
    }

    shared_->frame.assign(frame_buffer_size, 0);
    // The link says each of its causes (unreachable, login refused) once.
    link_.set_diagnostic_handler(
        [](const std::string& text) { platform::diagnostics().say(text); });
    sdk_loaded_ = shared_->sdk.load(options.sdk_path);
    if (sdk_loaded_.ok()) {
        shared_->sdk.api().KIV_Init();
    }
    try {
        core::ArchiveUpkeep::EventLog upkeep_log;
        // Left empty when there is no event log, because ArchiveUpkeep tests its callback before
        // use; a lambda around an empty function would pass that test and throw when called.
        if (reports_.event_log) {
            upkeep_log = [log = reports_.event_log](const std::string& utf8) { log(utf8, false); };
        }
        upkeep_.emplace(std::move(options.settings_path), options.archive_root,
                        std::move(upkeep_log));
        if (options.start_worker) start_worker();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the upkeep thread and the
        // SDK are shut down here, in the destructor's order.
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
        // Set under the mutex so that the change cannot fall between the worker's test of stop_
        // and its wait, which would lose the wake-up and cost up to a full poll period.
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
                // The gate is free only when no event is being handed out, so a plate already past
                // the SDK call is finished first; a call that returns later sees the flag in
                // poll_once() and drops its plate.
                std::lock_guard gate(shared_->gate);
                shared_->abandoned = true;
            }
            worker_.detach();
            if (reports_.stuck) reports_.stuck("KIV_AvtoGetPlateNumber");
            return;  // the outputs and the link are destroyed with the members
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
    // The outputs, then the link, are destroyed with the members, after the
    // SDK is gone.
}

void Controller::start_worker() {
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
}

void Controller::apply_settings(const records::GatewayConfig& config) {
    {
        // hand_out() takes the same mutex, so for the view and the link a plate meets either the
        // old channels and server or the new ones, not a mixture.
        std::lock_guard lock(settings_mutex_);
        channels_ = config.channels;
        // Without a usable server (none, no operator name, a password that
        // cannot be read) nothing is sent and the connection is closed.
        if (const records::ZoltServer* server = config.usable_zolt_server()) {
            link_.configure(server->host, server->port, server->user_name, server->user_pass);
        } else {
            link_.clear();
        }
        for (std::size_t i = 0; i < settled_outputs_; ++i) outputs_[i]->apply_settings(config);
    }
    // These outputs get the settings outside settings_mutex_, just as hand_out() feeds them
    // outside it, so that mutex does not keep their apply_settings() and take() apart.
    for (std::size_t i = settled_outputs_; i < outputs_.size(); ++i) {
        outputs_[i]->apply_settings(config);
    }
    upkeep_->settings_changed(config.additional);
}

std::optional<std::uint64_t> Controller::archive_free_bytes() const {
    const std::string folder = archive_output_->archive_folder();  // "<root>plates"
    // Cuts the six letters of "plates": "/srv/gate/plates" gives "/srv/gate/", which is asked when
    // the archive folder cannot be, for instance before it exists.
    const std::string root = folder.substr(0, folder.size() - 6);
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0 && ::statvfs(root.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

std::string Controller::outputs_metrics_text() const {
    std::string text;
    for (const std::unique_ptr<core::PlateOutput>& output : outputs_) {
        text += output->metrics_text();
    }
    return text;
}

void Controller::connect_video_servers(const std::vector<records::KivServer>& servers) {
    if (!shared_->sdk.ready()) {
        return;
    }
    const SdkEntryPoints& sdk = shared_->sdk.api();
    sdk.KIV_ServersDisconnect();
    sdk.KIV_ServersDelAll();
    // Emptied together with the SDK's list, so a repeated call replaces the servers;
    // query_connection_states() later finds the names by the numbers stored here.
    server_names_.clear();
    for (const records::KivServer& server : servers) {
        if (server.password_unreadable) {
            continue;  // reported by the settings file; no login with a wrong password
        }
        int server_number = 0;
        sdk.KIV_ServerAddEx(server.host.c_str(), server.port, server.traffic, 0,
                            server.password.c_str(), &server_number);
        server_names_.emplace_back(server_number, server.host + ':' + std::to_string(server.port));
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
    std::vector<std::string> down;
    for (int number = 1; number <= count; ++number) {
        int state = 0;
        // A failed query returns before any result is stored, so the connected count, the names of
        // servers that are down and both output arguments keep their earlier values.
        if (sdk.KIV_ServerGetState(number, &state) != 0) {
            return false;
        }
        if (state == KIV_SERVER_STATE_CONNECTED) {
            ++connected;
            continue;
        }
        const auto named = std::find_if(server_names_.begin(), server_names_.end(),
                                        [number](const auto& n) { return n.first == number; });
        if (named != server_names_.end()) {
            down.push_back(named->second);
        } else {
            down.push_back(std::string("#").append(std::to_string(number)));
        }
    }
    video_connected_.store(connected);
    servers_down_ = std::move(down);
    video_up = connected > 0;
    link_up = link_.is_logged_in();
    return true;
}

void Controller::redraw_picture() {
    picture_output_->redraw();
}

bool Controller::sleep_until_next_poll() {
    std::unique_lock lock(stop_mutex_);
    // wait_for() returns the predicate's value, so the negation gives true when the period ran out
    // and polling goes on, and false on a stop, even one set before the wait.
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

// Only reports; the event is handed out either way. isfinite() is tested first so that NaN or
// infinity never reaches the conversion, and the picture cases count only when the archive saves
// images.
void Controller::check_archivable(double time, bool picture_present, int width, int height,
                                  int data_size) {
    platform::Diagnostics& say = platform::diagnostics();
    if (!std::isfinite(time) || !platform::ole_to_calendar(time)) {
        say.report("plate time",
                   "a plate's time from the video SDK is no valid date; such plates are sent "
                   "but neither archived nor shown");
    } else if (!(time > 1.0)) {
        say.report("plate time",
                   "a plate's time from the video SDK is 1 or less (30 December 1899 or "
                   "before); such plates are sent and shown but not archived");
    }
    const bool saves_images = archive_output_->saves_images();
    if (saves_images && width > 0 && height > 0 && !picture_present) {
        say.report("plate picture",
                   "a plate picture from the video SDK does not fit the frame buffer; such "
                   "pictures are not saved");
    } else if (saves_images && picture_present && data_size > 0 &&
               static_cast<std::size_t>(data_size) > shared_->frame.size()) {
        say.report("plate picture",
                   "a plate picture's size from the video SDK is larger than the frame buffer; "
                   "such pictures are not saved");
    }
}

void Controller::poll_plate() {
    poll_once(*shared_);
}

core::PlateEvent Controller::make_event(int camera, double time, std::string_view plate) const {
    core::PlateEvent event;
    event.camera = camera;
    event.time = time;
    event.text = platform::narrow_to_utf8(plate);
    if (std::isfinite(time)) event.local_time = platform::ole_to_calendar(time);
    // set_instant() dereferences local_time, hence the test; a time with no calendar date leaves
    // the event without local time or instant, but it is still handed out.
    if (event.local_time) set_instant(event);
    return event;
}

// Polls once and returns false only when the destructor has given up on the worker; no plate, or
// no ready SDK, still gives true, so that the loop goes on. The gate is held from the end of the
// SDK call until the last output has taken the event.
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
    const int rc = shared.sdk.api().KIV_AvtoGetPlateNumber(
        plate_buffer, &unread, &camera, &time, picture_format, frame_offset, shared.frame.data(),
        static_cast<int>(shared.frame.size()), &width, &height, &data_size);
    // Nothing of the controller is touched before this point once the call
    // has begun: it may have been given up on meanwhile.
    const std::lock_guard gate(shared.gate);
    if (shared.abandoned) {
        return false;
    }
    if (rc != 0) {
        return true;
    }
    const bool picture_present = picture_fits(width, height, shared.frame.size());
    if (reports_.plate) reports_.plate(camera, time);
    check_archivable(time, picture_present, width, height, data_size);

    // Never read beyond the 16 bytes, even when the SDK left no terminator.
    core::PlateEvent event = make_event(
        camera, time, std::string_view(plate_buffer, strnlen(plate_buffer, sizeof plate_buffer)));
    std::shared_ptr<core::PlatePicture> picture;
    if (picture_present) {
        picture = std::make_shared<core::PlatePicture>();
        picture->width = width;
        picture->height = height;
    }
    hand_out(event, std::move(picture));
    return true;
}

void Controller::hand_out(core::PlateEvent& event, std::shared_ptr<core::PlatePicture> picture) {
    {
        // The lookup and the hand-over to the link see one version of the
        // settings.
        std::lock_guard lock(settings_mutex_);
        // The first channel with the camera's number wins; with none, the event goes out with its
        // channel as make_event() left it.
        for (const records::AvtoChannelData& channel : channels_) {
            if (channel.camera == event.camera) {
                event.channel = channel;
                break;
            }
        }
        for (std::size_t i = 0; i < settled_outputs_; ++i) outputs_[i]->take(event);
    }
    // The view and the link never look at the picture: it is copied out of
    // the frame buffer only once the gate has its command.
    if (picture) {
        const auto begin = shared_->frame.begin();
        // The next poll reuses the frame buffer, so the outputs get a copy of the pixels.
        // picture_fits() has already ensured that the range ends inside the buffer: 640 x 480
        // gives 921,600 bytes.
        picture->bgr.assign(
            begin, begin + static_cast<std::ptrdiff_t>(picture->width) * picture->height * 3);
        event.picture = std::move(picture);
    }
    for (std::size_t i = settled_outputs_; i < outputs_.size(); ++i) {
        outputs_[i]->take(event);
        // The archive is the first output in this loop, so the name it saved is in the event
        // before the picture output and the added ones take it.
        if (outputs_[i].get() == archive_output_) {
            event.picture_name = archive_output_->saved_picture();
        }
    }
}

core::ControllerFactory real_controller_factory(ControllerOptions options) {
    // The constructor then starts no worker, which is left to a later start_worker() call. The
    // captured options are const inside the lambda, so each call fills the reports into a fresh
    // copy.
    options.start_worker = false;
    return [options](interfaces::InterfaceKiv2ZoltView* view, core::PictureSurface* surface,
                     const ControllerReports& reports) {
        ControllerOptions with_reports = options;
        with_reports.reports = reports;
        return std::make_unique<Controller>(view, surface, std::move(with_reports));
    };
}

}  // namespace controller
