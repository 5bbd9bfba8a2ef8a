// The window mode as the program runs it: its own application object, the
// single-instance rule, the stop signals and what a service manager hears.
// Each case ends the mode with a SIGTERM sent to the thread that runs it.
#include "gateway/ui/window_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/records/settings_file.h"
#include "platform/diagnostics.h"
#include "platform/program_paths.h"
#include "platform/single_instance.h"
#include "tests/support/notify_socket.h"
#include "tests/support/temp_folder.h"

using namespace kiv2zolt;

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

    enum class Steps { stop_when_ready, reload_then_stop, stop_at_once };

    // Runs the window mode under a stand-in service manager and steers it
    // with signals sent to the thread that runs it: SIGTERM once the window
    // reports that it is ready (after a reported reload for reload_then_stop),
    // or at once. The signals are blocked in this thread while the mode runs,
    // so one sent before the mode took them waits for it instead of ending
    // the test program; none may be left pending afterwards.
    int run(Steps steps) {
        test_support::NotifySocket manager(root_ + "notify");
        EXPECT_TRUE(manager.valid());
        setenv("NOTIFY_SOCKET", manager.path().c_str(), 1);
        sigset_t steering;
        sigemptyset(&steering);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&steering, signal);
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &steering, &previous);

        core::GatewayOptions options;
        options.sdk = root_ + "no-such-sdk.so";  // runs without the video SDK
        const pthread_t runner = pthread_self();
        std::thread stopper([&, runner] {
            if (steps != Steps::stop_at_once) {
                ready_ = manager.wait_for("READY=1", step_limit).has_value();
                if (ready_ && steps == Steps::reload_then_stop) {
                    pthread_kill(runner, SIGHUP);
                    reloaded_ = manager.wait_for("RELOADING=1", step_limit).has_value() &&
                                manager.wait_for("READY=1", step_limit).has_value();
                }
            }
            pthread_kill(runner, SIGTERM);
        });
        static char name[] = "Kiv2Zolt";
        char* argv[] = {name, nullptr};
        int argc = 1;
        const int rc = ui::run_window_mode(options, argc, argv);
        stopper.join();
        // Sent before the mode returned, so already queued when it comes.
        manager.wait_for("STOPPING=1", std::chrono::seconds(1));
        messages_ = manager.messages();

        sigset_t pending;
        sigpending(&pending);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            EXPECT_FALSE(sigismember(&pending, signal)) << "signal " << signal << " left pending";
        }
        // A signal left pending (a failure reported above) must not end the
        // test program once the old mask is back.
        const timespec no_wait{};
        while (sigtimedwait(&steering, nullptr, &no_wait) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        unsetenv("NOTIFY_SOCKET");
        return rc;
    }

    // Generous: a bound for a loaded machine, never reached when it works.
    static constexpr std::chrono::seconds step_limit{60};
    std::atomic<bool> ready_{false};
    std::atomic<bool> reloaded_{false};
    std::vector<std::string> messages_;
    test_support::TempFolder folder_;
    std::string root_;
};

TEST_F(WindowModeTest, StopSignalEndsTheWindowInOrder) {
    std::vector<std::string> said;
    const auto saved = platform::diagnostics().set_sink(
        [&said](std::string_view line) { said.emplace_back(line); });
    EXPECT_EQ(run(Steps::stop_when_ready), 0);
    platform::diagnostics().set_sink(saved);
    // Started as the console starts: the missing SDK is said.
    EXPECT_THAT(said, testing::Contains(testing::StartsWith("video SDK not available (")));
    EXPECT_TRUE(ready_);
    EXPECT_EQ(messages_, (std::vector<std::string>{"READY=1", "STOPPING=1"}));
    // The window ended through its normal path: the placement was stored.
    records::SettingsFile file;
    file.open(root_ + "settings.txt");
    EXPECT_GT(file.read_int("Window", "xsize"), 0);
    // The lock is free again.
    EXPECT_NE(platform::SingleInstanceLock::acquire(), nullptr);
}

TEST_F(WindowModeTest, HangupReadsTheSettingsAgainAndKeepsTheWindow) {
    // Without its own handling SIGHUP would end the whole process here.
    EXPECT_EQ(run(Steps::reload_then_stop), 0);
    EXPECT_TRUE(reloaded_);
    records::SettingsFile file;
    file.open(root_ + "settings.txt");
    EXPECT_GT(file.read_int("Window", "xsize"), 0);
}

TEST_F(WindowModeTest, SecondStartOnlyShowsTheMessage) {
    const auto first = platform::SingleInstanceLock::acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(run(Steps::stop_at_once), 1);
    EXPECT_FALSE(fs::exists(root_ + "settings.txt"));
    EXPECT_EQ(messages_, std::vector<std::string>{"STOPPING=1"});  // never ready
}

// Which display the window could use; the application object would abort
// the program where there is none.
TEST(DisplayProblemTest, NamesTheDisplayThatCannotBeOpened) {
    struct Case {
        const char* qt_platform;
        const char* x_display;
        const char* wayland_display;
        std::string problem;
    };
    const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    test_support::TempFolder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    for (const Case& c : {
             Case{"offscreen", ":97", nullptr, ""},
             Case{nullptr, ":97", nullptr, "the display :97 cannot be opened"},
             Case{"xcb", ":97", nullptr, "the display :97 cannot be opened"},
             Case{nullptr, nullptr, "wayland-97", "the display wayland-97 cannot be opened"},
             Case{"wayland", ":97", "wayland-97", "the display wayland-97 cannot be opened"},
             Case{nullptr, nullptr, nullptr, "no display is set"},
         }) {
        SCOPED_TRACE(std::string(c.qt_platform ? c.qt_platform : "-") + " " +
                     (c.x_display ? c.x_display : "-"));
        const char* values[] = {c.qt_platform, c.x_display, c.wayland_display};
        for (int i = 0; i < 3; ++i) {
            if (values[i]) {
                setenv(names[i], values[i], 1);
            } else {
                unsetenv(names[i]);
            }
        }
        EXPECT_EQ(ui::display_problem(), c.problem);
    }
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i]) {
            setenv(names[i], saved[i]->c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
}

}  // namespace
