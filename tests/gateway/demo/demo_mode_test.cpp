/*
 * Checks that DemoMode::start prepares a home folder, starts the simulators and fills in the
 * options a gateway needs, and that its end stops them again. Most tests run in a temporary build
 * tree, where small shell scripts play the simulators and leave their arguments, password and
 * process id in files for the test to read. The environment is redirected first, then the scripts
 * are written, then DemoMode is started. The last test uses the real simulators instead and
 * follows a plate through a Controller to its delivery.
 */
#include "gateway/demo/demo_mode.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "gateway/core/controller.h"
#include "gateway/core/event_log_text.h"
#include "gateway/core/run_options.h"
#include "gateway/demo/simulator_paths.h"
#include "gateway/records/settings_file.h"
#include "platform/single_instance.h"
#include "tests/support/temp_folder.h"

using namespace kiv2zolt;

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // A null value removes the variable, whereas an empty string sets it to empty. The old value
    // is copied before either change, as setenv may invalidate what getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Objects for the same variable may be nested: they are destroyed in reverse order, so each
    // puts back what the one outside it had set.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A file that cannot be opened reads as an empty string, which lets callers poll for content that
// has yet to appear.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_script(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can try to run it.
    std::ofstream(path) << "#!/bin/sh\n" << text;
    // Without the execute bit find_simulator would pass the script over.
    chmod(path.c_str(), 0755);
}

// Signal 0 delivers nothing and merely tests that the process exists. A child that has ended but
// was not waited for still counts as existing, so false also shows that it was reaped.
bool process_alive(pid_t pid) {
    return kill(pid, 0) == 0;
}

// A private world for the demonstration: a build tree with stand-in helper
// programs, a runtime folder for the single-instance lock, a config folder for
// the secret key and a data folder.
class DemoModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        root_ = folder_.path();
        fs::create_directories(root_ + "runtime");
        fs::create_directories(exe_folder());
        // emplace builds each ScopedEnv in place. A temporary copied into the optional would
        // restore the old value as soon as it was destroyed.
        runtime_.emplace("XDG_RUNTIME_DIR", (root_ + "runtime").c_str());
        config_.emplace("XDG_CONFIG_HOME", (root_ + "config").c_str());
        data_.emplace("XDG_DATA_HOME", (root_ + "data").c_str());
    }

    std::string build() const { return root_ + "build/"; }
    std::string exe_folder() const { return build() + "bin/"; }
    std::string tool_path(const std::string& name) const { return exe_folder() + name; }
    // A stand-in zolt-server-sim that records its arguments, the password it
    // was given through the environment and its process id.
    void make_fake_zolt_sim(int port) {
        // The arguments, password and process id are written before the line that announces the
        // port. Once DemoMode knows the port, the test can therefore read these files without
        // waiting.
        std::string script;
        script += "echo \"$@\" > '" + root_ + "zolt.args'\n";
        // printf adds no line end, so the file can be compared with the password byte for byte.
        script += "printf '%s' \"$ZOLT_SIM_PASS\" > '" + root_ + "zolt.pass'\n";
        script += "echo $$ > '" + root_ + "zolt.pid'\n";
        // Nothing listens on this port; the script merely announces it, which is enough to see
        // whether DemoMode picks up the number.
        script += "echo 'listening on 127.0.0.1:" + std::to_string(port) + "'\n";
        script += "echo 'a line for the log'\n";
        // The pause moves the next line past the announcement, so it reaches the log only if the
        // output is still being read after start has returned.
        script += "sleep 0.2\n";
        script += "echo 'a later line'\n";
        // exec keeps the process id that $$ wrote above, so the recorded id is that of the sleep
        // itself, and ending it leaves no child of the shell behind.
        script += "exec sleep 60\n";
        write_script(tool_path("zolt-server-sim"), script);
    }
    void make_fake_kiv_sim(int port) {
        std::string script;
        script += "echo $$ > '" + root_ + "kiv.pid'\n";
        script += "echo 'listening on 127.0.0.1:" + std::to_string(port) + "'\n";
        script += "exec sleep 60\n";
        write_script(tool_path("kiv-server-sim"), script);
    }
    pid_t pid_of(const std::string& name) const {
        // atoi stops at the line end that echo wrote after the number.
        return std::atoi(read_file(root_ + name).c_str());
    }

    test_support::TempFolder folder_;
    std::string root_;
    // Declared after folder_ and thus destroyed before it: the variables stop pointing into the
    // folder before it is removed.
    std::optional<ScopedEnv> runtime_, config_, data_;
};

TEST_F(DemoModeTest, DisplayIsAvailableWithAnyOfTheThreeVariables) {
    // All three are removed first, as the desktop the tests run on may have set them; the loop
    // then brings them in one at a time.
    ScopedEnv display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr),
        qpa("QT_QPA_PLATFORM", nullptr);
    EXPECT_FALSE(core::display_available());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        // A variable set to nothing counts as no display. Both objects end with each round, which
        // leaves the variable unset for the next name.
        ScopedEnv empty(name, "");
        EXPECT_FALSE(core::display_available()) << name;
        ScopedEnv set(name, ":1");
        EXPECT_TRUE(core::display_available()) << name;
    }
}

TEST_F(DemoModeTest, SimulatorsAreFoundBesideTheExecutableAndTheSdkInTheLibraryFolder) {
    EXPECT_EQ(demo::find_simulator("kiv-server-sim", exe_folder()), "");
    make_fake_kiv_sim(1);
    // The expected path is made canonical as well, because the temporary folder may itself be
    // reached through a symbolic link.
    EXPECT_EQ(demo::find_simulator("kiv-server-sim", exe_folder()),
              fs::weakly_canonical(tool_path("kiv-server-sim")).string());
    // A file that cannot be run does not count.
    chmod(tool_path("kiv-server-sim").c_str(), 0644);
    EXPECT_EQ(demo::find_simulator("kiv-server-sim", exe_folder()), "");
    // The same relative path installed (/usr/bin -> /usr/<libdir>/kiv2zolt)
    // and in the build tree (bin -> <libdir>/kiv2zolt).
    const std::string sdk = demo::simulated_sdk_path(exe_folder());
    // rfind from position 0 tests for a prefix: the library must lie inside the build tree.
    EXPECT_EQ(sdk.rfind(build(), 0), 0u) << sdk;
    EXPECT_TRUE(sdk.ends_with("/kiv2zolt/libKivSdkSim.so")) << sdk;
    // Fails for a path left in the form bin/../, so the result has to be normalised and not just
    // joined.
    EXPECT_EQ(sdk.find("/bin/"), std::string::npos) << sdk;
}

TEST_F(DemoModeTest, HomeLiesBesideTheBuildTreeOrInTheDataFolder) {
    EXPECT_EQ(demo::default_demo_home(exe_folder()), root_ + "data/Kiv2Zolt/demo-home/");
    // A CMakeCache.txt one level above the executable's folder marks a build tree. The home then
    // moves from the data folder to a place next to build/, not inside it.
    std::ofstream(build() + "CMakeCache.txt") << "\n";
    EXPECT_EQ(demo::default_demo_home(exe_folder()), root_ + "demo-home/");
}

TEST_F(DemoModeTest, FirstRunWritesTheSettingsAndLaterRunsKeepTheOperatorsChanges) {
    make_fake_zolt_sim(4242);
    make_fake_kiv_sim(4343);
    ScopedEnv display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr),
        qpa("QT_QPA_PLATFORM", nullptr);
    core::GatewayOptions options;
    options.demo = true;
    std::string password;
    // The process ids are kept outside the block, since they are checked again after the
    // demonstration has ended.
    pid_t zolt_pid = 0;
    pid_t kiv_pid = 0;
    {
        // start also changes the options it is given: home, sdk and headless were left unset and
        // are filled in when it returns.
        auto started = demo::DemoMode::start(options, exe_folder());
        ASSERT_TRUE(started.ok()) << started.status().reason();
        auto demo = std::move(*started);
        EXPECT_EQ(options.home, root_ + "data/Kiv2Zolt/demo-home/");
        EXPECT_EQ(demo->home(), options.home);
        EXPECT_TRUE(options.headless);  // no display here
        EXPECT_FALSE(options.sdk.empty());
        EXPECT_EQ(demo->zolt_port(), 4242);
        EXPECT_EQ(demo->kiv_port(), 4343);

        records::SettingsFile file;
        file.open(options.home + "settings.txt");
        const auto zolt = file.load_zolt_servers();
        ASSERT_EQ(zolt.size(), 1u);
        EXPECT_EQ(zolt[0].host, "127.0.0.1");
        EXPECT_EQ(zolt[0].port, 4242);
        EXPECT_EQ(zolt[0].user_name, "operator");
        // load_zolt_servers gives the password in the clear, so it can be compared with what the
        // simulator received and searched for in the raw file.
        password = zolt[0].user_pass;
        EXPECT_GE(password.size(), 16u);
        // The password went through the environment, never the command line,
        // and is not in the settings file in the clear.
        EXPECT_EQ(read_file(root_ + "zolt.pass"), password);
        const std::string args = read_file(root_ + "zolt.args");
        EXPECT_EQ(args.find(password), std::string::npos) << args;
        EXPECT_NE(args.find("--user operator"), std::string::npos) << args;
        // Port 0 lets the system choose a free port, which is why the simulator has to announce
        // the one it got.
        EXPECT_NE(args.find("--port 0"), std::string::npos) << args;
        EXPECT_EQ(read_file(options.home + "settings.txt").find(password), std::string::npos);

        EXPECT_EQ(file.load_channels(),
                  (std::vector<records::AvtoChannelData>{{1, "1", 2, -1000}}));
        // Both archive switches on, a month of archive, at least 1 GiB left free.
        EXPECT_EQ(file.load_additional_settings(),
                  (records::AdditionalSettings{true, true, 30, 1024}));
        const auto kiv = file.load_kiv_servers();
        ASSERT_EQ(kiv.size(), 1u);
        EXPECT_EQ(kiv[0].host, "127.0.0.1");
        EXPECT_EQ(kiv[0].port, 4343);

        zolt_pid = pid_of("zolt.pid");
        kiv_pid = pid_of("kiv.pid");
        EXPECT_TRUE(process_alive(zolt_pid));
        EXPECT_TRUE(process_alive(kiv_pid));

        // The simulator's output goes on reaching the log while it runs.
        const std::string log_path = options.home + "demo-simulators.log";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The line comes some 0.2 seconds after the announcement, so the log is polled, for 5
        // seconds at most. The check after the loop decides, whichever way the loop ended.
        while (read_file(log_path).find("a later line") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(read_file(log_path).find("a later line"), std::string::npos);

        // The operator changes a few things while the demonstration runs.
        file.save_channels({{1, "GATE", 1, -1000}});
        // The fields not named take their defaults, and the second run is compared with the same
        // short form.
        file.save_additional_settings({true, false});
    }
    // The simulators end with the demonstration, and their output was kept.
    EXPECT_FALSE(process_alive(zolt_pid));
    EXPECT_FALSE(process_alive(kiv_pid));
    EXPECT_NE(read_file(options.home + "demo-simulators.log").find("a line for the log"),
              std::string::npos);

    // New ports tell apart what each run must rewrite from what it must keep: the server entries
    // move to 5252 and 5353, while the password, the channel named GATE and the switches stay as
    // they were.
    make_fake_zolt_sim(5252);
    make_fake_kiv_sim(5353);
    // No home is given here either, so the second run must arrive at the same default folder to
    // find the first run's settings.
    core::GatewayOptions again;
    again.demo = true;
    auto started = demo::DemoMode::start(again, exe_folder());
    ASSERT_TRUE(started.ok()) << started.status().reason();
    auto demo = std::move(*started);
    records::SettingsFile file;
    file.open(again.home + "settings.txt");
    const auto zolt = file.load_zolt_servers();
    ASSERT_EQ(zolt.size(), 1u);
    EXPECT_EQ(zolt[0].port, 5252);
    EXPECT_EQ(zolt[0].user_pass, password);  // the same password both times
    // The new simulator must be handed the stored password as well; otherwise the settings and the
    // server would disagree.
    EXPECT_EQ(read_file(root_ + "zolt.pass"), password);
    ASSERT_EQ(file.load_kiv_servers().size(), 1u);
    EXPECT_EQ(file.load_kiv_servers()[0].port, 5353);
    EXPECT_EQ(file.load_channels(), (std::vector<records::AvtoChannelData>{{1, "GATE", 1, -1000}}));
    EXPECT_EQ(file.load_additional_settings(), (records::AdditionalSettings{true, false}));
}

TEST_F(DemoModeTest, GivenHomeAndSdkAreKeptAndMissingHelpersAreReported) {
    core::GatewayOptions options;
    options.demo = true;
    // Given without a trailing slash and expected back unchanged, although the folder itself is
    // created.
    options.home = root_ + "my-home";
    options.sdk = "/opt/sdk/libKivSdkDll.so";
    // With a display present, headless must stay off, the opposite of the first-run test.
    ScopedEnv display("DISPLAY", ":5");
    auto started = demo::DemoMode::start(options, exe_folder());
    ASSERT_TRUE(started.ok()) << started.status().reason();
    auto demo = std::move(*started);
    EXPECT_EQ(options.home, root_ + "my-home");
    EXPECT_EQ(options.sdk, "/opt/sdk/libKivSdkDll.so");
    EXPECT_FALSE(options.headless);
    EXPECT_TRUE(fs::is_directory(root_ + "my-home"));
    // No scripts were written in this test, so neither simulator can be found; port 0 tells that
    // no access-control simulator is running.
    EXPECT_EQ(demo->zolt_port(), 0);
    // Without kiv-server-sim a listener of the process stands in.
    ASSERT_NE(demo->kiv_port(), 0);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(demo->kiv_port()));
    // connect succeeds once the kernel has completed the handshake, so this proves a listening
    // socket without anyone having to accept.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    bool reported = false;
    // A missing helper does not make start fail; it is told in the notes, which are searched for
    // the one about zolt-server-sim.
    for (const std::string& note : demo->notes()) {
        if (note.find("zolt-server-sim was not found") != std::string::npos) reported = true;
    }
    EXPECT_TRUE(reported);
}

TEST_F(DemoModeTest, NothingIsStartedWhileAnotherGatewayRuns) {
    make_fake_zolt_sim(4242);
    // The test itself plays the other gateway by holding the lock. The lock lies in the fixture's
    // runtime folder, so a real gateway on the same machine does not disturb it.
    const auto other = platform::SingleInstanceLock::acquire();
    ASSERT_NE(other, nullptr);
    core::GatewayOptions options;
    auto started = demo::DemoMode::start(options, exe_folder());
    // Finding the lock taken is not an error for start: it succeeds, but without simulators and
    // without writing settings.
    ASSERT_TRUE(started.ok()) << started.status().reason();
    auto demo = std::move(*started);
    EXPECT_EQ(demo->zolt_port(), 0);
    EXPECT_FALSE(fs::exists(options.home + "settings.txt"));
    // The script would create this file on being run, so its absence shows that the simulator was
    // not started.
    EXPECT_FALSE(fs::exists(root_ + "zolt.pid"));
}

// The whole demonstration with the real simulators of the build tree: plates
// of the simulated SDK reach the simulated access-control server.
class RecordingSink : public interfaces::InterfaceKiv2ZoltView {
  public:
    // Stores the line under the lock and wakes wait_for, which then searches the list again.
    void log_line(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text);
        changed_.notify_all();
    }
    // Plates and messages are ignored, as this test judges by the delivery lines alone.
    void show_plate(int, double, std::string) override {}
    void show_message(const std::string&) override {}
    bool wait_for(const std::string& prefix, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before the first wait, so a line that came before the call
        // counts too. The result is false if none has come by the timeout.
        return changed_.wait_for(lock, timeout, [&] {
            for (const std::string& line : lines_) {
                if (line.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

TEST_F(DemoModeTest, PlatesFlowToTheSimulatedAccessControlServer) {
    const char* build_dir = std::getenv("KIV_TEST_BINARY_DIR");
    // A missing variable is a failure of the test setup, whereas a simulator that was not built
    // merely skips the test.
    ASSERT_NE(build_dir, nullptr);
    const std::string real_exe_folder = std::string(build_dir) + "/bin/";
    if (demo::find_simulator("zolt-server-sim", real_exe_folder).empty()) {
        GTEST_SKIP() << "zolt-server-sim is not built";
    }
    // Both variables are put in place before the demonstration and the controller start, so a
    // KIV_SIM_FEED from the developer's own shell has no effect on the run.
    ScopedEnv interval("KIV_SIM_INTERVAL_MS", "200");
    ScopedEnv feed("KIV_SIM_FEED", nullptr);
    core::GatewayOptions options;
    options.demo = true;
    options.home = root_ + "home";
    auto started = demo::DemoMode::start(options, real_exe_folder);
    ASSERT_TRUE(started.ok()) << started.status().reason();
    auto demo = std::move(*started);
    ASSERT_NE(demo->zolt_port(), 0);

    // Declared outside the block so that it outlives the controller, which holds a pointer to it
    // and calls it through the delivery callback.
    RecordingSink sink;
    {
        controller::ControllerOptions controller_options;
        controller_options.reports.delivery = [&sink](const link::DeliveryOutcome& outcome) {
            // delivery_line may give an empty text for an outcome; such outcomes are not recorded.
            if (const std::string line = core::delivery_line(outcome); !line.empty()) {
                sink.log_line(line);
            }
        };
        controller_options.sdk_path = options.sdk;
        // options.home was given without a trailing slash, so one is added here and for the
        // archive root.
        controller_options.settings_path = options.home + "/settings.txt";
        controller_options.archive_root = options.home + "/";
        controller::Controller controller(&sink, nullptr, controller_options);
        ASSERT_TRUE(controller.sdk_ready()) << controller.sdk_error();
        // Reads back the settings DemoMode has just written, so the controller gets the
        // simulators' ports the way a real run would.
        const records::GatewayConfig config =
            records::load_gateway_config(controller_options.settings_path);
        controller.apply_settings(config);
        controller.connect_video_servers(config.kiv_servers);
        // Only the start of the line is matched; the plate that follows is left open. The lines
        // gathered below go into the failure message, to show what arrived instead.
        const bool sent = sink.wait_for("Отправлено: LPREVENT 1 2 0 ", std::chrono::seconds(20));
        std::string all;
        for (const std::string& line : sink.lines()) all += line + "\n";
        EXPECT_TRUE(sent) << all;
        bool video_up = false;
        bool link_up = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A query that fails counts as not ready yet, so the loop goes on until one succeeds with
        // video up or 10 seconds have passed. The link is not waited for; its state comes from the
        // last query.
        while (std::chrono::steady_clock::now() < deadline &&
               !(controller.query_connection_states(video_up, link_up) && video_up)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(video_up);
        EXPECT_TRUE(link_up);
    }
}

}  // namespace
