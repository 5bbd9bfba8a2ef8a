// From the start of the poll that delivers a plate until its "LPREVENT" line
// has arrived at a loopback access-control server, with the simulated SDK:
// without the archive (640 x 480; goal: median under 1 ms), and with the
// journal and the JPEG picture on at 1920 x 1080 side by side with the same
// without the archive (goal: within 2 x; the archive writes after the link
// has the plate). Every plate comes after the same idle pause as in
// bench_link, as plates come seconds apart in use. The gateway's threads run
// on the client CPU, the server's on the other.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/core/delivery_counter.h"
#include "bench/support/affinity.h"
#include "bench/support/side_by_side.h"
#include "gateway/core/controller.h"
#include "gateway/records/settings_file.h"
#include "tests/gateway/core/loopback_zolt_server.h"
#include "tests/gateway/core/test_support.h"

using namespace kiv2zolt;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto idle_pause = std::chrono::milliseconds(50);

using bench_core::DeliveryCounter;
using bench_core::NullView;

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
// worker is not started, logged in after one warm-up plate.
class Pipeline {
  public:
    Pipeline(Feed& feed, bool archive, int width, int height)
        : feed_(feed),
          size_("width=" + std::to_string(width) + "\nheight=" + std::to_string(height) + "\n") {
        records::SettingsFile settings;
        settings.open(home_.path() + "settings.txt");
        settings.save_zolt_servers({{"127.0.0.1", "operator", "secret", server_->port()}});
        settings.save_channels({{1, "1", 2, 0}});
        settings.save_additional_settings({archive, archive});
        controller::ControllerOptions options;
        options.sdk_path = KIV_SIM_SDK_PATH;
        options.settings_path = home_.path() + "settings.txt";
        options.archive_root = home_.path();
        options.start_worker = false;
        options.reports.delivery = deliveries_.observer();
        controller_ = std::make_unique<controller::Controller>(&view_, nullptr, options);
        controller_->apply_settings(records::load_gateway_config(options.settings_path));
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

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void BM_PlateToServer_NoArchive(benchmark::State& state) {
    bench_support::pin_current_thread(bench_support::kClientCpu);
    Feed feed;
    Pipeline pipeline(feed, false, 640, 480);
    bench_support::Samples latency("us", {40, 200, 30.0, 0.03});
    latency.run(state, [&] { return seconds(pipeline.deliver()); });
}
BENCHMARK(BM_PlateToServer_NoArchive)->UseRealTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The journal and the picture archived ("library") against the same plates
// and pictures without the archive ("raw"), alternating.
void BM_PlateToServer_Archive1080p(benchmark::State& state) {
    bench_support::pin_current_thread(bench_support::kClientCpu);
    Feed feed;
    Pipeline archived(feed, true, 1920, 1080);
    Pipeline bare(feed, false, 1920, 1080);
    bench_support::SideBySide latency(bench_support::Figure::kMicrosecondsPerItem, 1, "us",
                                      {20, 100, 30.0, 0.03});
    latency.run(
        state, [&] { return seconds(archived.deliver()); },
        [&] { return seconds(bare.deliver()); });
}
BENCHMARK(BM_PlateToServer_Archive1080p)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
