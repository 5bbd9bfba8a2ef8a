// A retention pass over a year of archive (365 day folders of 1,000 pictures
// each, empty files) and what it does to the plate pipeline meanwhile: the
// median time from the start of a plate's poll to the arrival of its line at
// a loopback access-control server (archive on, 640 x 480), first without the
// pass and then while the pass runs on its own low-priority thread. Counters:
// pass_s (the pass's duration), median_without_us, median_during_us, ratio
// (during / without) and plates_during.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/core/delivery_counter.h"
#include "gateway/core/controller.h"
#include "gateway/records/archive_retention.h"
#include "gateway/records/settings_file.h"
#include "platform/ole_date.h"
#include "tests/gateway/core/loopback_zolt_server.h"
#include "tests/gateway/core/test_support.h"

using namespace kiv2zolt;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int day_folders = 365;
constexpr int pictures_per_day = 1000;
// An even number of samples, so median_us takes the upper of the two middle ones.
constexpr int baseline_plates = 300;

using Deliveries = bench_core::DeliveryCounter;
using SilentView = bench_core::NullView;

// The gateway's plate path with the archive on, its worker not started.
class PlatePath {
  public:
    // The environment variables are set in the initialiser list, before the body creates the
    // controller. The settings are written to disk first because load_gateway_config reads them
    // back from there. The home path must end in a slash, as names are simply appended to it.
    explicit PlatePath(const std::string& home)
        : home_(home),
          feed_env_("KIV_SIM_FEED", home + "feed"),
          key_env_("XDG_CONFIG_HOME", home + "config") {
        std::filesystem::create_directories(home + "feed");
        records::SettingsFile settings;
        settings.open(home + "settings.txt");
        settings.save_zolt_servers({{"127.0.0.1", "operator", "secret", server_.port()}});
        settings.save_channels({{1, "1", 2, 0}});
        settings.save_additional_settings({true, true});
        controller::ControllerOptions options;
        options.sdk_path = KIV_SIM_SDK_PATH;
        options.settings_path = home + "settings.txt";
        options.archive_root = home;
        // Without the worker, plates move only when deliver() polls, so the measured time has a
        // known start.
        options.start_worker = false;
        options.reports.delivery = deliveries_.observer();
        controller_ = std::make_unique<controller::Controller>(&view_, nullptr, options);
        controller_->apply_settings(records::load_gateway_config(options.settings_path));
        deliver();  // logs the link in
    }
    // The controller was given view_ and the observer of deliveries_, so it has to go while both
    // still exist.
    ~PlatePath() { controller_.reset(); }
    PlatePath(const PlatePath&) = delete;
    PlatePath& operator=(const PlatePath&) = delete;

    // Delivers one plate and returns its travel time. It first waits until all sent_ earlier
    // plates are reported delivered, so no plate queues behind another. The first call writes
    // plate R0 and waits for LPREVENT number 1, the next writes R1 and waits for number 2.
    Clock::duration deliver() {
        if (!deliveries_.wait_for(sent_)) throw std::runtime_error("the link is stuck");
        core_test::write_plate_file(home_ + "feed", "p",
                                    "camera=1\ntime=now\nplate=R" + std::to_string(sent_) + "\n");
        // Taken after the plate file is written, so creating the input does not count.
        const auto start = Clock::now();
        controller_->poll_plate();
        const auto arrived = server_.wait_for_arrival("LPREVENT", ++sent_);
        if (!arrived) throw std::runtime_error("the plate did not arrive");
        return *arrived - start;
    }

  private:
    std::string home_;
    core_test::ScopedEnv feed_env_;
    core_test::ScopedEnv key_env_;
    core_test::LoopbackZoltServer server_;
    Deliveries deliveries_;
    SilentView view_;
    std::unique_ptr<controller::Controller> controller_;
    std::size_t sent_ = 0;
};

// 365 day folders before today, each with a journal and 1,000 empty pictures.
void make_year_of_archive(const std::string& archive) {
    std::filesystem::create_directories(archive);
    // Cutting off the fraction gives the start of today, so subtracting whole numbers yields whole
    // days.
    const double today = static_cast<double>(static_cast<long>(platform::ole_now()));
    // Starts at 1, so today gets no folder.
    for (int back = 1; back <= day_folders; ++back) {
        const auto date = platform::ole_to_calendar(today - back);
        char name[32];
        std::snprintf(name, sizeof name, "/%.4i.%.2i.%.2i/", date->year, date->month, date->day);
        const std::string folder = archive + name;
        ::mkdir(folder.c_str(), 0777);
        // Runs from 0 to 1000 inclusive: 0 is the journal and 1 to 1000 are pictures such as
        // 1_Camera_1_R.jpg, which makes 1001 files a folder and 365,365 in all.
        for (int i = 0; i <= pictures_per_day; ++i) {
            const std::string file =
                folder + (i == 0 ? "plates.txt" : std::to_string(i) + "_Camera_1_R.jpg");
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
}

// Takes a copy because nth_element reorders it. For 300 samples it returns index 150, the 151st
// smallest. No samples give 0, which happens when the pass ends before the first plate is sent.
double median_us(std::vector<Clock::duration> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

void BM_RetentionPassDuringPlates(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        core_test::TempDir home;
        // Kept apart from the gateway's own archive root, so the pass works on the prepared year
        // and not on the folders the measured plates are written to.
        const std::string archive = home.path() + "year/plates";
        make_year_of_archive(archive);
        PlatePath plates(home.path() + "gateway/");

        // The first deliveries are thrown away so that start-up costs do not raise the baseline.
        for (int i = 0; i < 20; ++i) plates.deliver();  // warm-up
        std::vector<Clock::duration> without;
        for (int i = 0; i < baseline_plates; ++i) without.push_back(plates.deliver());

        std::atomic<bool> done{false};
        records::ArchiveRetention::Options options;
        options.archive_folder = archive;
        options.policy = [] { return records::RetentionPolicy{1, 0}; };
        records::RetentionPass result;
        // Called from the pass's thread. The result is stored before done is set, so a loop that
        // sees done also sees the complete result. Both variables are declared before retention
        // and therefore outlive it.
        options.report = [&](const records::RetentionPass& pass) {
            result = pass;
            done = true;
        };
        records::ArchiveRetention retention(std::move(options));
        std::vector<Clock::duration> during;
        state.ResumeTiming();
        const auto start = Clock::now();
        retention.start();
        // Bounded, in case the pass never reports.
        while (!done.load() && Clock::now() - start < std::chrono::minutes(10)) {
            // Each turn delivers a whole plate before looking at done again, so the pass time can
            // run over by up to one delivery.
            during.push_back(plates.deliver());
        }
        const auto pass_time = Clock::now() - start;
        retention.stop();
        // The benchmark uses manual time, so this value is what it reports for the iteration.
        state.SetIterationTime(std::chrono::duration<double>(pass_time).count());

        const double median_without = median_us(without);
        const double median_during = median_us(during);
        state.counters["pass_s"] = std::chrono::duration<double>(pass_time).count();
        state.counters["folders"] = result.removed_folders;
        state.counters["median_without_us"] = median_without;
        state.counters["median_during_us"] = median_during;
        // The guard avoids dividing by zero if the baseline median is 0.
        state.counters["ratio"] = median_without > 0 ? median_during / median_without : 0;
        state.counters["plates_during"] = static_cast<double>(during.size());
    }
}
BENCHMARK(BM_RetentionPassDuringPlates)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
