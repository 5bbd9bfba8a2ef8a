// The plate pipeline of the plate-to-server rows: the simulated SDK's feed,
// and a gateway (settings, loopback access-control server, controller) that
// delivers one plate at a time, from the start of the poll until its
// "LPREVENT" line has arrived at the server. Every plate comes after the same
// idle pause as in bench_link, as plates come seconds apart in use. Make a
// Pipeline on the client CPU: its server runs on the other.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/core/delivery_counter.h"
#include "bench/support/affinity.h"
#include "gateway/core/controller.h"
#include "gateway/records/settings_file.h"
#include "tests/gateway/core/loopback_zolt_server.h"
#include "tests/gateway/core/test_support.h"

namespace bench_core {

using Clock = std::chrono::steady_clock;

inline constexpr auto idle_pause = std::chrono::milliseconds(50);

inline double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The feed folder of the simulated SDK, which every controller of the
// process shares (the SDK is loaded once).
class Feed {
  public:
    Feed()
        : feed_env_("KIV_SIM_FEED", home_.path() + "feed"),
          key_env_("XDG_CONFIG_HOME", home_.path() + "config") {
        std::filesystem::create_directories(home_.path() + "feed");
    }
    void add(const std::string& content) {
        core_test::write_plate_file(home_.path() + "feed", "p", content);
    }

  private:
    core_test::TempDir home_;
    core_test::ScopedEnv feed_env_;
    core_test::ScopedEnv key_env_;
};

// A home folder with settings, the loopback server and a controller whose
// worker is not started, logged in after one warm-up plate. `archive`: the
// journal and the JPEG picture; width x height: the SDK's picture; `mqtt`:
// the [Mqtt] section (none when its broker is empty); `outputs`: registered
// with the controller, as a program does.
class Pipeline {
  public:
    Pipeline(Feed& feed, bool archive, int width, int height,
             kiv2zolt::records::MqttSettings mqtt = {},
             std::vector<kiv2zolt::core::OutputFactory> outputs = {})
        : feed_(feed),
          size_("width=" + std::to_string(width) + "\nheight=" + std::to_string(height) + "\n") {
        using namespace kiv2zolt;
        records::SettingsFile settings;
        settings.open(home_.path() + "settings.txt");
        settings.save_zolt_servers({{"127.0.0.1", "operator", "secret", server_->port()}});
        settings.save_channels({{1, "1", 2, 0}});
        settings.save_additional_settings({archive, archive});
        if (!mqtt.broker.empty() && !settings.save_mqtt(mqtt)) {
            throw std::runtime_error("cannot save the [Mqtt] settings");
        }
        controller::ControllerOptions controller_options;
        controller_options.sdk_path = KIV_SIM_SDK_PATH;
        controller_options.settings_path = home_.path() + "settings.txt";
        controller_options.archive_root = home_.path();
        controller_options.start_worker = false;
        controller_options.outputs = std::move(outputs);
        controller_options.reports.delivery = deliveries_.observer();
        controller_ = std::make_unique<controller::Controller>(&view_, nullptr, controller_options);
        controller_->apply_settings(records::load_gateway_config(controller_options.settings_path));
        deliver();  // logs the link in
    }

    // One plate from the feed to the server; returns the time from the start
    // of the poll to the line's arrival.
    Clock::duration deliver() {
        if (!deliveries_.wait_for(sent_)) {
            throw std::runtime_error("the link did not finish the previous delivery");
        }
        std::this_thread::sleep_for(idle_pause);
        feed_.add("camera=1\ntime=now\nplate=A" + std::to_string(sent_) + "\n" + size_);
        const auto start = Clock::now();
        controller_->poll_plate();
        const auto arrived = server_->wait_for_arrival("LPREVENT", ++sent_);
        if (!arrived) {
            throw std::runtime_error("the plate did not arrive at the server");
        }
        return *arrived - start;
    }

    // Plates delivered so far, the warm-up plate included.
    std::size_t sent() const { return sent_; }

  private:
    Feed& feed_;
    core_test::TempDir home_;
    std::string size_;
    std::unique_ptr<core_test::LoopbackZoltServer> server_ =
        bench_support::started_on(bench_support::kServerCpu,
                                  [] { return std::make_unique<core_test::LoopbackZoltServer>(); });
    DeliveryCounter deliveries_;
    NullView view_;
    std::unique_ptr<controller::Controller> controller_;
    std::size_t sent_ = 0;
};

}  // namespace bench_core
