// The gateway session against a stand-in controller, with time moved by hand.
#include "gateway/core/gateway_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>

#include "platform/diagnostics.h"
#include "tests/gateway/core/session_view_recorder.h"
#include "tests/gateway/core/test_support.h"
#include "tests/support/fake_controller.h"

using namespace kiv2zolt;

namespace {

using namespace std::chrono_literals;
using Clock = core::GatewaySession::Clock;
using test_support::ControllerLog;

// Collects what is said on standard error while it exists.
class SaidOnStderr {
  public:
    // The sink captures this, so the collector must outlive its time as the installed sink; the
    // destructor ends that by putting back the sink that set_sink returned here. Lines arrive in
    // lines_ in the order they are said.
    SaidOnStderr() {
        saved_ = platform::diagnostics().set_sink(
            [this](std::string_view line) { lines_.emplace_back(line); });
        platform::diagnostics().clear_all();
    }
    ~SaidOnStderr() {
        platform::diagnostics().set_sink(saved_);
        platform::diagnostics().clear_all();
    }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    platform::Diagnostics::Sink saved_;
    std::vector<std::string> lines_;
};

// Hands back the result of the save instead of checking it, so that a test can wrap the call in
// ASSERT_TRUE and the fixture can use it to initialise a member. An empty list is a valid argument
// and leaves a readable file that names no server.
bool save_server(const std::string& settings_path, std::vector<records::ZoltServer> servers) {
    records::SettingsFile file;
    file.open(settings_path);
    return file.save_zolt_servers(servers);
}

// The order of the members is the set-up: the folder, then the environment, then the saved file,
// then the session that is given its path. Destruction runs backwards, so the session goes before
// the view and the log it works with, and the folder goes last. A new member that the session
// needs must stand above it.
class GatewaySessionTest : public ::testing::Test {
  protected:
    core_test::TempDir home;
    // Points the user's configuration folder into the temporary directory, which keeps the test
    // away from the real one. It has to be in force before the first save or load of settings.
    core_test::ScopedEnv key{"XDG_CONFIG_HOME", home.path() + "config"};
    // A member rather than a line in SetUp, because members are initialised in order and this one
    // must have written the file before the session below is constructed.
    const bool server_saved =
        save_server(home.path() + "settings.txt", {{"127.0.0.1", "op", "pw", 3400}});
    std::shared_ptr<ControllerLog> log = std::make_shared<ControllerLog>();
    core_test::SessionViewRecorder view;
    core::GatewaySession session{view, nullptr, test_support::fake_controller_factory(log),
                                 home.path() + "settings.txt"};
    // An invented time, never read from the real clock, so that deadlines can be compared for
    // equality instead of within a tolerance.
    const Clock::time_point t0 = Clock::time_point() + 1000h;
};

// Time moves only through the argument of advance, so the trace is exact: servers connect at 100
// ms, the first status query comes at 1200 ms, a late call at 5000 ms makes one query, and the
// next is due at 6000 ms.
TEST_F(GatewaySessionTest, SettingsAreAppliedBeforePlatesAreTakenAndTimersFollowTheClock) {
    EXPECT_EQ(session.next_deadline(), std::nullopt);  // nothing before start
    session.start(t0);
    // The whole list is compared, which also shows that the video servers are not connected yet;
    // that waits for the first deadline.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"apply", "start"}));

    EXPECT_EQ(session.next_deadline(), t0 + 100ms);
    // One millisecond short of the deadline does nothing, while the exact deadline in the next
    // call counts as reached.
    session.advance(t0 + 99ms);
    EXPECT_EQ(log->connect_video_servers, 0);
    session.advance(t0 + 100ms);
    EXPECT_EQ(log->connect_video_servers, 1);
    // The connect timer is used up once it has fired, so the next deadline is that of the first
    // status query.
    EXPECT_EQ(session.next_deadline(), t0 + 1200ms);

    session.advance(t0 + 1199ms);
    EXPECT_EQ(log->queries, 0);
    session.advance(t0 + 1200ms);
    EXPECT_EQ(log->queries, 1);
    // A thread that was busy for several periods polls once, then keeps the beat.
    session.advance(t0 + 5000ms);
    EXPECT_EQ(log->queries, 2);
    // The next query is counted from the late call, 5000 + 1000 ms, and not from the missed
    // deadline at 1200 ms, so no backlog of queries builds up.
    EXPECT_EQ(session.next_deadline(), t0 + 6000ms);
    EXPECT_EQ(log->connect_video_servers, 1);  // once only

    session.stop();
    // The log is held by a shared pointer, so it can still be read after stop has destroyed the
    // controller.
    EXPECT_TRUE(log->destroyed);
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.next_deadline(), std::nullopt);
    // Ten seconds is well past the 6000 ms deadline that was pending, so a timer that survived
    // stop would raise the query count here.
    session.advance(t0 + 10s);
    EXPECT_EQ(log->queries, 2);
}

// Each poll is compared with the last known state, and both connections count as down at the
// start. Four polls therefore give three lines: none, video up, none because the query failed,
// then video down and link up together.
TEST_F(GatewaySessionTest, StatusPollShowsOnlyChanges) {
    session.start(t0);
    session.poll_status();  // both down from the start: nothing
    log->video_up = true;
    session.poll_status();
    log->states_available = false;  // a failed query changes nothing
    // The video server goes down while the states cannot be read. The change is not lost: the next
    // query that succeeds still differs from the last known state and reports it.
    log->video_up = false;
    session.poll_status();
    log->states_available = true;
    log->link_up = true;
    session.poll_status();
    // The last two lines come from one poll, with the video connection reported before the link.
    EXPECT_EQ(view.lines(),
              (std::vector<std::string>{"Сервер KIV подключен.", "Сервер KIV отключен.",
                                        "Сервер Zolt подключен."}));
    EXPECT_EQ(view.states(),
              (std::vector<std::pair<core::Connection, bool>>{{core::Connection::video, true},
                                                              {core::Connection::video, false},
                                                              {core::Connection::link, true}}));
}

TEST_F(GatewaySessionTest, ReloadAppliesAsBothDialogsDo) {
    session.start(t0);
    // Drops the calls that start has logged, so that the list below holds what the reload alone
    // does.
    log->calls.clear();
    session.reload_settings();
    // The reload connects at once, without any call of advance, and it does not start the
    // controller a second time.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"apply", "connect"}));
}

// Walks both dialogs: program settings go through save, read back and apply, while video servers
// go through save and connect. The counts keep the two paths apart.
TEST_F(GatewaySessionTest, SettingsOfTheDialogsAreSavedThenApplied) {
    session.start(t0);
    core::ProgramSettings settings = session.load_program_settings();
    EXPECT_EQ(settings.servers.size(), 1u);
    settings.servers = {{"127.0.0.1", "op2", "pw", 3401}};
    settings.channels = {{4, "P4", 1, -1000}};
    settings.switches = {true, false};
    EXPECT_TRUE(session.save_program_settings(settings).ok());
    // One apply comes from start and one from the save.
    EXPECT_EQ(log->apply_settings, 2);
    const core::ProgramSettings back = session.load_program_settings();
    EXPECT_EQ(back.servers, settings.servers);
    EXPECT_EQ(back.channels, settings.channels);
    EXPECT_EQ(back.switches, settings.switches);
    EXPECT_EQ(log->config.zolt_servers, settings.servers);  // applied as read back

    EXPECT_TRUE(session.save_video_servers({{"10.0.0.5", "secret", 524288, 5001}}).ok());
    // Time was never advanced, so the timed connect after start has not fired. The single connect
    // comes from saving the video servers, which also shows that saving the program settings made
    // none.
    EXPECT_EQ(log->connect_video_servers, 1);
    EXPECT_EQ(session.load_video_servers().size(), 1u);
}

// Matches a whole line, since a bare search for a metric ending in "successful 1" would also
// accept a longer number or a mention in a comment line. The very first line of a text is not
// found, as no line break stands before it.
bool has_line(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

// A reload that finds the file empty, missing or a folder (half-way through
// an edit, say) keeps what runs and says so once each time; the reload
// metrics follow.
TEST_F(GatewaySessionTest, AReloadThatCannotReadTheFileKeepsTheRunningSettings) {
    const std::string path = home.path() + "settings.txt";
    SaidOnStderr said;
    session.start(t0);
    // A copy of the list, so the comparison in the loop does not follow later changes of the log.
    const std::vector<records::ZoltServer> running = log->config.zolt_servers;
    ASSERT_EQ(running.size(), 1u);
    const std::string first = session.metrics_text();
    EXPECT_TRUE(has_line(first, "kiv2zolt_config_last_reload_successful 1")) << first;
    // The first load succeeded, so the time stamp must already have left zero.
    EXPECT_FALSE(has_line(first, "kiv2zolt_config_last_reload_success_timestamp_seconds 0"));

    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        const char* why;
        std::string_view line = core::no_link_server_text;
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
    // The one for the missing file has an empty body because the loop removes the path before it
    // calls make.
    for (const Case& c : {
             Case{"empty", [](const std::string& p) { core_test::write_file(p, ""); }, "is empty"},
             Case{"missing", [](const std::string&) {}, "is missing"},
             Case{"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
                  "is not a regular file"},
         }) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous round left at the path, be it a file, a folder or nothing.
        std::filesystem::remove_all(path);
        c.make(path);
        const std::size_t said_before = said.lines().size();
        const std::size_t logged_before = view.lines().size();
        log->calls.clear();
        session.reload_settings();
        EXPECT_TRUE(log->calls.empty()) << "neither applied nor reconnected";
        EXPECT_EQ(log->config.zolt_servers, running);
        // Compared with the count from just before the reload, so one new line is required in each
        // round, even though the reload before it failed as well.
        ASSERT_EQ(said.lines().size(), said_before + 1) << ::testing::PrintToString(said.lines());
        EXPECT_NE(said.lines().back().find(c.why), std::string::npos) << said.lines().back();
        EXPECT_NE(said.lines().back().find("the running settings are kept"), std::string::npos);
        ASSERT_EQ(view.lines().size(), logged_before + 1);
        EXPECT_TRUE(view.lines().back().starts_with("Настройки не перечитаны, действуют прежние: "))
            << view.lines().back();
        const std::string metrics = session.metrics_text();
        EXPECT_TRUE(has_line(metrics, "kiv2zolt_config_last_reload_successful 0")) << metrics;
        // Cuts out the line of the time stamp with its value. The line break before the name keeps
        // the search off comment lines that mention the metric. If the metric were absent, substr
        // would throw std::out_of_range and the test would fail.
        const auto stamp = [](const std::string& text) {
            const std::string name = "kiv2zolt_config_last_reload_success_timestamp_seconds ";
            const std::size_t at = text.find("\n" + name);
            return text.substr(at, text.find('\n', at + 1) - at);
        };
        // A failed reload sets the success flag to 0 but leaves the time of the last success as
        // the first load set it.
        EXPECT_EQ(stamp(metrics), stamp(first));
    }
    // The last case left a folder at the path, and it has to go before a file can be saved there.
    std::filesystem::remove_all(path);
    ASSERT_TRUE(save_server(path, {{"127.0.0.1", "op2", "pw", 3401}}));
    log->calls.clear();
    session.reload_settings();
    // One good reload is enough to recover: settings are applied, connections are made again and
    // the success flag returns to 1.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"apply", "connect"}));
    EXPECT_EQ(log->config.zolt_servers.front().user_name, "op2");
    EXPECT_TRUE(has_line(session.metrics_text(), "kiv2zolt_config_last_reload_successful 1"));
}

// What keeps plates of a readable file from going out as meant is said at
// load, once while it lasts.
TEST_F(GatewaySessionTest, AChannelWithoutAnAccessPointIsSaidAtLoad) {
    const std::string path = home.path() + "settings.txt";
    records::SettingsFile file;
    file.open(path);
    ASSERT_TRUE(file.save_channels({{1, "P1", 2, 0}, {2, "", 1, 0}}));
    SaidOnStderr said;
    session.start(t0);
    session.reload_settings();
    // Counts afresh whenever it is called. Both fragments must stand in the same line, so other
    // messages about the channel do not count. The second channel has index 1 in the section name
    // and camera number 2.
    const auto about_channel = [&] {
        return std::count_if(said.lines().begin(), said.lines().end(), [](const std::string& l) {
            return l.find("[AvtoChannelData1] (camera 2)") != std::string::npos &&
                   l.find("has no access point (ZoltPointID)") != std::string::npos;
        });
    };
    // The start and the reload both met the empty access point, yet it was said once.
    EXPECT_EQ(about_channel(), 1) << ::testing::PrintToString(said.lines());
    // Giving the channel an access point and reloading ends the condition. Without this step the
    // next reload would be a continuation and would say nothing new.
    ASSERT_TRUE(file.save_channels({{1, "P1", 2, 0}, {2, "P2", 1, 0}}));
    session.reload_settings();
    ASSERT_TRUE(file.save_channels({{1, "P1", 2, 0}, {2, "", 1, 0}}));
    session.reload_settings();
    EXPECT_EQ(about_channel(), 2) << "said again once it came back";
}

// The session is never started here, which shows that saving works without start and that the
// counts below come from the saves alone.
TEST(GatewaySessionSaveTest, AFailedSaveIsReportedAndWhatTheFileHoldsIsApplied) {
    core_test::TempDir home;
    core_test::ScopedEnv key{"XDG_CONFIG_HOME", home.path() + "config"};
    SaidOnStderr said;
    auto log = std::make_shared<ControllerLog>();
    core_test::SessionViewRecorder view;
    const std::string path = home.path() + "settings.txt";
    core::GatewaySession session(view, nullptr, test_support::fake_controller_factory(log), path);
    ASSERT_TRUE(save_server(path, {{"127.0.0.1", "op", "pw", 3400}}));
    // A list too long to store whole: saved up to the limit, reported, applied.
    const std::vector<records::KivServer> many(40, {"h", "p", 524288, 5001});
    // The save reports failure and still connects, because what was stored up to the limit is what
    // the session now runs with.
    EXPECT_FALSE(session.save_video_servers(many).ok());
    EXPECT_EQ(log->connect_video_servers, 1);

    // A save whose file cannot be read back keeps the running settings.
    std::filesystem::remove(path);
    // A folder under the file's name can be neither read as settings nor replaced by a plain
    // write.
    std::filesystem::create_directory(path);
    const platform::Status saved = session.save_program_settings({});
    EXPECT_FALSE(saved.ok());
    EXPECT_NE(saved.reason().find(path), std::string::npos) << saved.reason();
    // Still zero, so the unreadable file did not cause empty settings to be applied.
    EXPECT_EQ(log->apply_settings, 0);
}

// Reading follows the link and finds the one server, while all three kinds of save refuse it and
// leave the target as it was.
TEST(GatewaySessionSaveTest, ASymlinkedSettingsFileIsReadButNeverSavedThrough) {
    core_test::TempDir home;
    core_test::ScopedEnv key{"XDG_CONFIG_HOME", home.path() + "config"};
    const std::string target = home.path() + "elsewhere.txt";
    const std::string content = "[ZoltServer0]\r\nHost=h\r\nUserName=op\r\n";
    core_test::write_file(target, content);
    std::filesystem::create_symlink(target, home.path() + "settings.txt");
    SaidOnStderr said;
    auto log = std::make_shared<ControllerLog>();
    core_test::SessionViewRecorder view;
    core::GatewaySession session(view, nullptr, test_support::fake_controller_factory(log),
                                 home.path() + "settings.txt");
    EXPECT_EQ(session.load_program_settings().servers.size(), 1u);
    // The braces run the three saves in order before the loop body sees the first status, so the
    // checks look at results that already exist.
    for (const platform::Status& saved :
         {session.save_program_settings({}), session.save_video_servers({}),
          session.save_window_placement({1, 2, 3, 4, 0})}) {
        EXPECT_FALSE(saved.ok());
        EXPECT_NE(saved.reason().find("is a symbolic link; it is not saved"), std::string::npos)
            << saved.reason();
    }
    std::string after;
    ASSERT_TRUE(core_test::read_file(target, after));
    // Compared byte for byte, line ends included, so even a rewrite with the same settings in
    // another layout would be noticed.
    EXPECT_EQ(after, content);
    EXPECT_FALSE(said.lines().empty());
}

// Plays the controller's part by calling the reports directly, then checks three views of the same
// events: the totals, the counts by camera and the lines for the operator. Each event that is
// taken must end in exactly one outcome.
TEST_F(GatewaySessionTest, CountsEveryOutcomeAndWordsWhatTheOperatorMustHear) {
    using Kind = link::DeliveryOutcome::Kind;
    session.start(t0);
    const auto report = [&](Kind kind, const std::string& line, int attempts = 1,
                            long long count = 1) {
        link::DeliveryOutcome outcome;
        outcome.kind = kind;
        outcome.line = line;
        outcome.camera = 3;
        outcome.attempts = attempts;
        outcome.count = count;
        log->reports.delivery(outcome);
    };
    // Taking an event into the queue counts it but shows no line, so L C3 never appears in the
    // view by itself.
    for (const char* line : {"L A1", "L B2", "L C3"}) report(Kind::queued, line);
    report(Kind::sent, "L A1");
    report(Kind::not_sent, "L B2", 2);
    // The first drop announces that the queue is full; the second is counted silently.
    report(Kind::dropped, "L D1");
    report(Kind::dropped, "L D2");
    // The first event queued after the drops ends the overflow and shows how many were missed,
    // here 2. The next queued event shows nothing.
    report(Kind::queued, "L E1");
    report(Kind::queued, "L E0");
    // Zero attempts means that sending was not even tried, and the operator reads that no server
    // is set instead of a number of attempts.
    report(Kind::not_sent, "L E0", 0);
    // A plate from a camera without a channel is counted but not shown, while the missing access
    // point in the next call is both counted and shown.
    log->reports.not_handed_over(7, metrics::NotSentReason::no_channel, "N1");
    log->reports.not_handed_over(3, metrics::NotSentReason::no_access_point, "Н2");
    report(Kind::abandoned, "", 0, 2);  // C3 and E1

    const metrics::DeliveryCounts counts = session.delivery_counts();
    // Five were queued, two dropped and two not handed over, which makes 9. The outcomes balance
    // it: 1 sent, 4 not sent, 2 dropped and 2 abandoned.
    EXPECT_EQ(counts.taken, 9);
    EXPECT_EQ(counts.taken, counts.sent + counts.not_sent + counts.dropped + counts.abandoned);
    // The entries add up to the 4 events not sent.
    EXPECT_EQ(counts.not_sent_by_reason,
              (std::array<long long, metrics::not_sent_reason_count>{1, 0, 0, 1, 1, 1}));
    const auto by_camera = session.deliveries().counts_by_camera();
    EXPECT_EQ(by_camera.at(3).dropped, 2);
    // The plate never reached the queue but still counts as taken for its camera.
    EXPECT_EQ(by_camera.at(7).taken, 1);
    EXPECT_EQ(view.lines(), (std::vector<std::string>{
                                "Отправлено: L A1",
                                "Не отправлено: L B2 (Попыток: 2)",
                                "Очередь событий переполнена: новые события не отправляются.",
                                "Очередь событий снова принимает события. Пропущено событий: 2",
                                "Не отправлено: L E0 (сервер Zolt не задан)",
                                "Не отправлено: Камера: 3, Номер: Н2 (точка доступа не задана)",
                                "Остановка: не отправлено событий из очереди: 2",
                            }));
}

TEST_F(GatewaySessionTest, ScrapeEndsWithWhatThePlateOutputsAdd) {
    log->outputs_metrics = "# TYPE broker_up gauge\nbroker_up 1\n";
    session.start(t0);
    const std::string scrape = session.metrics_text();
    // The line break at the front of the expected text makes sure that the added metrics begin on
    // a line of their own.
    EXPECT_TRUE(scrape.ends_with("\nbroker_up 1\n")) << scrape;
    EXPECT_NE(scrape.find("kiv2zolt_plates_taken_total"), std::string::npos);
}

// Runs each kind of unusable file through start, a repeated load, a repair and a second loss. The
// cause is said once while it lasts and again after it has been away.
TEST(GatewaySessionConfigTest, AMissingAccessControlServerIsSaidOnceInBothPlaces) {
    core_test::TempDir home;
    core_test::ScopedEnv key{"XDG_CONFIG_HOME", home.path() + "config"};
    const std::string path = home.path() + "settings.txt";
    struct Case {
        const char* name;
        std::string content;  // written as it is; empty: no file
        const char* why;
        std::string_view line = core::no_link_server_text;
    };
    // The length 7 is passed because the bytes contain a zero, at which a plain string constructor
    // would stop. The last case overrides the default line, since a server is named there but its
    // password cannot be read.
    for (const Case& c : {Case{"no file", "", "is missing"},
                          Case{"random bytes", std::string("\x8f\x01\xfe=\x00[\xff", 7),
                               "no access-control server"},
                          Case{"CR-only line ends", "[ZoltServer0]\rHost=h\rUserName=op\r",
                               "no access-control server"},
                          Case{"no operator name", "[ZoltServer0]\nHost=h\n", "no operator name"},
                          Case{"a password this key cannot open",
                               "[ZoltServer0]\nHost=h\nUserName=op\nUserPass=enc1:AAAA\n",
                               "cannot be read", core::unreadable_link_password_text}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (!c.content.empty()) core_test::write_file(path, c.content);
        // Created anew for each case, along with the log, view and session, so the counts below
        // start from nothing.
        SaidOnStderr said;
        auto log = std::make_shared<ControllerLog>();
        core_test::SessionViewRecorder view;
        core::GatewaySession session(view, nullptr, test_support::fake_controller_factory(log),
                                     path);
        session.start(Clock::now());
        // Skipped without a file, because a reload that cannot read the file adds a line of its
        // own to the view and would upset the comparison below.
        if (!c.content.empty()) session.reload_settings();  // still no server: nothing new
        const auto about_server = std::count_if(
            said.lines().begin(), said.lines().end(),
            [](const std::string& line) { return line.starts_with("no usable access-control"); });
        EXPECT_EQ(about_server, 1) << ::testing::PrintToString(said.lines());
        EXPECT_EQ(view.lines(), std::vector<std::string>{std::string(c.line)});
        const std::string all = ::testing::PrintToString(said.lines());
        EXPECT_NE(all.find(c.why), std::string::npos) << all;

        // Once a server is given the cause is over; losing it again is news.
        ASSERT_TRUE(save_server(path, {{"127.0.0.1", "op", "pw", 3400}}));
        session.reload_settings();
        // An empty list leaves a file that can be read but names no server, so the reload takes it
        // as a new loss and not as a read failure.
        ASSERT_TRUE(save_server(path, {}));
        session.reload_settings();
        // One line from the start and one from the second loss; the good reload in between adds
        // none.
        EXPECT_EQ(view.lines().size(), 2u);
    }
}

TEST(GatewaySessionStartTest, AControllerThatCannotStartThrowsOut) {
    core_test::SessionViewRecorder view;
    // The return type is spelled out because the body only throws; deduced, it would be void and
    // would not fit the factory.
    const core::ControllerFactory failing =
        [](interfaces::InterfaceKiv2ZoltView*, core::PictureSurface*,
           const controller::ControllerReports&) -> std::unique_ptr<core::ControllerPort> {
        throw std::runtime_error("no thread");
    };
    // Only the construction is wrapped, so the factory must be called by the constructor and its
    // exception must pass through unchanged.
    EXPECT_THROW(core::GatewaySession(view, nullptr, failing), std::runtime_error);
    EXPECT_TRUE(view.lines().empty());
}

}  // namespace
