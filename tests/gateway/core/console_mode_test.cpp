// Kiv2Zolt in the console mode as a child process, with the simulated SDK, a
// loopback access-control server, a loopback video server and a real home
// folder.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "gateway/records/settings_file.h"
#include "platform/codepage.h"
#include "tests/gateway/core/child_process.h"
#include "tests/gateway/core/loopback_zolt_server.h"
#include "tests/gateway/core/test_support.h"

namespace {

using namespace std::chrono_literals;
using core_test::ChildProcess;

class ConsoleModeTest : public ::testing::Test {
  protected:
    ConsoleModeTest() {
        std::filesystem::create_directories(feed);
        std::filesystem::create_directories(runtime);
    }

    // An empty optional removes the variable, so a simulator setting in the tester's own shell
    // does not reach the gateway.
    std::map<std::string, std::optional<std::string>> environment() const {
        return {{"KIV_SIM_FEED", feed},
                {"KIV_SIM_TRACE", std::nullopt},
                {"KIV_SIM_DELAY_MS", std::nullopt},
                {"KIV_SIM_STATE_RC", std::nullopt},
                {"XDG_RUNTIME_DIR", runtime},
                {"XDG_CONFIG_HOME", config}};
    }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments) const {
        // The program path goes in as argument zero, which ChildProcess also uses as the file to
        // start.
        arguments.insert(arguments.begin(), KIV2ZOLT_PATH);
        return std::make_unique<ChildProcess>(arguments, environment());
    }

    // Declared first because members are initialised in order and the folder names below are built
    // from its path.
    core_test::TempDir home;
    const std::string feed = home.path() + "feed/";
    const std::string runtime = home.path() + "run";
    const std::string config = home.path() + "config";
};

// Matches "[dd/mm/yyyy, hh:mm:ss] - <text>".
std::function<bool(const std::string&)> log_line(const std::string& text) {
    return [text](const std::string& line) {
        static const std::regex stamp(R"(^\[\d\d/\d\d/\d{4}, \d\d:\d\d:\d\d\] - )");
        std::smatch found;
        // Only the stamp is a pattern; the rest is compared as plain text, so dots in the message
        // need no escaping. In "[09/12/2025, 12:00:00] - abc" the match is 25 characters long and
        // abc is left to compare.
        return std::regex_search(line, found, stamp) && line.substr(found.length()) == text;
    };
}

TEST_F(ConsoleModeTest, PlateIsPrintedAndDeliveredUntilTheServiceIsStopped) {
    core_test::LoopbackZoltServer server;
    core_test::SilentListener video_server;
    {
        // The settings are saved under the same XDG_CONFIG_HOME that the child gets, and before it
        // starts, so that both work with one configuration folder.
        core_test::ScopedEnv key{"XDG_CONFIG_HOME", config};
        SettingsFile settings;
        settings.open(home.path() + "settings.txt");
        settings.save_zolt_servers({{"127.0.0.1", "operator", "secret", server.port()}});
        settings.save_channels({{1, "1", 2, -1000}});
        settings.save_kiv_servers({{"127.0.0.1", "pw", 524288, video_server.port()}});
    }
    auto gateway = start({"--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH});

    const std::string plate_utf8 = "А123ВС77";
    // The feed file and the server use the narrow encoding while the console prints UTF-8, so the
    // test keeps the plate in both forms.
    const std::string plate_narrow = platform::utf8_to_narrow(plate_utf8);
    core_test::write_plate_file(feed, "1", "camera=1\ntime=now\nplate=" + plate_narrow + "\n");

    EXPECT_TRUE(gateway->wait_for_line(log_line("Камера: 1, Номер: " + plate_utf8), 10s));
    EXPECT_TRUE(gateway->wait_for_line(log_line("Отправлено: LPREVENT 1 2 0 " + plate_utf8), 10s));
    EXPECT_EQ(server.wait_for_lines("LPREVENT", 1),
              std::vector<std::string>{"LPREVENT 1 2 0 " + plate_narrow});
    // Each wait_for_line call looks from the first line again, so these notices may have been
    // printed before the plate.
    EXPECT_TRUE(gateway->wait_for_line(log_line("Сервер KIV подключен."), 10s));
    EXPECT_TRUE(gateway->wait_for_line(log_line("Сервер Zolt подключен."), 10s));

    // One instance per user.
    auto second = start({"--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH});
    const auto second_status = second->wait_for_exit(10s);
    // The status is dereferenced below, so a second instance that hangs or dies by a signal has to
    // end the test here.
    ASSERT_TRUE(second_status.has_value());
    EXPECT_NE(*second_status, 0);
    EXPECT_NE(second->error_text().find("Обнаружен повторный запуск программы Kiv2Zolt."),
              std::string::npos)
        << second->error_text();

    gateway->signal(SIGTERM);
    // A gateway killed by the signal instead of stopping on its own would give no status, which
    // differs from 0. This wait also collects the last lines for the loop below.
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(0)) << gateway->error_text();
    for (const std::string& line : gateway->output_lines()) {
        EXPECT_TRUE(
            std::regex_search(line, std::regex(R"(^\[\d\d/\d\d/\d{4}, \d\d:\d\d:\d\d\] - )")))
            << line;
    }
}

TEST_F(ConsoleModeTest, WithoutTheSdkItRunsAndStopsOnInterrupt) {
    auto gateway = start({"--headless", "--home", home.path(), "--sdk", home.path() + "none.so"});
    // The notice on standard error tells that the gateway is up.
    ASSERT_TRUE(core_test::wait_until(
        [&] {
            // No line ever matches, so the call just drains the pipes for 20 ms; error_text() by
            // itself reads nothing.
            gateway->wait_for_line([](const std::string&) { return false; }, 20ms);
            return gateway->error_text().find("video SDK not available") != std::string::npos;
        },
        10s));
    gateway->signal(SIGINT);
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(0));
}

TEST_F(ConsoleModeTest, CommandLineErrorsAndHelp) {
    auto help = start({"--help"});
    EXPECT_EQ(help->wait_for_exit(10s), std::optional<int>(0));
    // The lines are there because wait_for_exit() pumped the pipes; the reference stays valid as
    // long as help lives.
    const auto& lines = help->output_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("--headless") != std::string::npos;
    }));

    auto unknown = start({"--frobnicate"});
    EXPECT_EQ(unknown->wait_for_exit(10s), std::optional<int>(2));
    EXPECT_NE(unknown->error_text().find("--frobnicate"), std::string::npos);

    auto no_home = start({"--headless", "--home", home.path() + "missing"});
    EXPECT_EQ(no_home->wait_for_exit(10s), std::optional<int>(2));
    EXPECT_NE(no_home->error_text().find("missing"), std::string::npos);

    auto version = start({"--version"});
    EXPECT_EQ(version->wait_for_exit(10s), std::optional<int>(0));
    // ElementsAre with one matcher also requires that exactly one line was printed.
    EXPECT_THAT(version->output_lines(), testing::ElementsAre(testing::StartsWith("Kiv2Zolt 1.")));
}

TEST_F(ConsoleModeTest, AnUnknownCodePageStopsTheStart) {
    // environment() returns a new map, so the added variable stays within this test. start() takes
    // no environment, hence the ChildProcess built directly.
    auto environment_with_codepage = environment();
    environment_with_codepage["KIV2ZOLT_CODEPAGE"] = "NO-SUCH-CODEPAGE-42";
    ChildProcess gateway({KIV2ZOLT_PATH, "--headless", "--home", home.path()},
                         environment_with_codepage);
    EXPECT_EQ(gateway.wait_for_exit(10s), std::optional<int>(2));
    EXPECT_NE(gateway.error_text().find(
                  "KIV2ZOLT_CODEPAGE=NO-SUCH-CODEPAGE-42 is not an encoding iconv knows"),
              std::string::npos)
        << gateway.error_text();
}

}  // namespace
