/*
 * Runs the configuration tool's check command against a simulated access-control server and
 * compares its report lines and exit status. A test usually starts the server first, because its
 * port is known only then, stores matching or deliberately wrong settings through the tool's own
 * commands, and then runs the check. A fault shows as a FAIL line together with exit status 1. The
 * server runs on a thread of the test process, while the settings file is what links the
 * configuring commands to the check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/tools/kiv2zolt-config/tool_fixture.h"
#include "tools/zolt-server-sim/zolt_sim.h"

namespace {

using testing::HasSubstr;

// An access-control server simulator on a free loopback port, served on its
// own thread for the life of the object.
class RunningZoltServer {
  public:
    // The options are adjusted before the server is built from them, and the thread starts in the
    // body, when the server it uses is complete.
    explicit RunningZoltServer(kivsim::Options options) : server_(adjust(std::move(options))) {
        thread_ = std::thread([this] { server_.run(); });
    }
    // The order matters: join() waits until run() returns, which stop() brings about. The thread
    // must be joined before its member is destroyed, or the program terminates.
    ~RunningZoltServer() {
        server_.stop();
        thread_.join();
    }
    // The thread holds this object's address, so the object must stay where it is.
    RunningZoltServer(const RunningZoltServer&) = delete;
    RunningZoltServer& operator=(const RunningZoltServer&) = delete;
    std::string port() const { return std::to_string(server_.port()); }

  private:
    // Static, because it runs while the members are still being initialised. Port 0 lets the
    // system pick a free port, which port() then reports; a listen address or port set by the
    // caller is replaced.
    static kivsim::Options adjust(kivsim::Options options) {
        options.listen = "127.0.0.1";
        options.port = 0;
        return options;
    }
    kivsim::Server server_;
    std::thread thread_;
};

class CheckTest : public ConfigToolTest {
  protected:
    // Stores a server, its password and one channel, enough for a check without faults. A failed
    // ASSERT leaves only this function, so the test itself would carry on with incomplete
    // settings.
    void configure(const std::string& port, const std::string& password) {
        ASSERT_EQ(run({"zolt", "--host", "127.0.0.1", "--port", port, "--user", "operator"}).status,
                  0);
        ASSERT_EQ(run({"zolt-password", "--stdin"}, password + "\n").status, 0);
        ASSERT_EQ(
            run({"channel", "add", "--camera", "1", "--point", "1", "--direction", "entry"}).status,
            0);
    }
};

TEST_F(CheckTest, AllIsWell) {
    kivsim::Options options;
    options.pass = "right";
    RunningZoltServer server(options);
    configure(server.port(), "right");
    const ToolRun check = run({"check", "--sdk", KIV_SDK_SIM_PATH});
    EXPECT_EQ(check.status, 0) << check.out;
    // The whole output is compared, so the order of the lines and the counts in the first one
    // matter too: one server and one channel from configure(), and no video server.
    EXPECT_EQ(check.out, "ok: settings file " + settings_path() +
                             ": 1 access-control server, 1 channel, 0 video servers\n"
                             "ok: the password of access-control server 127.0.0.1 is readable\n"
                             "ok: access-control server 127.0.0.1:" +
                             server.port() +
                             " reachable, login of operator accepted\n"
                             "ok: video SDK " KIV_SDK_SIM_PATH
                             " loaded with all its entry points\n");
}

TEST_F(CheckTest, EachFaultIsOneFailedLine) {
    kivsim::Options options;
    options.pass = "right";
    RunningZoltServer server(options);
    // The stored password differs from the one the server accepts, so the server answers but
    // refuses the login. The missing SDK must be reported in the same run, which shows that the
    // check goes on after a fault.
    configure(server.port(), "wrong");
    const std::string missing_sdk = root_ + "/libnone.so";
    ToolRun check = run({"check", "--sdk", missing_sdk});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("FAIL: access-control server 127.0.0.1:" + server.port() +
                                     " refused the login: NO\n"));
    EXPECT_THAT(check.out, HasSubstr("FAIL: video SDK " + missing_sdk + " not usable: "));

    // Another key: the password is not even tried.
    check = run_plain(
        {"--home", home_, "--key-dir", root_ + "/other", "check", "--sdk", KIV_SDK_SIM_PATH});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("FAIL: the password of access-control server 127.0.0.1 "
                                     "cannot be read with the key " +
                                     root_ + "/other/secret.key; store it again\n"));
    EXPECT_THAT(check.out, HasSubstr("FAIL: access-control server 127.0.0.1:" + server.port() +
                                     ": no login attempted, the password cannot be read\n"));
}

// One appended section causes both faults: it names camera 2 but no access point, and its last
// line has no line end. The temporary stream is closed at the end of its statement, so the text is
// in the file before the check reads it.
TEST_F(CheckTest, AChannelWithoutAnAccessPointAndACutOffFileFail) {
    kivsim::Options options;
    options.pass = "right";
    RunningZoltServer server(options);
    configure(server.port(), "right");
    // Appended by hand, and cut off before the last line end.
    std::ofstream(settings_path(), std::ios::app) << "[AvtoChannelData1]\r\nCamera=2";
    const ToolRun check = run({"check", "--sdk", KIV_SDK_SIM_PATH});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_THAT(check.out,
                HasSubstr("FAIL: channel [AvtoChannelData1] (camera 2) in " + settings_path() +
                          " has no access point (ZoltPointID): its plates are not "
                          "sent\n"));
    EXPECT_THAT(check.out, HasSubstr("FAIL: settings file " + settings_path() +
                                     " ends in the middle of a line of section "
                                     "[AvtoChannelData1]: it may have been cut off while "
                                     "written\n"));
}

TEST_F(CheckTest, UnreachableServerAndMissingSettings) {
    // Nothing has been configured yet, so there is no settings file at this point.
    const ToolRun empty = run({"check", "--sdk", KIV_SDK_SIM_PATH});
    EXPECT_EQ(empty.status, 1);
    EXPECT_THAT(empty.out, HasSubstr("FAIL: settings file " + settings_path() + " is missing\n"));

    // Declared outside the block so that the number outlives the server that held the port.
    std::string port;
    {
        kivsim::Options options;
        options.pass = "x";
        RunningZoltServer gone(options);
        port = gone.port();
    }  // the port is closed now
    // Storing the settings needs no running server, so this succeeds although the port is closed.
    configure(port, "x");
    const ToolRun check = run({"check", "--sdk", KIV_SDK_SIM_PATH, "--timeout", "5"});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out,
                HasSubstr("FAIL: access-control server 127.0.0.1:" + port + " unreachable: "));
}

// A server that takes the connection but never answers holds the check only
// as long as --timeout says.
TEST_F(CheckTest, ASilentServerIsGivenUpAfterTheTimeout) {
    kivsim::Options options;
    options.pass = "x";
    // The connection itself succeeds here, so the message has to name the missing reply to the
    // login. The elapsed time is not measured.
    options.mode = kivsim::Mode::silent;
    RunningZoltServer server(options);
    configure(server.port(), "x");
    const ToolRun check = run({"check", "--sdk", KIV_SDK_SIM_PATH, "--timeout", "1"});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("FAIL: access-control server 127.0.0.1:" + server.port() +
                                     " unreachable: no reply to the login\n"));
}

}  // namespace
