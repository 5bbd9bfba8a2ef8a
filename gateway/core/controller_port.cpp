/*
 * Adapts the controller to what a gateway session calls. Calls are forwarded to it, while free
 * archive space is worked out here and retention rules also go to an upkeep object held beside it.
 * The controller is built with its worker held back, so polling waits until the session calls
 * start(). The factory at the end builds one such object per call from its own copy of the
 * options.
 */
#include "gateway/core/controller_port.h"

#include <sys/statvfs.h>

#include "gateway/core/archive_upkeep.h"
#include "gateway/records/plate_archive.h"

namespace {

class RealController final : public ControllerPort {
  public:
    RealController(interfaces::InterfaceKiv2ZoltView* view, PictureSurface* surface,
                   controller::ControllerOptions options)
        : controller_(view, surface, without_worker(options)),
          archive_upkeep_(options.settings_path, options.archive_root, options.reports.event_log),
          archive_folder_(PlateArchive(options.archive_root).archive_folder()),
          archive_root_(archive_folder_.substr(0, archive_folder_.size() - 6)) {}

    void start() override { controller_.start_worker(); }
    void apply_settings(const GatewayConfig& config) override {
        controller_.apply_settings(config);
        archive_upkeep_.settings_changed(config.additional);
    }
    void connect_video_servers(const std::vector<KivServer>& servers) override {
        controller_.connect_video_servers(servers);
    }
    int backlog_depth() const override { return controller_.backlog_depth(); }
    int video_servers_connected() const override { return controller_.video_servers_connected(); }
    std::optional<std::uint64_t> archive_free_bytes() const override {
        // The archive's folder once it exists, else the folder it will be made in.
        struct statvfs status {};
        if (::statvfs(archive_folder_.c_str(), &status) != 0 &&
            ::statvfs(archive_root_.c_str(), &status) != 0) {
            return std::nullopt;
        }
        // f_bavail counts blocks of f_frsize bytes. The cast comes before the product to keep it
        // in 64 bits: 2,000,000 blocks of 4096 bytes are 8,192,000,000, too many for 32.
        return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    }
    bool query_connection_states(bool& video_up, bool& link_up) override {
        return controller_.query_connection_states(video_up, link_up);
    }
    std::string sdk_problem() const override {
        return controller_.sdk_ready() ? std::string() : controller_.sdk_error();
    }

  private:
    static controller::ControllerOptions without_worker(controller::ControllerOptions options) {
        options.start_worker = false;
        return options;
    }

    controller::Controller controller_;
    // Archive retention; stopped before the controller.
    ArchiveUpkeep archive_upkeep_;
    // Must stay declared before archive_root_, whose initialiser cuts the six characters of
    // "plates" off it: "/srv/gw/plates" gives "/srv/gw/".
    const std::string archive_folder_;  // "<root>plates"
    const std::string archive_root_;
};

}  // namespace

ControllerFactory real_controller_factory(controller::ControllerOptions options) {
    return [options](interfaces::InterfaceKiv2ZoltView* view, PictureSurface* surface,
                     const controller::ControllerReports& reports) {
        controller::ControllerOptions with_reports = options;
        // Replaces the reports as a whole; callbacks set in the factory's options are not used.
        with_reports.reports = reports;
        return std::make_unique<RealController>(view, surface, std::move(with_reports));
    };
}
