// kivctl as integrators run it, against simulated servers on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/client_library/commands/command_fixture.h"

extern char** environ;

namespace kivtest {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;  // exit status, -1 when it had to be killed
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class KivctlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kivctl-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs kivctl with the arguments; waits at most 20 seconds.
    Outcome Run(std::vector<std::string> args) {
        args.insert(args.begin(), KIVCTL_PATH);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const fs::path out = dir_ / "stdout";
        const fs::path err = dir_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        Outcome outcome;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return outcome;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = ReadFile(out);
        outcome.err = ReadFile(err);
        return outcome;
    }

    static std::string At(const ServerSim& sim) {
        return "127.0.0.1:" + std::to_string(sim.port());
    }

    fs::path dir_;
};

Scenario GateServer() {
    Scenario scenario = ServerFor(1, 8, true);
    kivsim::CameraConfig camera;
    camera.number = 1;
    camera.commands.pictureParts = {{20, 3000}, {36, 10}};
    camera.commands.detector = 1;
    scenario.cameras.push_back(camera);
    scenario.commands.journal.startItem = 5;
    scenario.commands.journal.entries = {{45000.5, "Door opened"}, {45000.6, "Door closed"}};
    for (int i = 0; i < 3; ++i) {
        scenario.commands.archives[0].frames.push_back({45000.5 + i * 2.0 / 86400, 1, 500, 0});
    }
    return scenario;
}

TEST_F(KivctlTest, StateShowsEachServerAndFailsForAnUnreachableOne) {
    ServerSim sim(GateServer());
    RefusingPort refusing;
    Outcome run =
        Run({"state", At(sim), "127.0.0.1:" + std::to_string(refusing.port()), "--timeout", "5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(At(sim) + " (slot 1): connected, protocol 702, cameras 1..8"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("(slot 2): connection refused"), std::string::npos) << run.out;

    run = Run({"state", At(sim)});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(KivctlTest, LiveSavesThePartsInOrder) {
    ServerSim sim(GateServer());
    const fs::path file = dir_ / "picture.bin";
    Outcome run = Run({"live", At(sim), "1", "-o", file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), 3010u);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_TRUE(kivsim::MatchesPattern(data, kivsim::PatternSeed(1, 36), 10));
    EXPECT_TRUE(kivsim::MatchesPattern(data + 10, kivsim::PatternSeed(1, 20), 3000));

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
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("5 frames"), std::string::npos) << run.out;
    // North, south, north, ...: sizes 500, 700 + 20, 500, ...
    EXPECT_EQ(fs::file_size(frames / "frame-000001.part1"), 500u);
    EXPECT_EQ(fs::file_size(frames / "frame-000002.part1"), 700u);
    EXPECT_EQ(fs::file_size(frames / "frame-000002.part2"), 20u);
    EXPECT_EQ(fs::file_size(frames / "frame-000005.part1"), 500u);
    EXPECT_FALSE(fs::exists(frames / "frame-000006.part1"));
    const std::string second = ReadFile(frames / "frame-000002.part1");
    EXPECT_TRUE(kivsim::MatchesPattern(reinterpret_cast<const unsigned char*>(second.data()),
                                       kivsim::PatternSeed(0, 40), 700));

    run = Run({"archive", At(north), "--kind", "0", "--from", "2024-05-01 10:00:00", "--to",
               "2024-05-01 09:00:00", "-o", frames.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--to lies before --from"), std::string::npos);
}

TEST_F(KivctlTest, JournalPrintsTheLastEntriesAndTheLatestEvent) {
    ServerSim sim(GateServer());
    Outcome run = Run({"journal", At(sim), "--last", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 entries from number 5"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Door opened\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("6: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("latest event 6: Door closed"), std::string::npos) << run.out;
}

TEST_F(KivctlTest, WatchPollsTheGivenNumberOfTimes) {
    ServerSim sim(GateServer());
    Outcome run = Run({"watch", At(sim), "--count", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("poll 1: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("newest event 6"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("camera 1: detector 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("poll 2: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("poll 3: "), std::string::npos) << run.out;
}

TEST_F(KivctlTest, BadArgumentsGiveAMessageAndStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"archive", "127.0.0.1", "--kind", "4"},
        {"state", "127.0.0.1:99999"},
        {"journal", "127.0.0.1", "--last"},
        {"frobnicate"},
        {"archive", "127.0.0.1", "--from", "2024-13-01 10:00:00"},
    };
    for (const auto& args : cases) {
        const Outcome run = Run(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.err.rfind("kivctl: ", 0), 0u) << run.err;
    }
}

}  // namespace
}  // namespace kivtest
