#include "gateway/core/controller_port.h"

#include "gateway/core/archive_upkeep.h"

namespace {

class RealController final : public ControllerPort {
  public:
    RealController(interfaces::InterfaceKiv2ZoltView* view, PictureSurface* surface,
                   controller::ControllerOptions options)
        : controller_(view, surface, without_worker(options)),
          archive_upkeep_(options.settings_path, options.archive_root, options.reports.event_log) {}

    void start() override { controller_.start_worker(); }
    void apply_settings(const GatewayConfig& config) override {
        controller_.apply_settings(config);
        archive_upkeep_.settings_changed(config.additional);
    }
    void connect_video_servers(const std::vector<KivServer>& servers) override {
        controller_.connect_video_servers(servers);
    }
    int backlog_depth() const override { return controller_.backlog_depth(); }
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
};

}  // namespace

ControllerFactory real_controller_factory(controller::ControllerOptions options) {
    return [options](interfaces::InterfaceKiv2ZoltView* view, PictureSurface* surface,
                     const controller::ControllerReports& reports) {
        controller::ControllerOptions with_reports = options;
        with_reports.reports = reports;
        return std::make_unique<RealController>(view, surface, std::move(with_reports));
    };
}
