// The gateway session against a stand-in controller, with time moved by hand.
#include "gateway/core/gateway_session.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/codepage.h"
#include "tests/gateway/core/session_view_recorder.h"
#include "tests/gateway/core/test_support.h"
#include "tests/support/fake_controller.h"

namespace {

using namespace std::chrono_literals;
using Clock = GatewaySession::Clock;
using test_support::ControllerLog;

class GatewaySessionTest : public ::testing::Test {
  protected:
    core_test::TempDir home;
    core_test::ScopedEnv key{"XDG_CONFIG_HOME", home.path() + "config"};
    std::shared_ptr<ControllerLog> log = std::make_shared<ControllerLog>();
    core_test::SessionViewRecorder view;
    GatewaySession session{view, nullptr, test_support::fake_controller_factory(log),
                           home.path() + "settings.txt"};
    const Clock::time_point t0 = Clock::time_point() + 1000h;
};

TEST_F(GatewaySessionTest, SettingsAreAppliedBeforePlatesAreTakenAndTimersFollowTheClock) {
    EXPECT_EQ(session.next_deadline(), std::nullopt);  // nothing before start
    session.start(t0);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"apply", "start"}));

    EXPECT_EQ(session.next_deadline(), t0 + 100ms);
    session.advance(t0 + 99ms);
    EXPECT_EQ(log->connect_video_servers, 0);
    session.advance(t0 + 100ms);
    EXPECT_EQ(log->connect_video_servers, 1);
    EXPECT_EQ(session.next_deadline(), t0 + 1200ms);

    session.advance(t0 + 1199ms);
    EXPECT_EQ(log->queries, 0);
    session.advance(t0 + 1200ms);
    EXPECT_EQ(log->queries, 1);
    // A thread that was busy for several periods polls once, then keeps the beat.
    session.advance(t0 + 5000ms);
    EXPECT_EQ(log->queries, 2);
    EXPECT_EQ(session.next_deadline(), t0 + 6000ms);
    EXPECT_EQ(log->connect_video_servers, 1);  // once only

    session.stop();
    EXPECT_TRUE(log->destroyed);
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.next_deadline(), std::nullopt);
    session.advance(t0 + 10s);
    EXPECT_EQ(log->queries, 2);
}

TEST_F(GatewaySessionTest, StatusPollShowsOnlyChanges) {
    session.start(t0);
    session.poll_status();  // both down from the start: nothing
    log->video_up = true;
    session.poll_status();
    log->states_available = false;  // a failed query changes nothing
    log->video_up = false;
    session.poll_status();
    log->states_available = true;
    log->link_up = true;
    session.poll_status();
    EXPECT_EQ(view.lines(),
              (std::vector<std::string>{"Сервер KIV подключен.", "Сервер KIV отключен.",
                                        "Сервер Zolt подключен."}));
    EXPECT_EQ(view.states(), (std::vector<std::pair<Connection, bool>>{{Connection::video, true},
                                                                       {Connection::video, false},
                                                                       {Connection::link, true}}));
}

TEST_F(GatewaySessionTest, ReloadAppliesAsBothDialogsDo) {
    session.start(t0);
    log->calls.clear();
    session.reload_settings();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"apply", "connect"}));
}

TEST_F(GatewaySessionTest, SettingsOfTheDialogsAreSavedThenApplied) {
    session.start(t0);
    ProgramSettings settings = session.load_program_settings();
    EXPECT_TRUE(settings.servers.empty());
    settings.servers = {{"127.0.0.1", "op", "pw", 3400}};
    settings.channels = {{4, "P4", 1, -1000}};
    settings.switches = {true, false};
    EXPECT_TRUE(session.save_program_settings(settings).ok());
    EXPECT_EQ(log->apply_settings, 2);
    const ProgramSettings back = session.load_program_settings();
    EXPECT_EQ(back.servers, settings.servers);
    EXPECT_EQ(back.channels, settings.channels);
    EXPECT_EQ(back.switches, settings.switches);

    EXPECT_TRUE(session.save_video_servers({{"10.0.0.5", "secret", 524288, 5001}}).ok());
    EXPECT_EQ(log->connect_video_servers, 1);
    EXPECT_EQ(session.load_video_servers().size(), 1u);
}

TEST(GatewaySessionSaveTest, AFailedSaveIsReportedAndStillApplied) {
    core_test::TempDir home;
    auto log = std::make_shared<ControllerLog>();
    core_test::SessionViewRecorder view;
    GatewaySession session(view, nullptr, test_support::fake_controller_factory(log),
                           home.path() + "missing/settings.txt");
    const platform::Status saved = session.save_video_servers({{"h", "p", 524288, 5001}});
    EXPECT_FALSE(saved.ok());
    EXPECT_NE(saved.reason().find("missing/settings.txt"), std::string::npos) << saved.reason();
    EXPECT_EQ(log->connect_video_servers, 1);
    EXPECT_FALSE(session.save_program_settings({}).ok());
    EXPECT_EQ(log->apply_settings, 1);
}

TEST_F(GatewaySessionTest, IsTheEventLogSinkWhileItRunsAndCountsDeliveries) {
    const std::string sent = platform::utf8_to_narrow("Отправлено: LPREVENT 1 2 0 A1");
    const std::string not_sent =
        platform::utf8_to_narrow("Не отправлено: LPREVENT 1 2 0 B2 (Попыток: 3)");
    log_to_main_window(sent);
    log_to_main_window(not_sent);
    log_to_main_window(not_sent);
    log_to_main_window("other");
    EXPECT_EQ(session.delivery_counts(), (DeliveryCounts{1, 2}));
    EXPECT_EQ(view.lines(), (std::vector<std::string>{sent, not_sent, not_sent, "other"}));

    session.stop();
    log_to_main_window(sent);  // dropped: no sink any more
    EXPECT_EQ(view.lines().size(), 4u);
}

TEST(GatewaySessionStartTest, AControllerThatCannotStartLeavesNoSinkBehind) {
    core_test::SessionViewRecorder view;
    const ControllerFactory failing = [](interfaces::InterfaceKiv2ZoltView*,
                                         PictureSurface*) -> std::unique_ptr<ControllerPort> {
        throw std::runtime_error("no thread");
    };
    EXPECT_THROW(GatewaySession(view, nullptr, failing), std::runtime_error);
    log_to_main_window("dropped");
    EXPECT_TRUE(view.lines().empty());
}

}  // namespace
