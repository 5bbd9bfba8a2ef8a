// The window mode as the program runs it: its own application object, the
// single-instance rule and the stop signals. Each case ends the mode with a
// SIGTERM sent to the thread that runs it.
#include "gateway/ui/window_mode.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gateway/records/settings_file.h"
#include "platform/program_paths.h"
#include "platform/single_instance.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class WindowModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_TRUE(folder_.ok());
        root_ = folder_.path();
        fs::create_directories(root_ + "runtime");
        fs::permissions(root_ + "runtime", fs::perms::owner_all);
        // A private lock folder, key folder and home: nothing of a gateway
        // that may run on this machine is touched.
        setenv("XDG_RUNTIME_DIR", (root_ + "runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "config").c_str(), 1);
        platform::set_home_override(root_);
    }
    void TearDown() override { platform::set_home_override(""); }

    // Runs the window mode and stops it with SIGTERM after `delay`, sending
    // SIGHUP halfway when `reload` is set.
    int run_and_stop(std::chrono::milliseconds delay, bool reload = false) {
        GatewayOptions options;
        options.sdk = root_ + "no-such-sdk.so";  // runs without the video SDK
        const pthread_t runner = pthread_self();
        std::thread stopper([runner, delay, reload] {
            if (reload) {
                std::this_thread::sleep_for(delay / 2);
                pthread_kill(runner, SIGHUP);
            }
            std::this_thread::sleep_for(reload ? delay / 2 : delay);
            pthread_kill(runner, SIGTERM);
        });
        static char name[] = "Kiv2Zolt";
        char* argv[] = {name, nullptr};
        int argc = 1;
        const int rc = run_window_mode(options, argc, argv);
        stopper.join();
        return rc;
    }

    test_support::TempFolder folder_;
    std::string root_;
};

TEST_F(WindowModeTest, StopSignalEndsTheWindowInOrder) {
    EXPECT_EQ(run_and_stop(std::chrono::milliseconds(1500)), 0);
    // The window ended through its normal path: the placement was stored.
    SettingsFile file;
    file.open(root_ + "settings.txt");
    EXPECT_GE(file.read_int("Window", "xsize"), 800);
    // The lock is free again.
    EXPECT_NE(platform::SingleInstanceLock::acquire(), nullptr);
}

TEST_F(WindowModeTest, HangupReadsTheSettingsAgainAndKeepsTheWindow) {
    // Without its own handling SIGHUP would end the whole process here.
    EXPECT_EQ(run_and_stop(std::chrono::milliseconds(1500), true), 0);
    SettingsFile file;
    file.open(root_ + "settings.txt");
    EXPECT_GE(file.read_int("Window", "xsize"), 800);
}

TEST_F(WindowModeTest, SecondStartOnlyShowsTheMessage) {
    const auto first = platform::SingleInstanceLock::acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(run_and_stop(std::chrono::milliseconds(1500)), 1);
    EXPECT_FALSE(fs::exists(root_ + "settings.txt"));
}

}  // namespace
