// The simulator's scenario files and its program, as integrators use them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "client_library/include/KivDll.h"
#include "tests/client_library/test_support.h"
#include "tools/kiv-server-sim/scenario.h"

// Checks scenario texts first through the parser alone and then through the real program. The
// parser tests compare the filled Scenario or the exact error text. The program test writes a
// scenario to a temporary folder, starts the simulator as a child process with its output on a
// pipe, learns the port from the first line and connects the library to it. It then stops the
// child with a signal and removes the files, so its steps depend on their order.
extern char** environ;

namespace {

using namespace kivtest;

// Cameras stay in file order, 7 before 3, while the derived range is the lowest and highest
// number. Spaces around '=' are dropped, those inside a name are kept.
TEST(ScenarioTest, ReadsServerDataAndCameras) {
    const char* text =
        "# two gates\n"
        "[server]\n"
        "word28 = 12\n"
        "offer_version = yes\n"
        "extra_size = 4\n"
        "\n"
        "[camera 7]\n"
        "name = North gate\n"
        "[camera 3]\n"
        "name=South gate\n";
    auto parsed = kivsim::ParseScenario(text);
    ASSERT_TRUE(parsed.ok()) << parsed.status().reason();
    kivsim::Scenario scenario = std::move(*parsed);
    EXPECT_EQ(scenario.server.word28, 12);
    EXPECT_TRUE(scenario.server.offerVersion);
    EXPECT_EQ(scenario.server.extraSize, 4);
    EXPECT_EQ(scenario.server.dataSize, 152);
    // The range follows the cameras unless [server] gives it.
    EXPECT_EQ(scenario.server.firstCamera, 3);
    EXPECT_EQ(scenario.server.lastCamera, 7);
    EXPECT_EQ(scenario.server.cameraCount, 2);
    ASSERT_EQ(scenario.cameras.size(), 2u);
    EXPECT_EQ(scenario.cameras[0].name, "North gate");
    EXPECT_EQ(scenario.cameras[1].name, "South gate");

    parsed = kivsim::ParseScenario("[server]\nfirst_camera=1\nlast_camera=32\n[camera 5]\n");
    ASSERT_TRUE(parsed.ok()) << parsed.status().reason();
    scenario = std::move(*parsed);
    EXPECT_EQ(scenario.server.firstCamera, 1);
    EXPECT_EQ(scenario.server.lastCamera, 32);
    // The count still follows the [camera] sections, here one, even when the range is given as 1
    // to 32.
    EXPECT_EQ(scenario.server.cameraCount, 1);
}

TEST(ScenarioTest, RejectsBadLinesNamingThem) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[server]\nspeed = 3\n", "line 2: unknown key 'speed' in [server]"},
        {"[server]\nword28 = many\n", "line 2: 'word28' must be a number"},
        {"[server]\ndata_size = -1\n", "line 2: 'data_size' must not be negative"},
        {"[server]\noffer_version = maybe\n", "line 2: offer_version must be yes or no"},
        {"\n[alarms]\n", "line 2: unknown section [alarms]"},
        {"[camera x]\n", "line 1: [camera N] needs a camera number"},
        {"[camera 1]\n[camera 1]\n", "line 2: camera 1 appears twice"},
        {"word28 = 1\n", "line 1: 'key = value' before the first [section]"},
        {"[server\n", "line 1: section header without ']'"},
        {"[server]\nword28\n", "line 2: expected 'key = value'"},
    };
    for (const auto& c : cases) {
        const auto parsed = kivsim::ParseScenario(c.text);
        EXPECT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.status().reason(), c.error);
    }
    const auto missing = kivsim::LoadScenarioFile("/nonexistent/scenario.ini");
    EXPECT_EQ(missing.status().code(), platform::StatusCode::not_found);
    EXPECT_EQ(missing.status().reason(), "cannot open /nonexistent/scenario.ini");
}

// The kiv-server-sim program with a scenario file: it names its port on the
// first line and serves the library.
TEST(ServerSimProgramTest, ServesTheScenarioOnThePortItPrints) {
    // This must be a writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/kiv-server-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/scenario.ini";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child starts.
    std::ofstream(path) << "[server]\nword28 = 99\n[camera 40]\n[camera 41]\n";

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its
    // standard output does not carry the flag and stays open.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The argument strings are named variables because argv points into them and needs writable
    // characters until the spawn returns.
    std::string program = KIV_SERVER_SIM_PATH;
    std::string portOption = "--port", port = "0", scenarioOption = "--scenario";
    char* argv[] = {program.data(),
                    portOption.data(),
                    port.data(),
                    scenarioOption.data(),
                    const_cast<char*>(path.c_str()),
                    nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the child holds the only one. If it exits early, read
    // returns 0 and the loop below ends.
    close(out[1]);

    std::string line;
    pollfd entry{out[0], POLLIN, 0};
    char c = 0;
    // Reading single bytes stops exactly at the line end. The 10 seconds apply to each wait for a
    // byte, not to the whole line.
    while (line.find('\n') == std::string::npos && poll(&entry, 1, 10000) > 0 &&
           read(out[0], &c, 1) == 1) {
        line += c;
    }
    close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    // Searching backwards from position 0 can match only there, so this tests that the line starts
    // with the prefix.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int serverPort = std::atoi(line.c_str() + prefix.size());
    ASSERT_GT(serverPort, 0);

    // The slot table is shared by the whole process, so slots left by other tests are closed
    // first.
    KivClient_CloseAll();
    const int slot = KivClient_OpenServer("", "127.0.0.1", serverPort, 0, 0);
    EXPECT_EQ(WaitSettled(slot), ssConnected);
    TServerData data{};
    char tag[8] = {};
    EXPECT_EQ(KivClient_Data(&data, tag, slot), 99);
    EXPECT_EQ(data.firstCamera, 40);
    EXPECT_EQ(data.lastCamera, 41);
    EXPECT_EQ(data.cameraCount, 2);
    KivClient_CloseAll();

    kill(child, SIGTERM);
    int status = 0;
    // WNOHANG lets each try return at once instead of blocking on a child that ignores the signal.
    // The successful call also reaps the child and fills status.
    ASSERT_TRUE(WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    // A child ended by the signal itself would fail here: the program has to handle SIGTERM and
    // exit normally with 0.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The file goes first, since rmdir removes only empty folders.
    std::remove(path.c_str());
    rmdir(folder);
}

}  // namespace
