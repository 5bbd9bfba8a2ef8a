/*
 * Turns one plate event into separate effects: text on the view, a command on the link, files in
 * the archive and a drawn picture. Each take() judges for itself whether the event holds what it
 * needs. The archive's switches are atomics because settings arrive on another thread than plates,
 * and the kept picture is shared with redraw() under a mutex.
 */
#include "gateway/core/plate_outputs.h"

#include <utility>

namespace kiv2zolt::core {

void ViewOutput::take(const PlateEvent& event) {
    if (view_ != nullptr) view_->show_plate(event.camera, event.time, event.text);
}

// The first failing check names the reason, so a plate with camera 0 and no text gives no_camera.
// The channel check must stay ahead of the access point check, which dereferences the channel.
std::optional<metrics::NotSentReason> LinkOutput::refusal(const PlateEvent& event) {
    using metrics::NotSentReason;
    if (event.camera <= 0) return NotSentReason::no_camera;
    if (!event.channel) return NotSentReason::no_channel;
    if (event.text.empty()) return NotSentReason::empty_text;
    // The command's words are separated by single blanks: an access point of
    // nothing but blanks would shift the words after it.
    if (event.channel->point_id.find_first_not_of(" \t\r\n") == std::string::npos)
        return NotSentReason::no_access_point;
    return std::nullopt;
}

void LinkOutput::take(const PlateEvent& event) {
    if (const std::optional<metrics::NotSentReason> reason = refusal(event)) {
        if (not_handed_over_) not_handed_over_(event.camera, *reason, event.text);
        return;
    }
    // refusal() returned nothing, so the channel is known to hold a value here.
    link_.send_plate_event(event.text, event.channel->point_id, event.channel->direction, 0,
                           event.camera);
}

ArchiveOutput::ArchiveOutput(const std::string& root_folder, platform::FileSystem& file_system,
                             Reports reports)
    : archive_(root_folder, file_system), reports_(std::move(reports)) {}

void ArchiveOutput::apply_settings(const records::GatewayConfig& config) {
    save_text_.store(config.additional.save_plate_text);
    save_images_.store(config.additional.save_plate_images);
}

void ArchiveOutput::take(const PlateEvent& event) {
    // Cleared ahead of the early return, so that a plate that is not archived does not leave the
    // previous plate's picture name behind.
    saved_picture_.clear();
    // A time of 1 or less would land in a folder of December 1899.
    if (!(event.time > 1.0) || !event.local_time) return;
    // A failed write is reported; the plate has been shown and handed to the
    // link already.
    records::ArchiveWrite text;
    records::ArchiveWrite image;
    if (save_text_.load()) text = archive_.save_text(event.camera, event.time, event.text);
    if (save_images_.load() && event.picture) {
        const PlatePicture& picture = *event.picture;
        std::string path;
        image =
            archive_.save_image(event.camera, event.time, event.text, picture.width, picture.height,
                                picture.bgr, static_cast<int>(picture.bgr.size()), &path);
        const std::string folder = archive_.archive_folder() + "/";
        // With the folder "/x/plates/", a path "/x/plates/d/f" is kept as "d/f"; a path that does
        // not start with the folder leaves the name empty.
        if (path.starts_with(folder)) saved_picture_ = path.substr(folder.size());
    }
    if (reports_.write_failed) {
        for (const records::ArchiveWrite* write : {&text, &image}) {
            if (write->outcome == records::ArchiveWrite::Outcome::failed) reports_.write_failed();
        }
    }
    if (const std::optional<std::string> line = write_report_.update({text, image})) {
        if (reports_.event_log) {
            reports_.event_log(*line, write_report_.failing());
        }
    }
}

void PictureOutput::take(const PlateEvent& event) {
    std::lock_guard lock(mutex_);
    // Replaced even when the event has no picture, so redraw() cannot bring back an earlier
    // plate's.
    last_ = event.picture;
    if (last_) painter_.draw(last_->bgr.data(), last_->width, last_->height);
}

void PictureOutput::redraw() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && last_) painter_.draw(last_->bgr.data(), last_->width, last_->height);
}

}  // namespace kiv2zolt::core
