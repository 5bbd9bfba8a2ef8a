// A stand-in controller for the session and the window tests: it counts what
// it is asked and answers the connection-state query from its log, which the
// test changes. Used on the session's thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gateway/core/controller.h"

namespace test_support {

// What the session did with its controller, and what the stand-in answers.
struct ControllerLog {
    int created = 0;
    int apply_settings = 0;
    int connect_video_servers = 0;
    int queries = 0;
    bool states_available = true;
    bool video_up = false;
    bool link_up = false;
    std::vector<std::string> video_down;  // "host:port" of the servers down
    bool destroyed = false;
    // The settings last applied, and where the controller would report.
    kiv2zolt::records::GatewayConfig config;
    controller::ControllerReports reports;
    // What the outputs add to a scrape.
    std::string outputs_metrics;
    // "apply", "start", "connect", in the order they came.
    std::vector<std::string> calls;
};

class FakeController final : public kiv2zolt::core::ControllerPort {
  public:
    explicit FakeController(std::shared_ptr<ControllerLog> log) : log_(std::move(log)) {
        ++log_->created;
    }
    ~FakeController() override { log_->destroyed = true; }
    void start() override { log_->calls.push_back("start"); }
    void apply_settings(const kiv2zolt::records::GatewayConfig& config) override {
        log_->config = config;
        ++log_->apply_settings;
        log_->calls.push_back("apply");
    }
    void connect_video_servers(const std::vector<kiv2zolt::records::KivServer>&) override {
        ++log_->connect_video_servers;
        log_->calls.push_back("connect");
    }
    bool query_connection_states(bool& video_up, bool& link_up) override {
        ++log_->queries;
        if (!log_->states_available) return false;
        video_up = log_->video_up;
        link_up = log_->link_up;
        return true;
    }
    std::vector<std::string> video_servers_down() const override { return log_->video_down; }

    std::string outputs_metrics_text() const override { return log_->outputs_metrics; }

  private:
    std::shared_ptr<ControllerLog> log_;
};

inline kiv2zolt::core::ControllerFactory fake_controller_factory(
    std::shared_ptr<ControllerLog> log) {
    return [log](interfaces::InterfaceKiv2ZoltView*, kiv2zolt::core::PictureSurface*,
                 const controller::ControllerReports& reports) {
        log->reports = reports;
        return std::make_unique<FakeController>(log);
    };
}

}  // namespace test_support
