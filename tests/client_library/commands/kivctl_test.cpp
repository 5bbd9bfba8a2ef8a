// kivctl as integrators run it, against simulated servers on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/client_library/commands/command_fixture.h"

// Handed to posix_spawn, so that kivctl inherits this process's environment, including a
// TSAN_OPTIONS changed by a test.
extern char** environ;

namespace kivtest {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Also -1 when the program could not be started or was ended by a signal.
    int status = -1;  // exit status, -1 when it had to be killed
    std::string out;
    std::string err;
};

// A date number as kivctl writes it in JSON: the shortest text that reads
// back as the same number.
std::string JsonDate(double date) {
    char text[32];
    // to_chars writes no terminator; the end it returns marks where the text stops.
    const auto written = std::to_chars(text, text + sizeof text, date);
    return std::string(text, written.ptr);
}

// "YYYY-MM-DDTHH:MM:SS.000+hh:mm" of a local time, as kivctl writes it.
std::string IsoTime(const std::string& local) {
    std::tm fields{};
    std::sscanf(local.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &fields.tm_year, &fields.tm_mon,
                &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec);
    // tm counts years from 1900 and months from 0, so 2023-03 becomes 123 and 2.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    // Lets mktime find out whether summer time applies on that date. The offset then depends on
    // the time zone of the test process, which kivctl shares through the inherited environment.
    fields.tm_isdst = -1;
    const std::time_t instant = std::mktime(&fields);
    std::tm resolved{};
    ::localtime_r(&instant, &resolved);
    // Seconds to minutes: 19800 becomes 330, which is written as +05:30.
    const long offset = resolved.tm_gmtoff / 60;
    // The sign is written separately and the digits come from the magnitude, so -210 minutes gives
    // -03:30 and no second minus sign from the remainder.
    const long magnitude = offset < 0 ? -offset : offset;
    char text[32];
    std::snprintf(text, sizeof text, ".000%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return local + text;
}

std::string ReadFile(const fs::path& path) {
    // Binary, so that pictures and line ends are compared byte for byte. A file that cannot be
    // opened gives an empty string, which lets AwaitOutput poll without checking for the file.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs kivctl as a process of its own and judges it by exit status, output and files. Start
// launches it, AwaitOutput watches a run that is still going, and Finish collects it; Run is Start
// and Finish in one. Every Child that was started must be passed to Finish, which waits for it and
// so leaves no process behind.
class KivctlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name make the directory unique, so tests running at the same time do
        // not mix their files. Leftovers of an earlier run with the same id are removed first.
        dir_ = fs::temp_directory_path() /
               ("kivctl-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A kivctl run in the background, its output going to files in dir_.
    struct Child {
        // -1 when the program could not be started; Finish then returns a failed Outcome at once.
        pid_t pid = -1;
        fs::path out;
        fs::path err;
    };

    // Standard error goes to errPath when given (a terminal, for example).
    Child Start(std::vector<std::string> args, const fs::path& errPath = {}) {
        args.insert(args.begin(), KIVCTL_PATH);
        // argv points into the strings of args, so args must not change from here until
        // posix_spawn has returned. The null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        Child child{-1, dir_ / "stdout", errPath.empty() ? dir_ / "stderr" : errPath};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Output goes to files rather than pipes: kivctl cannot block on a full pipe that nobody
        // reads, and AwaitOutput can look at the text while the run goes on.
        posix_spawn_file_actions_addopen(&actions, 1, child.out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, child.err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            child.pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }

    // Waits at most 30 seconds for the run to end (then kills it).
    static Outcome Finish(const Child& child) {
        Outcome outcome;
        if (child.pid < 0) return outcome;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // With WNOHANG waitpid returns 0 as long as the run goes on, so the loop polls every 10 ms
        // and can keep its own deadline. Once the run has ended, the same call collects its
        // status.
        while (::waitpid(child.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, &status, 0);
                // After a kill the status is still -1 and the output is not read, so a message
                // printed by the test shows empty texts.
                return outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = ReadFile(child.out);
        // A terminal given as standard error is not a regular file and is skipped; the test reads
        // it from the other end.
        if (fs::is_regular_file(child.err)) outcome.err = ReadFile(child.err);
        return outcome;
    }

    Outcome Run(std::vector<std::string> args) { return Finish(Start(std::move(args))); }

    // Waits (at most 30 seconds) until the run's standard output holds text.
    static bool AwaitOutput(const Child& child, const std::string& text) {
        // The file is searched from its start on each round, so text printed before this call
        // counts too. To see something happen again, a test must wait for words that have not
        // appeared yet.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ReadFile(child.out).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static std::string At(const ServerSim& sim) {
        return "127.0.0.1:" + std::to_string(sim.port());
    }

    fs::path dir_;
};

// The usual server of these tests: protocol 702 and cameras 1..8, with pictures and a detector for
// camera 1, journal entries 5 and 6, and three archive frames.
Scenario GateServer() {
    Scenario scenario = ServerFor(1, 8, true);
    kivsim::CameraConfig camera;
    camera.number = 1;
    // The parts differ in number and size, 3000 bytes for part 20 and 10 for part 36, so the tests
    // can tell which one was written.
    camera.commands.pictureParts = {{20, 3000}, {36, 10}};
    camera.commands.detector = 1;
    scenario.cameras.push_back(camera);
    scenario.commands.journal.startItem = 5;
    // The second text is in the narrow code page (Windows-1251): "Дверь".
    scenario.commands.journal.entries = {{45000.5, "Door opened"},
                                         {45000.6, "\xC4\xE2\xE5\xF0\xFC closed"}};
    for (int i = 0; i < 3; ++i) {
        // Frames of 500 bytes from camera 1 at noon, 2 and 4 seconds later. The odd seconds stay
        // free for a second server's frames.
        scenario.commands.archives[0].frames.push_back({45000.5 + i * 2.0 / 86400, 1, 500, 0});
    }
    return scenario;
}

TEST_F(KivctlTest, StateShowsEachServerAndFailsForAnUnreachableOne) {
    ServerSim sim(GateServer());
    RefusingPort refusing;
    Outcome run =
        Run({"state", At(sim), "127.0.0.1:" + std::to_string(refusing.port()), "--timeout", "5"});
    // One unreachable server is enough for status 1, although the other one is connected and shown
    // as such.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(At(sim) + " (slot 1): connected, protocol 702, cameras 1..8"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("(slot 2): connection refused (6)"), std::string::npos) << run.out;

    // Options may also stand before the command.
    run = Run({"--timeout", "5", "state", At(sim)});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(KivctlTest, StateGivesEveryServerItsLineWhenOneDoesNotAnswer) {
    ServerSim silent(GateServer());
    silent.SetFault(Fault::kSilent);
    // Offers no version 702, hence the protocol 0 in the JSON below.
    ServerSim healthy(ServerFor(9, 16));
    RefusingPort refusing;
    const std::string refusedAt = "127.0.0.1:" + std::to_string(refusing.port());
    const char* tsan = std::getenv("TSAN_OPTIONS");
    // Copied into a string because the setenv on the next line may invalidate the pointer getenv
    // returned.
    const std::string before = tsan != nullptr ? tsan : "";
    // kivctl may end at its deadline with threads still running, which ThreadSanitizer would
    // report as a leak and turn into another exit status. Set before the runs, since they inherit
    // the environment, and put back afterwards for the other tests.
    setenv("TSAN_OPTIONS", (before + " report_thread_leaks=0").c_str(), 1);
    const Outcome run = Run({"state", refusedAt, At(silent), At(healthy), "--timeout=2"});
    const Outcome json = Run({"state", At(healthy), refusedAt, "--json"});
    if (tsan != nullptr) {
        setenv("TSAN_OPTIONS", before.c_str(), 1);
    } else {
        unsetenv("TSAN_OPTIONS");
    }
    // The refused server alone means status 1, as in the JSON run; a server that exceeds the time
    // limit turns it into 3.
    EXPECT_EQ(run.status, 3) << run.err;
    // The lines keep the order of the arguments. The healthy server is connected but gets no
    // description, because the time was spent waiting for the silent one before it.
    EXPECT_EQ(run.out, refusedAt + " (slot 1): connection refused (6)\n" + At(silent) +
                           " (slot 2): connected, no description within 2 s\n" + At(healthy) +
                           " (slot 3): connected, not described (waited for " + At(silent) + ")\n");
    EXPECT_EQ(json.status, 1) << json.err;
    // One object per server and line. The refused one has an error text in place of protocol and
    // cameras.
    EXPECT_EQ(json.out, "{\"server\":\"" + At(healthy) +
                            "\",\"slot\":1,\"state\":3,\"state_text\":\"connected\","
                            "\"ready\":true,\"protocol\":0,\"first_camera\":9,\"last_camera\":16,"
                            "\"cameras\":8}\n"
                            "{\"server\":\"" +
                            refusedAt +
                            "\",\"slot\":2,\"state\":6,\"state_text\":\"connection refused "
                            "(6)\",\"ready\":false,\"error\":\"connection refused (6)\"}\n");
}

TEST_F(KivctlTest, StateGivesTheReasonWhenAServerDoesNotDescribeItself) {
    ServerSim sim(GateServer());
    sim.SetFault(Fault::kWrongMagic);
    const Outcome run = Run({"state", At(sim)});
    // A server that replies wrongly is an error, status 1, and not a timeout, status 3.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("(slot 1): connected, but no description"), std::string::npos)
        << run.out;
}

TEST_F(KivctlTest, TimeoutBoundsTheWholeCommandWithStatusThree) {
    // A server that never answers: the library would wait 10 s for the
    // description; kivctl ends at its own deadline.
    ServerSim silent(GateServer());
    silent.SetFault(Fault::kSilent);
    // At its deadline kivctl ends with the library's call and threads still
    // running, by design; under ThreadSanitizer that exit would be reported
    // as a thread leak and change the status.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    // A copy, because setenv may invalidate what getenv returned. The old value is restored below,
    // or the variable removed if there was none.
    const std::string before = tsan != nullptr ? tsan : "";
    setenv("TSAN_OPTIONS", (before + " report_thread_leaks=0").c_str(), 1);
    Outcome run = Run({"--timeout", "2", "state", At(silent)});
    if (tsan != nullptr) {
        setenv("TSAN_OPTIONS", before.c_str(), 1);
    } else {
        unsetenv("TSAN_OPTIONS");
    }
    // Both the status and the message must come from kivctl's own limit of 2 seconds, before the
    // library gives up.
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("kivctl: no reply within 2 s (waiting for " + At(silent) +
                           " to describe itself)"),
              std::string::npos)
        << run.err;

    // A connect that never completes.
    StalledPort stalled;
    run = Run({"state", "127.0.0.1:" + std::to_string(stalled.port()), "--timeout", "2"});
    EXPECT_EQ(run.status, 3) << run.err;
    // Here the slot itself has not settled, so its state is shown on standard output.
    EXPECT_NE(run.out.find("(slot 1): connecting (1)"), std::string::npos) << run.out;
}

TEST_F(KivctlTest, LiveWritesThePicturePartToAFileOrStandardOutput) {
    ServerSim sim(GateServer());
    const fs::path file = dir_ / "picture.jpg";
    Outcome run = Run({"live", At(sim), "1", "-o", file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The parts travel 36 first, then 20; only part 20 is the picture.
    std::string bytes = ReadFile(file);
    // Exactly the size of part 20; the 10 bytes of part 36 would make it 3010.
    ASSERT_EQ(bytes.size(), 3000u);
    EXPECT_TRUE(kivsim::MatchesPattern(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       kivsim::PatternSeed(1, 20), 3000));
    EXPECT_NE(run.out.find("camera 1: part 36 10 bytes; part 20 3000 bytes; picture (part 20) "
                           "3000 bytes written to " +
                           file.string()),
              std::string::npos)
        << run.out;

    // "-o -": the picture on standard output, the sizes as JSON on standard
    // error, and no file named "-".
    run = Run({"live", At(sim), "1", "-o", "-", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Equal to the file of the first run, so no other text was mixed into the picture on standard
    // output.
    EXPECT_EQ(run.out, bytes);
    EXPECT_EQ(run.err, "{\"server\":\"" + At(sim) +
                           "\",\"camera\":1,\"parts\":{\"36\":10,\"20\":3000},\"picture\":3000,"
                           "\"output\":\"-\"}\n");
    EXPECT_FALSE(fs::exists("-"));

    // Camera 2 is within the server's range but has no picture. The run must fail without leaving
    // an empty file that looks like a result.
    run = Run({"live", At(sim), "2", "-o", (dir_ / "none.bin").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kivctl: the server has no picture of camera 2"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "none.bin"));
}

TEST_F(KivctlTest, ArchiveSavesTheMergedFramesUpToTheEnd) {
    ServerSim north(GateServer());
    Scenario southScenario = ServerFor(9, 16);
    for (int i = 0; i < 3; ++i) {
        southScenario.commands.archives[0].frames.push_back(
            {45000.5 + (2 * i + 1) / 86400.0, 9, 700, 20});
    }
    ServerSim south(southScenario);
    const fs::path frames = dir_ / "frames";
    // From the first frame to just after the fifth (4 seconds later).
    Outcome run = Run({"archive", At(north), At(south), "--kind", "0", "--from", "45000.5", "--to",
                       std::to_string(45000.5 + 4.5 / 86400), "-o", frames.string()});
    // The end at 4.5 seconds takes in the frames at 0 to 4 and leaves out south's at 5.
    // std::to_string keeps six decimals, steps of about 0.09 seconds, so the half second of margin
    // outlasts the rounding.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("5 frames"), std::string::npos) << run.out;
    // No progress line when standard error is not a terminal.
    EXPECT_EQ(run.err, "");
    // North, south, north, ...: sizes 500, 700 + 20, 500, ...
    EXPECT_EQ(fs::file_size(frames / "frame-000001.part1"), 500u);
    EXPECT_EQ(fs::file_size(frames / "frame-000002.part1"), 700u);
    // Only south's frames have a second part, so the file sizes also tell which server a frame
    // came from.
    EXPECT_EQ(fs::file_size(frames / "frame-000002.part2"), 20u);
    EXPECT_EQ(fs::file_size(frames / "frame-000005.part1"), 500u);
    EXPECT_FALSE(fs::exists(frames / "frame-000006.part1"));
    const std::string second = ReadFile(frames / "frame-000002.part1");
    EXPECT_TRUE(kivsim::MatchesPattern(reinterpret_cast<const unsigned char*>(second.data()),
                                       kivsim::PatternSeed(0, 40), 700));

    // One JSON object per frame and line; the summary on standard error.
    run = Run({"archive", At(north), At(south), "--kind=0", "--from=45000.5",
               "--to=" + std::to_string(45000.5 + 1.5 / 86400), "-o", frames.string(), "--json"});
    // An end at 1.5 seconds leaves the frames at 0 and 1, one from each server.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"frame\":1,\"time\":\"" + IsoTime("2023-03-15T12:00:00") +
                           "\",\"date\":45000.5,\"camera\":1,"
                           "\"part1\":500,\"part2\":0,\"file\":\"" +
                           (frames / "frame-000001").string() +
                           "\"}\n"
                           "{\"frame\":2,\"time\":\"" +
                           IsoTime("2023-03-15T12:00:01") +
                           "\",\"date\":" + JsonDate(45000.5 + 1.0 / 86400) +
                           ",\"camera\":9,\"part1\":700,\"part2\":20,\"file\":\"" +
                           (frames / "frame-000002").string() + "\"}\n");
    // 500 + 700 + 20 = 1220 bytes. The summary stays off standard output, where each line is a
    // JSON object.
    EXPECT_EQ(run.err, "2 frames, 1220 bytes saved in " + frames.string() + "\n");

    // The time and the date of a frame, given back to --from, start at that
    // frame; a span without frames fails.
    for (const std::string& from :
         {IsoTime("2023-03-15T12:00:01"), JsonDate(45000.5 + 1.0 / 86400)}) {
        // Both forms that kivctl prints must work as input. JsonDate gives the shortest text that
        // reads back as the same number, so the frame at that very time is not lost to rounding.
        run =
            Run({"archive", At(north), At(south), "--kind=0", "--from=" + from,
                 "--to=" + std::to_string(45000.5 + 1.5 / 86400), "-o", frames.string(), "--json"});
        ASSERT_EQ(run.status, 0) << from << run.err;
        // rfind with position 0 can match at the start alone, so this is a test for the prefix.
        // The frame numbers begin at 1 again in each run.
        EXPECT_EQ(run.out.rfind("{\"frame\":1,\"time\":\"" + IsoTime("2023-03-15T12:00:01"), 0), 0u)
            << from << run.out;
    }
    run = Run({"archive", At(north), "--kind=0", "--from=45001.5", "--to=45001.6", "-o",
               frames.string()});
    EXPECT_EQ(run.status, 1) << run.out;
}

TEST_F(KivctlTest, ArchiveEndsWithStatusOneNamingAServerLostOnTheWay) {
    Scenario northScenario = ServerFor(1, 8);
    Scenario southScenario = ServerFor(9, 16);
    for (int i = 0; i < 400; ++i) {
        // 400 frames of 100000 bytes are 40 MB per server, about 80 seconds at the rate below.
        // Finish allows 30, so a run that read on to the end would be killed and show status -1.
        northScenario.commands.archives[0].frames.push_back({45000.5 + i / 86400.0, 1, 100000, 0});
        southScenario.commands.archives[0].frames.push_back(
            {45000.5 + (i + 0.5) / 86400.0, 9, 100000, 0});
    }
    // Held by pointer so that the server can be taken away in the middle of the run. Its address
    // is copied first, as it is needed for the message after the server is gone.
    auto north = std::make_unique<ServerSim>(northScenario);
    const std::string northAt = At(*north);
    // South's frames go on after north is lost: its loss is no end of the
    // data. At 500 KB/s per server the frames take minutes.
    ServerSim south(southScenario);
    const Child child =
        Start({"archive", northAt, At(south), "--kind", "0", "--from", "45000.5", "--to", "45001",
               "-o", (dir_ / "frames").string(), "--json", "--rate", "500"});
    // Frame 1 is north's and frame 2 south's, so by now both servers have delivered and the loss
    // falls into a running transfer.
    ASSERT_TRUE(AwaitOutput(child, "{\"frame\":2,"));
    north.reset();
    const Outcome run = Finish(child);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("kivctl: lost " + northAt + ": "), std::string::npos) << run.err;
    // The server that is still delivering must not be blamed.
    EXPECT_EQ(run.err.find("lost " + At(south)), std::string::npos) << run.err;
}

TEST_F(KivctlTest, ArchiveShowsProgressInPlaceOnATerminal) {
    ServerSim north(GateServer());
    // Opens the controlling end of a pseudo-terminal. grantpt and unlockpt have to come before the
    // other end can be opened by name, and O_NOCTTY keeps it from becoming this process's own
    // terminal.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    // Copied at once, since ptsname returns a buffer that a later call may overwrite.
    const std::string slave = ::ptsname(terminal);
    // Held open so that the terminal keeps what kivctl wrote after it ended.
    const int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    // Standard error goes to the terminal while standard output stays a file, so the progress
    // lines and the summary can be checked apart.
    const Outcome run = Finish(Start({"archive", At(north), "--kind", "0", "--from", "45000.5",
                                      "--to", "45001", "-o", (dir_ / "frames").string()},
                                     slave));
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    std::string shown;
    char buffer[4096];
    // Reads until nothing is left. The reading end was made non-blocking just before: with the
    // other end still held open there is no end of file, and a blocking read would wait forever.
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<size_t>(got));
    }
    ::close(held);
    ::close(terminal);
    ASSERT_EQ(run.status, 0) << shown;
    // The carriage return puts each progress text over the one before it. The first frame is at
    // noon with 500 bytes, the third 4 seconds later with 3 x 500 = 1500 in total.
    EXPECT_NE(shown.find("\rframe 1, 500 bytes (0.0 MB), reached 15.03.2023 12:00:00"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\rframe 3, 1500 bytes (0.0 MB), reached 15.03.2023 12:00:04"),
              std::string::npos)
        << shown;
    EXPECT_NE(run.out.find("3 frames, 1500 bytes saved in "), std::string::npos) << run.out;
}

TEST_F(KivctlTest, JournalPrintsTheLastEntriesWithTheirTimesAndTheLatestEvent) {
    ServerSim sim(GateServer());
    const Outcome json = Run({"journal", At(sim), "--last=1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Count and start describe the whole journal, entries 5 and 6, while the list holds just the
    // last one. Its date 45000.6 is 0.6 x 24 = 14.4 hours into the day, or 14:24. The text comes
    // out in UTF-8.
    EXPECT_EQ(json.out, "{\"server\":\"" + At(sim) +
                            "\",\"count\":2,\"start\":5,\"entries\":[{\"number\":6,\"time\":\"" +
                            IsoTime("2023-03-15T14:24:00") +
                            "\",\"date\":45000.6,\"text\":\"Дверь closed\"}],"
                            "\"latest_event\":{\"number\":6,\"text\":\"Дверь closed\"}}\n");
    const Outcome run = Run({"journal", At(sim), "--last", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 entries from number 5\n"), std::string::npos) << run.out;
    // The older entry must be left out, although it is included in the count.
    EXPECT_EQ(run.out.find("Door opened"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n6: 15.03.2023 14:24:00  Дверь closed\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("latest event 6: Дверь closed\n"), std::string::npos) << run.out;
}

TEST_F(KivctlTest, WatchSurvivesAServerDownAtStartAndOneLostMidway) {
    // Held by pointer, like the refusing port, because both are taken away while watch is running.
    auto north = std::make_unique<ServerSim>(GateServer());
    const std::string northAt = At(*north);
    auto refusing = std::make_unique<RefusingPort>();
    // Number and address are saved now; the port object is destroyed before they are used again.
    const uint16_t latePort = refusing->port();
    const std::string lateAt = "127.0.0.1:" + std::to_string(latePort);
    const Child child = Start({"watch", northAt, lateAt});

    // Each wait makes sure that watch has reported one state before the test causes the next, so
    // the changes cannot overtake the program.
    ASSERT_TRUE(AwaitOutput(child, "  " + lateAt + ": down: connection refused (6)\n"));
    ASSERT_TRUE(AwaitOutput(child, "  " + northAt +
                                       ": newest event 6 at 15.03.2023 14:24:00: "
                                       "Дверь closed\n"));
    ASSERT_TRUE(AwaitOutput(child, "  camera 1: detector 1, record "));
    // The late server comes up on the refused port and is described.
    refusing.reset();
    // Takes over the port that refused connections until now. The port object must be gone by this
    // point, so that the number is free to listen on.
    ServerSim late(ServerFor(9, 16), "127.0.0.1", latePort);
    ASSERT_TRUE(AwaitOutput(child, "  " + lateAt + ": connected, protocol 0, cameras 9..16\n"));
    // North goes away.
    north.reset();
    ASSERT_TRUE(AwaitOutput(child, "  " + northAt + ": lost: "));
    ::kill(child.pid, SIGINT);
    // An interrupt is the normal end of watch and gives status 0, even with north lost: both
    // servers had been up at some time.
    const Outcome run = Finish(child);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("socket error"), std::string::npos) << run.out;
}

TEST_F(KivctlTest, WatchFailsWhenAServerNeverCameUp) {
    ServerSim sim(GateServer());
    RefusingPort refusing;
    const std::string downAt = "127.0.0.1:" + std::to_string(refusing.port());
    // The count ends watch by itself after two polls, so no signal is needed here.
    const Outcome run = Run({"watch", At(sim), downAt, "--count", "2"});
    // Unlike a server that is lost later, one that was not reached in any poll makes the whole run
    // fail.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("poll 2: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("poll 3: "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("kivctl: " + downAt + " never came up (connection refused (6))"),
              std::string::npos)
        << run.err;
}

// With --json every line watch prints is one JSON object of its poll.
TEST_F(KivctlTest, WatchJsonPrintsOneObjectPerLine) {
    ServerSim sim(GateServer());
    const Outcome run = Run({"watch", At(sim), "--count", "2", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    int count = 0;
    // Every line must be an object by itself, from the opening poll number to the closing brace,
    // so that a reader can parse the output line by line.
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_EQ(line.rfind("{\"poll\":", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    EXPECT_GE(count, 3) << run.out;
    EXPECT_NE(run.out.find("{\"poll\":1,\"server\":\"" + At(sim) +
                           "\",\"change\":\"connected\",\"state\":3"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"poll\":2,\"bytes\":"), std::string::npos) << run.out;
}

TEST_F(KivctlTest, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        std::string start;  // of standard output
    };
    // Help wins over the rest of the command line: archive prints its usage with status 0 although
    // its required options are not given.
    const std::vector<Case> cases = {
        {{"--help"}, "usage: kivctl COMMAND"},
        {{"state", "--help"}, "usage: kivctl state HOST[:PORT]..."},
        {{"archive", "127.0.0.1", "-h"}, "usage: kivctl archive HOST[:PORT]..."},
        {{"--version"}, std::string("kivctl ") + KIVCTL_EXPECTED_VERSION + "\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = Run(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << run.err;
        // The text must begin with these words; what follows them is left open.
        EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
    }
}

TEST_F(KivctlTest, BadArgumentsGiveAMessageAndStatusTwo) {
    // Each case has one thing wrong, among them a port above 65535, an end before the start, month
    // 13, 31 February, an offset of 25 hours, a second host for journal and options without their
    // value.
    const std::vector<std::vector<std::string>> cases = {
        {"state"},
        {"state", "127.0.0.1:99999"},
        {"live", "127.0.0.1", "cam", "-o", "x"},
        {"live", "127.0.0.1", "1"},
        {"archive", "127.0.0.1", "--kind", "4"},
        {"archive", "127.0.0.1", "--kind", "0", "--from", "2024-05-01 10:00:00", "--to",
         "2024-05-01 09:00:00", "-o", "frames"},
        {"archive", "127.0.0.1", "--from", "2024-13-01 10:00:00"},
        {"archive", "127.0.0.1", "--from", "31.02.2024 10:00:00"},
        {"journal", "127.0.0.1", "127.0.0.2"},
        {"journal", "127.0.0.1", "--last"},
        {"watch", "127.0.0.1", "--timeout", "soon"},
        {"state", "127.0.0.1", "--version", "703"},
        {"state", "127.0.0.1", "--json=yes"},
        {"state", "127.0.0.1", "--timeout="},
        {"archive", "127.0.0.1", "--from", "2024-05-01T10:00:00+25:00"},
        {"frobnicate"},
    };
    for (const auto& args : cases) {
        const Outcome run = Run(args);
        // Status 2 is kept for bad arguments, apart from 1 for a failed command and 3 for a
        // timeout.
        EXPECT_EQ(run.status, 2) << args[0] << " " << (args.size() > 1 ? args.back() : "");
        EXPECT_EQ(run.err.rfind("kivctl: ", 0), 0u) << run.err;
    }
    // An unknown option gets the same words whatever follows it.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"state", "127.0.0.1", "--colour"}, {"state", "--colour", "red", "127.0.0.1"}}) {
        // In the second form "red" follows the unknown option; the message must still name the
        // option and not complain about "red" as a host.
        const Outcome run = Run(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("unknown option '--colour'"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace kivtest
