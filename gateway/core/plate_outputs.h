// The controller's own outputs of a plate, in the order the controller
// registers them: the view, the access-control link, the archive and the
// picture control (plate_output.h says what an output is).
//
// Threads: take() on the worker; apply_settings() on the session's thread;
// the other operations where they say.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gateway/core/event_log_text.h"
#include "gateway/core/interface_kiv2zolt_view.h"
#include "gateway/core/picture_painter.h"
#include "gateway/core/plate_output.h"
#include "gateway/link/zolt_link.h"
#include "gateway/metrics/delivery_counts.h"
#include "gateway/records/plate_archive.h"

namespace kiv2zolt::core {

// Shows the plate on the view (the window or the console); nothing without one.
class ViewOutput final : public PlateOutput {
  public:
    explicit ViewOutput(interfaces::InterfaceKiv2ZoltView* view) : view_(view) {}
    void take(const PlateEvent& event) override;

  private:
    interfaces::InterfaceKiv2ZoltView* const view_;
};

// Hands the plate to the access-control link as the command of its channel
// (a hand-over that never waits), or tells why it is not sent.
class LinkOutput final : public PlateOutput {
  public:
    // A plate not handed to the link, with the reason; on the worker.
    using NotHandedOver =
        std::function<void(int camera, metrics::NotSentReason reason, const std::string& plate)>;

    LinkOutput(link::ZoltLink& link, NotHandedOver not_handed_over)
        : link_(link), not_handed_over_(std::move(not_handed_over)) {}
    void take(const PlateEvent& event) override;

    // Why the plate cannot make a command: no camera number, no channel, no
    // text, or a channel without an access point; nothing when it can.
    static std::optional<metrics::NotSentReason> refusal(const PlateEvent& event);

  private:
    link::ZoltLink& link_;
    const NotHandedOver not_handed_over_;
};

// Writes the journal line and the picture when their switches are on. A plate
// whose time is 1 or less (30 December 1899 or before) or no valid date is
// not archived. Tells the event log when writes start failing and when they
// work again, and counts every failed write.
class ArchiveOutput final : public PlateOutput {
  public:
    struct Reports {
        // UTF-8 line, warning or not; on the worker.
        std::function<void(const std::string& utf8, bool warning)> event_log;
        // One call per failed write; on the worker.
        std::function<void()> write_failed;
    };

    // `file_system` must outlive the output.
    ArchiveOutput(const std::string& root_folder, platform::FileSystem& file_system,
                  Reports reports);
    void take(const PlateEvent& event) override;
    void apply_settings(const records::GatewayConfig& config) override;

    // The archive's name of the picture the last take() saved ("<day
    // folder>/<file>"), or empty. Worker only.
    const std::string& saved_picture() const { return saved_picture_; }
    bool saves_images() const { return save_images_.load(); }
    // "<root>plates". Any thread.
    std::string archive_folder() const { return archive_.archive_folder(); }

  private:
    records::PlateArchive archive_;
    const Reports reports_;
    ArchiveWriteReport write_report_;  // worker only
    std::string saved_picture_;        // worker only
    std::atomic<bool> save_text_{false};
    std::atomic<bool> save_images_{false};
};

// Draws the plate's picture into the picture control and keeps it for a
// redraw.
class PictureOutput final : public PlateOutput {
  public:
    explicit PictureOutput(PictureSurface* surface) : painter_(surface) {}
    void take(const PlateEvent& event) override;
    // Draws the last picture again; skips instead of waiting while the
    // worker draws. Any thread.
    void redraw();

  private:
    std::mutex mutex_;  // last_ and the painter
    PicturePainter painter_;
    std::shared_ptr<const PlatePicture> last_;
};

}  // namespace kiv2zolt::core
