// Kiv2Zolt on the console with the simulated SDK under a storm of SIGHUPs
// that switch settings.txt between two versions, replaced by a rename or
// rewritten in place: version A routes camera 1 to access point 11 (exit) on
// access-control server A, version B to access point 22 (entry) on server B,
// each a zolt-server-sim of its own. Whatever a reload reads, no plate may
// reach a server with the other version's access point or direction.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "gateway/records/settings_file.h"
#include "platform/child_process.h"
#include "platform/fd_io.h"
#include "platform/file_descriptor.h"
#include "tests/gateway/core/test_support.h"
#include "tests/support/notify_socket.h"

using namespace kiv2zolt;

namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;

constexpr int min_reloads = 400;
constexpr int min_plates_sent = 60;
constexpr int max_reloads = 50000;

std::unique_ptr<ChildProcess> start_child(std::vector<std::string> arguments,
                                          std::map<std::string, std::optional<std::string>> env,
                                          int stderr_fd = -1) {
    platform::ChildOptions options;
    options.arguments = std::move(arguments);
    options.environment = std::move(env);
    options.stderr_fd = stderr_fd;
    options.end_with_parent = true;
    auto child = ChildProcess::start(options);
    EXPECT_TRUE(child.ok()) << child.status().reason();
    return child.ok() ? std::move(*child) : nullptr;
}

// A zolt-server-sim on a free loopback port; what it prints goes to a file.
class SimServer {
  public:
    explicit SimServer(std::string log) : log_(std::move(log)) {
        process_ = start_child({ZOLT_SERVER_SIM_PATH, "--port", "0", "--user", "operator"},
                               {{"ZOLT_SIM_PASS", "secret"}});
        const auto listening = process_->wait_for_line(
            [](const std::string& line) { return line.starts_with("listening on "); }, 10s);
        if (listening) port_ = std::stoi(listening->substr(listening->rfind(':') + 1));
        const platform::FileDescriptor fd(
            ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        process_->copy_output_to(fd.get());
    }
    int port() const { return port_; }
    // The command lines received: "LPREVENT <point> <direction> 0 <plate>".
    std::vector<std::string> plate_lines() const {
        std::vector<std::string> lines;
        static const std::regex received(R"(^\[[^\]]*\] #\d+ > (LPREVENT .*)$)");
        for (const std::string& line : core_test::read_lines(log_)) {
            std::smatch found;
            if (std::regex_match(line, found, received)) lines.push_back(found[1]);
        }
        return lines;
    }

  private:
    const std::string log_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

class ReloadStressTest : public ::testing::Test {
  protected:
    ReloadStressTest() {
        std::filesystem::create_directories(feed);
        std::filesystem::create_directories(runtime);
    }

    // One version of the settings, as the gateway saves it.
    std::string settings_text(int server_port, const std::string& point, int direction) const {
        const std::string path = home.path() + "version.txt";
        std::filesystem::remove(path);
        {
            core_test::ScopedEnv key{"XDG_CONFIG_HOME", config};
            records::SettingsFile file;
            file.open(path);
            EXPECT_TRUE(file.save_zolt_servers({{"127.0.0.1", "operator", "secret", server_port}}));
            EXPECT_TRUE(file.save_channels({{1, point, direction, -1000}}));
            EXPECT_TRUE(file.save_additional_settings({true, false}));
        }
        std::string text;
        EXPECT_TRUE(core_test::read_file(path, text));
        return text;
    }

    // Replaced whole: a new file renamed over the old one.
    void replace_by_rename(const std::string& text) const {
        const std::string temporary = settings_path + ".new";
        core_test::write_file(temporary, text);
        std::filesystem::rename(temporary, settings_path);
    }
    // Rewritten in place: emptied, then written, as an editor may do.
    void rewrite_in_place(const std::string& text) const {
        const platform::FileDescriptor fd(
            ::open(settings_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        ASSERT_TRUE(platform::write_all(fd.get(), text).ok());
    }

    core_test::TempDir home;
    const std::string feed = home.path() + "feed/";
    const std::string runtime = home.path() + "run";
    const std::string config = home.path() + "config";
    const std::string settings_path = home.path() + "settings.txt";
};

// A plate routed with version A and still waiting in the link when B is
// configured must still go to server A: the link takes new server parameters
// in order with the events queued before them.
TEST_F(ReloadStressTest, NoPlateIsRoutedWithPartsOfTwoVersions) {
    SimServer server_a(home.path() + "server-a.log");
    SimServer server_b(home.path() + "server-b.log");
    ASSERT_NE(server_a.port(), 0);
    ASSERT_NE(server_b.port(), 0);
    const std::string version_a = settings_text(server_a.port(), "11", 1);
    const std::string version_b = settings_text(server_b.port(), "22", 2);
    replace_by_rename(version_a);

    test_support::NotifySocket manager(home.path() + "notify");
    const platform::FileDescriptor said(::open((home.path() + "gateway.log").c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(manager.valid());
    auto gateway =
        start_child({KIV2ZOLT_PATH, "--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH},
                    {{"KIV_SIM_FEED", feed},
                     {"KIV_SIM_TRACE", std::nullopt},
                     {"KIV_SIM_DELAY_MS", std::nullopt},
                     {"KIV_SIM_STATE_RC", std::nullopt},
                     {"XDG_RUNTIME_DIR", runtime},
                     {"XDG_CONFIG_HOME", config},
                     {"NOTIFY_SOCKET", manager.path()}},
                    said.get());
    ASSERT_NE(gateway, nullptr);
    gateway->copy_output_to(said.get());
    ASSERT_TRUE(manager.wait_for("READY=1", 10s)) << gateway->standard_error();

    int fed = 0;
    const auto keep_fed = [&] {
        // One plate waits at a time, so that plates come all along the storm.
        for (const auto& entry : std::filesystem::directory_iterator(feed)) {
            if (entry.path().extension() == ".plate") return;
        }
        const std::string name = std::to_string(100000 + ++fed);
        core_test::write_plate_file(feed, name, "camera=1\ntime=now\nplate=S" + name + "\n");
    };
    const auto sent = [&] { return server_a.plate_lines().size() + server_b.plate_lines().size(); };
    int reloads = 0;
    for (; reloads < max_reloads &&
           (reloads < min_reloads || sent() < static_cast<std::size_t>(min_plates_sent));
         ++reloads) {
        const std::string& text = reloads % 2 == 0 ? version_b : version_a;
        if ((reloads / 2) % 2 == 0) {
            replace_by_rename(text);
        } else {
            rewrite_in_place(text);
        }
        gateway->signal(SIGHUP);
        ASSERT_TRUE(manager.wait_for("RELOADING=1", 10s)) << "reload " << reloads;
        ASSERT_TRUE(manager.wait_for("READY=1", 10s)) << "reload " << reloads;
        keep_fed();
    }
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait_for_exit(20s), std::optional<int>(0));

    const auto check = [](const std::vector<std::string>& lines, const std::string& own) {
        std::size_t mixed = 0;
        for (const std::string& line : lines) {
            if (!line.starts_with(own)) {
                ++mixed;
                ADD_FAILURE() << "routed with parts of two versions: " << line;
            }
        }
        return mixed;
    };
    const std::vector<std::string> at_a = server_a.plate_lines();
    const std::vector<std::string> at_b = server_b.plate_lines();
    EXPECT_EQ(check(at_a, "LPREVENT 11 1 0 S") + check(at_b, "LPREVENT 22 2 0 S"), 0u);
    EXPECT_FALSE(at_a.empty());
    EXPECT_FALSE(at_b.empty());
    EXPECT_GE(reloads, min_reloads);
    std::cout << reloads << " reloads, " << fed << " plates fed, " << at_a.size() << " at A, "
              << at_b.size() << " at B\n";
}

}  // namespace
