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
#include <fstream>
#include <regex>

#include "gateway/records/settings_file.h"
#include "platform/child_process.h"
#include "platform/codepage.h"
#include "tests/gateway/core/loopback_zolt_server.h"
#include "tests/gateway/core/test_support.h"
#include "tests/support/notify_socket.h"

using namespace kiv2zolt;

namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;

// Gives each test a temporary home folder with its own feed, runtime and configuration paths, and
// starts child processes whose environment points there. Tests therefore share no lock, settings
// or plate files with one another or with the user's own folders.
class ConsoleModeTest : public ::testing::Test {
  protected:
    ConsoleModeTest() {
        std::filesystem::create_directories(feed);
        std::filesystem::create_directories(runtime);
    }

    using Environment = std::map<std::string, std::optional<std::string>>;

    // Kiv2Zolt with `arguments`; `overrides` change the test's environment.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments,
                                        const Environment& overrides = {}) const {
        // KIV2ZOLT_PATH is the built program; tests that need a copy in another folder, or a shell
        // around it, call start_program themselves.
        return start_program(KIV2ZOLT_PATH, std::move(arguments), overrides);
    }
    std::unique_ptr<ChildProcess> start_program(const std::string& program,
                                                std::vector<std::string> arguments,
                                                const Environment& overrides = {}) const {
        platform::ChildOptions options;
        options.arguments = std::move(arguments);
        // The program's path goes in front as the child's argument zero, so callers list only the
        // real arguments.
        options.arguments.insert(options.arguments.begin(), program);
        // A name mapped to nullopt has no value for the child, so that simulator settings in the
        // shell that runs the tests do not leak into them.
        options.environment = {{"KIV_SIM_FEED", feed},
                               {"KIV_SIM_TRACE", std::nullopt},
                               {"KIV_SIM_DELAY_MS", std::nullopt},
                               {"KIV_SIM_STATE_RC", std::nullopt},
                               {"XDG_RUNTIME_DIR", runtime},
                               {"XDG_CONFIG_HOME", config}};
        // Overrides come last and so win over the defaults above, as when a test gives a second
        // gateway a different XDG_RUNTIME_DIR.
        for (const auto& [name, value] : overrides) options.environment[name] = value;
        auto child = ChildProcess::start(options);
        // A failed start is recorded here but does not end the test; the null result is for the
        // caller to check before using the child.
        EXPECT_TRUE(child.ok()) << child.status().reason();
        return child.ok() ? std::move(*child) : nullptr;
    }

    // A gateway without the video SDK, once its notice on standard error tells
    // that it is up; null (and a failure) when it does not come up.
    std::unique_ptr<ChildProcess> start_without_sdk() const {
        // No test creates none.so, so loading the SDK has to fail and the gateway has to carry on
        // without it.
        auto gateway =
            start({"--headless", "--home", home.path(), "--sdk", home.path() + "none.so"});
        const bool up =
            gateway != nullptr &&
            core_test::wait_until(
                [&] {
                    // The predicate rejects every line, so this is simply a wait of up to 20 ms
                    // between two looks at standard error.
                    gateway->wait_for_line([](const std::string&) { return false; }, 20ms);
                    return gateway->standard_error().find("video SDK not available") !=
                           std::string::npos;
                },
                10s);
        EXPECT_TRUE(up) << (gateway ? gateway->standard_error() : std::string());
        return up ? std::move(gateway) : nullptr;
    }

    // Must stay the first member: the paths below are initialised from it in order of declaration.
    // They are joined without a separator, so path() has to end in a slash.
    core_test::TempDir home;
    const std::string feed = home.path() + "feed/";
    const std::string runtime = home.path() + "run";
    const std::string config = home.path() + "config";
};

// Writes a complete settings file for one channel and one server of each kind. Calling it again
// with other ports is how a test changes the settings under a running gateway.
void write_gateway_settings(const std::string& home, const std::string& config, int zolt_port,
                            int video_port) {
    // While the file is written, this process uses the same configuration folder that the child is
    // given, so both sides work from one place.
    core_test::ScopedEnv key{"XDG_CONFIG_HOME", config};
    records::SettingsFile settings;
    settings.open(home + "settings.txt");
    settings.save_zolt_servers({{"127.0.0.1", "operator", "secret", zolt_port}});
    // The "1" and the 2 reappear in the command sent for a plate: with this channel, plate A1 on
    // camera 1 goes out as "LPREVENT 1 2 0 A1".
    settings.save_channels({{1, "1", 2, -1000}});
    settings.save_kiv_servers({{"127.0.0.1", "pw", 524288, video_port}});
    settings.save_additional_settings({true, false});
}

// Matches "[dd/mm/yyyy, hh:mm:ss] - <text>".
std::function<bool(const std::string&)> log_line(const std::string& text) {
    // The text is captured by value because the returned matcher outlives the argument.
    return [text](const std::string& line) {
        static const std::regex stamp(R"(^\[\d\d/\d\d/\d{4}, \d\d:\d\d:\d\d\] - )");
        std::smatch found;
        // The stamp is anchored at the start and takes 25 characters, brackets and dash included.
        // What follows must equal the text exactly, so a line with anything added after it does
        // not match.
        return std::regex_search(line, found, stamp) && line.substr(found.length()) == text;
    };
}

// Follows one plate from the feed file to the log and the access-control server, then checks the
// refusal of a second start and a clean stop. Non-ASCII text is used on purpose, as it shows
// whether each side gets its own encoding.
TEST_F(ConsoleModeTest, PlateIsPrintedAndDeliveredUntilTheServiceIsStopped) {
    core_test::LoopbackZoltServer server;
    core_test::SilentListener video_server;
    {
        // The settings are written inside a block so that the changed environment variable is
        // restored before the gateway starts. They are spelled out here because this test needs a
        // Cyrillic access point, where the shared helper writes "1".
        core_test::ScopedEnv key{"XDG_CONFIG_HOME", config};
        records::SettingsFile settings;
        settings.open(home.path() + "settings.txt");
        settings.save_zolt_servers({{"127.0.0.1", "operator", "secret", server.port()}});
        settings.save_channels({{1, "Въезд-1", 2, -1000}});
        settings.save_kiv_servers({{"127.0.0.1", "pw", 524288, video_server.port()}});
    }
    auto gateway = start({"--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH});

    const std::string plate_utf8 = "А123ВС77";
    // The feed file and the wire carry the code page's bytes, while the log lines are compared in
    // UTF-8, so the test keeps the plate in both forms.
    const std::string plate_narrow = platform::utf8_to_narrow(plate_utf8);
    // Nothing waits for the gateway to be ready first; the file lies in the feed folder until it
    // is looked at.
    core_test::write_plate_file(feed, "1", "camera=1\ntime=now\nplate=" + plate_narrow + "\n");

    EXPECT_TRUE(gateway->wait_for_line(log_line("Камера: 1, Номер: " + plate_utf8), 10s));
    // The access point went through the settings file and out on the wire in
    // the code page, like the plate.
    EXPECT_TRUE(
        gateway->wait_for_line(log_line("Отправлено: LPREVENT Въезд-1 2 0 " + plate_utf8), 10s));
    // The server's side is compared byte for byte, which catches a name or plate sent as UTF-8
    // even when the log looks right.
    EXPECT_EQ(server.wait_for_lines("LPREVENT", 1),
              std::vector<std::string>{"LPREVENT " + platform::utf8_to_narrow("Въезд-1") + " 2 0 " +
                                       plate_narrow});
    EXPECT_TRUE(gateway->wait_for_line(log_line("Сервер KIV подключен."), 10s));
    EXPECT_TRUE(gateway->wait_for_line(log_line("Сервер Zolt подключен."), 10s));

    // One instance per user.
    auto second = start({"--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH});
    const auto second_status = second->wait_for_exit(10s);
    // A time-out gives no value, so this has to stop the test before the status is dereferenced
    // below.
    ASSERT_TRUE(second_status.has_value());
    EXPECT_NE(*second_status, 0);
    EXPECT_NE(second->standard_error().find("Обнаружен повторный запуск программы Kiv2Zolt."),
              std::string::npos)
        << second->standard_error();

    gateway->signal(SIGTERM);
    // Comparing with an optional holding 0 fails both on a time-out, which gives no value, and on
    // another exit code.
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(0)) << gateway->standard_error();
    // Checked after the exit, so that lines printed while stopping are covered too: standard
    // output must hold nothing but stamped log lines.
    for (const std::string& line : gateway->output_lines()) {
        EXPECT_TRUE(
            std::regex_search(line, std::regex(R"(^\[\d\d/\d\d/\d{4}, \d\d:\d\d:\d\d\] - )")))
            << line;
    }
}

// Kiv2Zolt has no window: with a display it becomes kiv2zolt-window from its
// own folder (same process, same arguments), or says that the window is not
// installed and runs on the console.
TEST_F(ConsoleModeTest, WithADisplayItHandsOverToTheWindowProgramBesideIt) {
    const std::string folder = home.path() + "bin/";
    std::filesystem::create_directories(folder);
    const std::string program = folder + "Kiv2Zolt";
    // The program looks for the window beside itself. A copy in a folder of the test's own lets
    // the test decide whether a window program is there, whatever the build folder contains.
    std::filesystem::copy_file(KIV2ZOLT_PATH, program);
    // --headless is left out here, since it would keep the program on the console regardless of
    // the display.
    const std::vector<std::string> arguments = {"--home", home.path(), "--sdk",
                                                home.path() + "none.so"};
    const Environment display = {{"DISPLAY", ":97"}};

    auto console = start_program(program, arguments, display);
    ASSERT_NE(console, nullptr);
    ASSERT_TRUE(core_test::wait_until(
        [&] {
            console->wait_for_line([](const std::string&) { return false; }, 20ms);
            return console->standard_error().find("video SDK not available") != std::string::npos;
        },
        10s))
        << console->standard_error();
    // Looked for once, without waiting, so the gateway has to report the missing window before it
    // reports the missing SDK.
    EXPECT_THAT(console->standard_error(), testing::HasSubstr("the window is not installed"));
    console->signal(SIGTERM);
    EXPECT_EQ(console->wait_for_exit(10s), std::optional<int>(0));

    // A stand-in window program that tells who it is and what it was given.
    {
        // The block closes the stream before the program is started; otherwise the script could
        // still be sitting in the buffer.
        std::ofstream script(folder + "kiv2zolt-window");
        // The shell expands $$ to its own process id and $* to its arguments, and writes both to
        // the file "ran" in the same folder.
        script << "#!/bin/sh\necho \"$$ $*\" >\"" << folder << "ran\"\n";
    }
    // A file made by ofstream has no execute permission, and without it the script could not be
    // run as a program.
    std::filesystem::permissions(folder + "kiv2zolt-window", std::filesystem::perms::owner_all);
    auto window = start_program(program, arguments, display);
    ASSERT_NE(window, nullptr);
    // This is the script's exit status, as it has taken the gateway's place in the process.
    EXPECT_EQ(window->wait_for_exit(10s), std::optional<int>(0)) << window->standard_error();
    std::ifstream ran(folder + "ran");
    std::string said;
    std::getline(ran, said);
    // The equal process id shows that the program was replaced and not started as a further child,
    // which matters to whoever supervises the process. With id 4242 the line reads "4242 --home",
    // followed by the remaining arguments unchanged.
    EXPECT_EQ(said, std::to_string(window->pid()) + " --home " + home.path() + " --sdk " +
                        home.path() + "none.so");
}

TEST_F(ConsoleModeTest, WithoutTheSdkItRunsAndStopsOnInterrupt) {
    auto gateway = start_without_sdk();
    ASSERT_NE(gateway, nullptr);
    // The interrupt goes out only after the start-up notice. Exit code 0 then means an orderly
    // stop, as a process killed by the signal would not return 0.
    gateway->signal(SIGINT);
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(0));
}

// Plays the service manager through a notify socket. Two access-control servers make the reload
// visible: the settings move from the first port to the second, so where a plate arrives tells
// which settings are in force.
TEST_F(ConsoleModeTest, UnderAServiceManagerItReportsReadinessReloadsOnHangupAndKeepsAlive) {
    core_test::LoopbackZoltServer first_server;
    core_test::LoopbackZoltServer second_server;
    core_test::SilentListener video_server;
    write_gateway_settings(home.path(), config, first_server.port(), video_server.port());
    // The socket has to exist before the gateway starts, or the early notifications would have
    // nowhere to go.
    test_support::NotifySocket manager(home.path() + "notify");
    ASSERT_TRUE(manager.valid());
    // WATCHDOG_USEC counts microseconds, so 2000000 is two seconds.
    auto gateway = start({"--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH},
                         {{"NOTIFY_SOCKET", manager.path()}, {"WATCHDOG_USEC", "2000000"}});
    ASSERT_NE(gateway, nullptr);

    ASSERT_TRUE(manager.wait_for("READY=1", 10s)) << gateway->standard_error();
    // Every second, half of the watchdog time given.
    EXPECT_TRUE(manager.wait_for("WATCHDOG=1", 10s));
    core_test::write_plate_file(feed, "1", "camera=1\ntime=now\nplate=A1\n");
    EXPECT_EQ(first_server.wait_for_lines("LPREVENT", 1, 10s),
              std::vector<std::string>{"LPREVENT 1 2 0 A1"});
    // The counters follow from the single plate above: one sent, none failed.
    EXPECT_TRUE(manager.wait_for("STATUS=Отправлено: 1, не отправлено: 0", 10s));

    // The settings change on disk; SIGHUP applies them as a save does.
    write_gateway_settings(home.path(), config, second_server.port(), video_server.port());
    gateway->signal(SIGHUP);
    // RELOADING is awaited before READY, so that the READY after it stands for the finished reload
    // and not for the start.
    const auto reloading = manager.wait_for("RELOADING=1", 10s);
    ASSERT_TRUE(reloading) << gateway->standard_error();
    EXPECT_TRUE(manager.wait_for("READY=1", 10s));
    // The "2" merely names the file. The camera line inside chooses the channel, which is why
    // access point 1 is still expected in the command.
    core_test::write_plate_file(feed, "2", "camera=1\ntime=now\nplate=B2\n");
    EXPECT_EQ(second_server.wait_for_lines("LPREVENT", 1, 10s),
              std::vector<std::string>{"LPREVENT 1 2 0 B2"});
    // Read after B2 has reached the second server; a copy sent to the old one would show up as a
    // third line.
    EXPECT_EQ(first_server.lines().size(), 2u);  // its login and the first plate only

    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(0)) << gateway->standard_error();
    // The process has already exited, so the message must have been sent by now and a short wait
    // is enough.
    EXPECT_TRUE(manager.wait_for("STOPPING=1", 1s));
}

// The other test of a repeated start shares both the home and the runtime folder. Here the runtime
// folders differ, so the refusal has to come from something tied to the home folder, where two
// gateways would work on the same files.
TEST_F(ConsoleModeTest, OneGatewayPerHomeFolderWhateverTheUserFolders) {
    auto gateway = start_without_sdk();
    ASSERT_NE(gateway, nullptr);
    // Another runtime folder, as another user or another login has.
    const std::string other_runtime = home.path() + "other-run";
    std::filesystem::create_directories(other_runtime);
    auto second = start({"--headless", "--home", home.path(), "--sdk", home.path() + "none.so"},
                        {{"XDG_RUNTIME_DIR", other_runtime}});
    ASSERT_NE(second, nullptr);
    // A repeated start ends with 1, which sets it apart from the 2 used for a wrong command line
    // or code page.
    EXPECT_EQ(second->wait_for_exit(10s), std::optional<int>(1));
    EXPECT_NE(second->standard_error().find("Обнаружен повторный запуск программы Kiv2Zolt."),
              std::string::npos)
        << second->standard_error();
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(0));
}

// Checks starts that end by themselves. Help and version exit with 0 and print to standard output;
// a wrong option or home folder exits with 2 and is named on standard error.
TEST_F(ConsoleModeTest, CommandLineErrorsAndHelp) {
    auto help = start({"--help"});
    EXPECT_EQ(help->wait_for_exit(10s), std::optional<int>(0));
    // Taken after the exit, when the output is complete.
    const auto& lines = help->output_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("--headless") != std::string::npos;
    }));

    auto unknown = start({"--frobnicate"});
    EXPECT_EQ(unknown->wait_for_exit(10s), std::optional<int>(2));
    EXPECT_NE(unknown->standard_error().find("--frobnicate"), std::string::npos);

    // The folder is not created, and its name doubles as the word looked for in the message.
    auto no_home = start({"--headless", "--home", home.path() + "missing"});
    EXPECT_EQ(no_home->wait_for_exit(10s), std::optional<int>(2));
    EXPECT_NE(no_home->standard_error().find("missing"), std::string::npos);

    auto version = start({"--version"});
    EXPECT_EQ(version->wait_for_exit(10s), std::optional<int>(0));
    // ElementsAre with one matcher demands exactly one line of output; the pattern leaves
    // everything after "1." open, so a minor release does not break the test.
    EXPECT_THAT(version->output_lines(), testing::ElementsAre(testing::StartsWith("Kiv2Zolt 1.")));
}

// A port on loopback that nothing listens on.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The number outlives the socket in the address. With the listener absent, a connect to it is
    // refused at once instead of running into a time-out.
    return ntohs(address.sin_port);
}

// As a service of systemd: standard output and error are one stream, which
// JOURNAL_STREAM names. What ends the start is stored at error priority ("<3>"),
// an event-log line that tells of a lost plate or an output's failure at
// warning ("<4>"), the rest at the stream's own (info).
TEST_F(ConsoleModeTest, UnderTheJournalFailuresAndLossesCarryTheirPriorities) {
    const auto as_service = [&](std::vector<std::string> arguments) {
        // After -c and the script, the shell takes the next argument as $0 and the rest as $@, so
        // the last exec starts the gateway with the caller's arguments. Device and inode are read
        // through $$, the main shell's id: inside $(...) the command's own standard output is the
        // substitution's pipe and would give the wrong stream.
        arguments.insert(arguments.begin(),
                         {"-c",
                          "exec 2>&1; export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); "
                          "exec \"$0\" \"$@\"",
                          KIV2ZOLT_PATH});
        return start_program("/bin/sh", std::move(arguments));
    };
    const auto starts_with = [](const std::string& start) {
        return [start](const std::string& line) { return line.starts_with(start); };
    };
    auto unknown = as_service({"--frobnicate"});
    EXPECT_EQ(unknown->wait_for_exit(10s), std::optional<int>(2));
    // Standard error was joined to standard output, so the message appears among the output lines,
    // and it must be the only one.
    EXPECT_THAT(unknown->output_lines(),
                testing::ElementsAre(testing::StartsWith("<3>Kiv2Zolt: unknown option")));

    core_test::SilentListener video_server;
    // Nothing listens on the access-control server's port, so the plate is bound to end up as not
    // sent.
    write_gateway_settings(home.path(), config, closed_port(), video_server.port());
    {
        // An output's own failure report reaches warning priority as well.
        records::SettingsFile settings;
        // Opens the file just written and adds the broker to it; the servers and the channel have
        // to stay for the plate to be processed.
        settings.open(home.path() + "settings.txt");
        records::MqttSettings mqtt;
        mqtt.broker = "mqtt://127.0.0.1:" + std::to_string(closed_port());
        ASSERT_TRUE(settings.save_mqtt(mqtt));
    }
    auto gateway = as_service({"--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH});
    core_test::write_plate_file(feed, "1", "camera=1\ntime=now\nplate=A1\n");
    const auto not_sent = gateway->wait_for_line(
        [](const std::string& line) { return line.find("Не отправлено: ") != std::string::npos; },
        20s);
    ASSERT_TRUE(not_sent);
    // The priority mark must come directly before the stamp, at the very start of the line, where
    // the journal looks for it.
    EXPECT_TRUE(std::regex_search(*not_sent, std::regex(R"(^<4>\[\d\d/\d\d/\d{4}, )")))
        << *not_sent;
    const auto& lines = gateway->output_lines();
    // The plate is logged before the attempt to send it fails, so its line is already among those
    // read while waiting above.
    const auto shown = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Камера: 1, Номер: A1") != std::string::npos;
    });
    ASSERT_NE(shown, lines.end());
    // An ordinary event carries no mark at all: the line begins with the stamp's bracket.
    EXPECT_TRUE(shown->starts_with("[")) << *shown;
    // Its line comes before or after the plate's, as the broker is tried.
    const auto is_unreachable = [](const std::string& line) {
        return line.find("Брокер MQTT недоступен: ") != std::string::npos;
    };
    const auto earlier = std::find_if(lines.begin(), lines.end(), is_unreachable);
    // Lines already read are searched first, and only when the report is not among them does the
    // test wait for it. Waiting alone could miss a report that came before the failed plate.
    const std::optional<std::string> unreachable =
        earlier != lines.end() ? std::optional(*earlier)
                               : gateway->wait_for_line(is_unreachable, 20s);
    ASSERT_TRUE(unreachable);
    EXPECT_TRUE(unreachable->starts_with("<4>[")) << *unreachable;

    // The first gateway is still running on this home folder, so this start has to fail, and as it
    // ends the start its message gets error priority.
    auto second = as_service({"--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH});
    EXPECT_EQ(second->wait_for_exit(10s), std::optional<int>(1));
    EXPECT_THAT(second->output_lines(),
                testing::Contains(testing::StartsWith(
                    "<3>Kiv2Zolt: Обнаружен повторный запуск программы Kiv2Zolt.")));
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(0));
    // Nothing more can arrive from a finished process, hence the zero wait. Failed deliveries and
    // an orderly stop must not count as errors.
    EXPECT_FALSE(gateway->wait_for_line(starts_with("<3>"), 0ms));
}

// With a display named that cannot be opened the gateway says so and runs on
// the console (the window program would abort in its application object).
TEST_F(ConsoleModeTest, ADisplayThatCannotBeOpenedGivesTheConsole) {
    // No --headless here, so the display is really tried. The other two variables are cleared
    // because a Wayland session or a preset Qt platform could offer a window despite the unusable
    // DISPLAY.
    auto gateway = start(
        {"--home", home.path(), "--sdk", home.path() + "none.so"},
        {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
    ASSERT_NE(gateway, nullptr);
    ASSERT_TRUE(core_test::wait_until(
        [&] {
            gateway->wait_for_line([](const std::string&) { return false; }, 20ms);
            return gateway->standard_error().find("video SDK not available") != std::string::npos;
        },
        10s))
        << gateway->standard_error();
    // The window program may be present or not; this part of the notice says what happens in the
    // end, and it has to precede the SDK notice awaited above.
    EXPECT_THAT(gateway->standard_error(), testing::HasSubstr("; running on the console"));
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(0)) << gateway->standard_error();
}

// A SIGHUP that finds settings.txt empty, missing or a folder keeps the
// gateway sending and archiving, and says so once each; a good file then
// applies again.
TEST_F(ConsoleModeTest, AReloadOfAnUnreadableFileKeepsSendingAndArchiving) {
    core_test::LoopbackZoltServer server;
    core_test::SilentListener video_server;
    const std::string path = home.path() + "settings.txt";
    write_gateway_settings(home.path(), config, server.port(), video_server.port());
    // Keeps the exact bytes of the valid file so that they can be put back at the end. The lambda
    // is called on the spot, which allows the result to be const.
    const std::string good = [&] {
        std::string text;
        EXPECT_TRUE(core_test::read_file(path, text));
        return text;
    }();
    test_support::NotifySocket manager(home.path() + "notify");
    ASSERT_TRUE(manager.valid());
    auto gateway = start({"--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH},
                         {{"NOTIFY_SOCKET", manager.path()}});
    ASSERT_TRUE(manager.wait_for("READY=1", 10s)) << gateway->standard_error();
    // Each call needs a new number: an earlier plate's line then cannot satisfy the wait. For 3 it
    // writes file P3 with plate P3 and expects "LPREVENT 1 2 0 P3".
    const auto plate_goes_out = [&](int number) {
        std::string plate = "P";
        plate += std::to_string(number);
        core_test::write_plate_file(feed, plate, "camera=1\ntime=now\nplate=" + plate + "\n");
        EXPECT_TRUE(gateway->wait_for_line(log_line("Отправлено: LPREVENT 1 2 0 " + plate), 10s))
            << plate;
    };
    // Shows that sending works before anything is spoiled, so a later failure can be put down to
    // the reload.
    plate_goes_out(0);

    // One way to spoil the file: make runs after the old file has been removed, and why is the
    // phrase that must appear on standard error. The lambdas capture nothing, which is what lets
    // them convert to a plain function pointer.
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        const char* why;
    };
    int number = 0;
    for (const Case& c : {
             Case{"empty", [](const std::string& p) { core_test::write_file(p, ""); }, "is empty"},
             Case{"missing", [](const std::string&) {}, "is missing"},
             Case{"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
                  "is not a regular file"},
         }) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        c.make(path);
        gateway->signal(SIGHUP);
        ASSERT_TRUE(manager.wait_for("RELOADING=1", 10s));
        // READY has to follow even when the reload is rejected, as a service manager would
        // otherwise go on waiting for the reload to end.
        ASSERT_TRUE(manager.wait_for("READY=1", 10s));
        EXPECT_TRUE(gateway->wait_for_line(
            [](const std::string& line) {
                return line.find("Настройки не перечитаны, действуют прежние: ") !=
                       std::string::npos;
            },
            10s));
        // The rounds send P1, P2 and P3.
        plate_goes_out(++number);
        // Read after the plate has gone out, so a notice repeated in the meantime is counted as
        // well.
        const std::string said = gateway->standard_error();
        std::size_t count = 0;
        // Counts the occurrences by searching again from one character past the last hit. Each
        // case has its own phrase, so notices from earlier rounds do not add to the count.
        for (std::size_t at = said.find(c.why); at != std::string::npos;
             at = said.find(c.why, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1u) << said;
    }
    // The last case left a folder at this path, which has to go before a file can be written
    // there.
    std::filesystem::remove_all(path);
    core_test::write_file(path, good);
    gateway->signal(SIGHUP);
    ASSERT_TRUE(manager.wait_for("RELOADING=1", 10s));
    ASSERT_TRUE(manager.wait_for("READY=1", 10s));
    // This is P4, sent after the valid file is back in place.
    plate_goes_out(++number);

    // Every plate is in the day's journal (written after the command went out).
    const auto journaled = [&] {
        std::size_t lines = 0;
        for (const std::string& file : core_test::files_below(home.path() + "plates")) {
            if (file.ends_with("plates.txt")) {
                lines += core_test::read_lines(home.path() + "plates/" + file).size();
            }
        }
        return lines;
    };
    // Five plates: P0 before the rounds, P1 to P3 during them and P4 after. The wait is needed
    // because a journal line may come later than the log line that plate_goes_out saw.
    EXPECT_TRUE(core_test::wait_until([&] { return journaled() == 5; }, 10s)) << journaled();
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(0));
}

// An unusable encoding has to end the start with exit code 2, like a wrong option. The message
// must name both the variable and its value, so that the user can tell which setting to correct.
TEST_F(ConsoleModeTest, AnUnknownCodePageStopsTheStart) {
    auto gateway = start({"--headless", "--home", home.path()},
                         {{"KIV2ZOLT_CODEPAGE", "NO-SUCH-CODEPAGE-42"}});
    EXPECT_EQ(gateway->wait_for_exit(10s), std::optional<int>(2));
    EXPECT_NE(gateway->standard_error().find(
                  "KIV2ZOLT_CODEPAGE=NO-SUCH-CODEPAGE-42 is not an encoding iconv knows"),
              std::string::npos)
        << gateway->standard_error();
}

}  // namespace
