// The metrics listener over real HTTP on loopback, alone and as the session
// runs it from the settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/gateway_session.h"
#include "gateway/metrics/metrics_listener.h"
#include "gateway/records/settings_file.h"
#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "tests/gateway/core/session_view_recorder.h"
#include "tests/gateway/core/test_support.h"
#include "tests/support/fake_controller.h"
#include "tests/support/loopback_listener.h"

using namespace kiv2zolt;
using namespace std::chrono_literals;

namespace {

// Sends `request` to 127.0.0.1:port and returns everything received until the
// server closes (at most 5 s); "refused" when nothing listens.
std::string http_exchange(unsigned short port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Whatever makes connect fail, the result is the word "refused", which no HTTP reply equals;
    // the tests compare against it to see that a listener has gone.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "refused";
    }
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    pollfd wait{fd, POLLIN, 0};
    // The 5000 ms apply to each wait for more data. The loop ends when the server closes, on an
    // error or on silence, and what has arrived so far is returned, so a silent server gives an
    // empty string.
    while (poll(&wait, 1, 5000) == 1) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return reply;
}

// The request does not ask for the connection to be closed, although HTTP/1.1 keeps it open by
// default. These calls return quickly because the listener closes after its answer; otherwise each
// would wait out the poll limit.
std::string get(unsigned short port, const std::string& path) {
    return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

// Lets the system pick a port by listening on it, then gives it up. The port is not reserved after
// the return, so the caller should put it to use soon.
unsigned short free_port() {
    int port = 0;
    close(test_support::listen_on_loopback(1, port));
    return static_cast<unsigned short>(port);
}

// Runs one listener through a good scrape, a table of bad requests and three oversized ones, then
// asks again to see that it still serves. Each request opens a new connection, so a bad one can
// affect the next only through the listener's own state.
TEST(MetricsListener, AnswersMetricsAndRefusesEverythingElse) {
    auto started = metrics::MetricsListener::start("127.0.0.1", 0,
                                                   [] { return std::string("kiv2zolt_up 1\n"); });
    ASSERT_TRUE(started.ok()) << started.status().reason();
    auto listener = std::move(*started);
    // The port is copied because it is needed once more after the listener has been destroyed.
    // Start was given 0, so only the listener knows which port it got.
    const unsigned short port = listener->port();

    const std::string ok = get(port, "/metrics");
    EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n")) << ok;
    EXPECT_NE(ok.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << ok;
    // The blank line and the body have to be the very end of the reply, so nothing may follow what
    // the callback returned.
    EXPECT_TRUE(ok.ends_with("\r\n\r\nkiv2zolt_up 1\n")) << ok;

    struct Case {
        const char* request;
        const char* status_line;  // empty: closed without an answer
    };
    // Each case breaks a different rule: an unknown path, another method, a request with a body, a
    // first line that is not HTTP, and a header field without a colon. The comparison is by
    // prefix, so the reason phrase after the code is free.
    for (const Case& c :
         {Case{"GET /other HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404"},
          Case{"POST /metrics HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"},
          Case{"GET /metrics HTTP/1.1\r\nContent-Length: 9\r\n\r\nAAAAAAAAA", "HTTP/1.1 413"},
          Case{"\x16\x03\x01 not http at all\r\n\r\n", "HTTP/1.1 400"},
          Case{"GET /metrics HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400"}}) {
        SCOPED_TRACE(c.request);
        const std::string reply = http_exchange(port, c.request);
        EXPECT_TRUE(reply.starts_with(c.status_line)) << reply;
    }
    // Oversized requests are answered, not reset, although the client is
    // still sending when the answer goes out.
    EXPECT_TRUE(get(port, "/" + std::string(100 * 1024, 'p')).starts_with("HTTP/1.1 414"));
    // The query counts towards the length limit: "/metrics?" with 3000 more characters makes 3009
    // and is refused, while the short query further down is accepted and ignored when the path is
    // matched.
    EXPECT_TRUE(get(port, "/metrics?" + std::string(3000, 'q')).starts_with("HTTP/1.1 414"));
    // http_exchange sends all 10 MiB before it reads anything. If the listener closed with unread
    // data still arriving, TCP would reset the connection and the client could lose the 431
    // answer.
    const std::string huge_field = "X-Filler: " + std::string(10 * 1024 * 1024, 'h') + "\r\n";
    EXPECT_TRUE(http_exchange(port, "GET /metrics HTTP/1.1\r\n" + huge_field + "\r\n")
                    .starts_with("HTTP/1.1 431"));
    // Still serving after the bad requests.
    EXPECT_TRUE(get(port, "/metrics?x=1").starts_with("HTTP/1.1 200 OK\r\n"));

    // Destroying the listener has to release the port, which the refused connection then shows.
    listener.reset();
    EXPECT_EQ(get(port, "/metrics"), "refused");
}

// Clients that open connections and then send slowly or nothing must not keep
// a scrape out, however many they open.
TEST(MetricsListener, AScrapeIsAnsweredWhileManySlowAndIdleConnectionsAreOpen) {
    auto started = metrics::MetricsListener::start("127.0.0.1", 0,
                                                   [] { return std::string("kiv2zolt_up 1\n"); });
    ASSERT_TRUE(started.ok()) << started.status().reason();
    auto listener = std::move(*started);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 200 that have sent part of a header, 100 that have sent nothing: more
    // than the listener keeps.
    std::vector<int> hogs;
    // The sockets are kept in hogs and stay open on the client's side through all three rounds. If
    // they were closed earlier, the scrapes would no longer compete with them.
    for (int i = 0; i < 300; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (i < 200) {
            (void)!send(fd, "GET /metrics HTTP/1.1\r\nHo", 26, MSG_NOSIGNAL);
        }
        hogs.push_back(fd);
    }
    // Every round scrapes first and then feeds each connection one more byte, so the slow clients
    // look active between scrapes. The result of send is ignored because the listener may have
    // dropped some of these connections to make room.
    for (int round = 0; round < 3; ++round) {
        const std::string reply = get(listener->port(), "/metrics");
        EXPECT_TRUE(reply.ends_with("\r\n\r\nkiv2zolt_up 1\n")) << reply;
        for (int fd : hogs) {
            (void)!send(fd, "s", 1, MSG_NOSIGNAL);  // one more byte each
        }
    }
    for (int fd : hogs) close(fd);
}

// The address has to be numeric, so even "localhost" is refused as an invalid argument. A port in
// use has a status code of its own, and both reasons have to tell the user what was wrong.
TEST(MetricsListener, ANameOrATakenPortIsRefusedWithAReason) {
    const auto named =
        metrics::MetricsListener::start("localhost", 0, [] { return std::string(); });
    ASSERT_FALSE(named.ok());
    EXPECT_EQ(named.status().code(), platform::StatusCode::invalid_argument);
    EXPECT_NE(named.status().reason().find("localhost"), std::string::npos)
        << named.status().reason();
    int port = 0;
    // The socket has to stay open until start has been tried, or the port would be free again.
    const int taken = test_support::listen_on_loopback(1, port);
    const auto in_use = metrics::MetricsListener::start(
        "127.0.0.1", static_cast<unsigned short>(port), [] { return std::string(); });
    ASSERT_FALSE(in_use.ok());
    EXPECT_EQ(in_use.status().code(), platform::StatusCode::already_exists);
    EXPECT_NE(in_use.status().reason().find("in use"), std::string::npos)
        << in_use.status().reason();
    close(taken);
}

// Follows one session through four states of the metrics setting: absent, one port, another port
// and empty. The settings file is changed from outside and nothing happens until reload_settings
// reads it again.
TEST(MetricsSession, TheSettingsTurnTheListenerOnMoveItAndTurnItOff) {
    core_test::TempDir home;
    // Set before the settings are saved and kept for the whole test, so the file and the session
    // work with the same configuration folder inside the temporary home.
    core_test::ScopedEnv key{"XDG_CONFIG_HOME", home.path() + "config"};
    const std::string path = home.path() + "settings.txt";
    records::SettingsFile file;
    file.open(path);
    ASSERT_TRUE(file.save_zolt_servers({{"127.0.0.1", "op", "pw", 3400}}));
    auto log = std::make_shared<test_support::ControllerLog>();
    core_test::SessionViewRecorder view;
    core::GatewaySession session(view, nullptr, test_support::fake_controller_factory(log), path);
    session.start(core::GatewaySession::Clock::now());
    // Port 0 stands for no listener.
    EXPECT_EQ(session.metrics_port(), 0);  // absent: off

    const unsigned short first = free_port();
    ASSERT_TRUE(file.save_metrics({"127.0.0.1:" + std::to_string(first)}));
    session.reload_settings();
    ASSERT_EQ(session.metrics_port(), first);

    using Kind = link::DeliveryOutcome::Kind;
    // The five reports describe three plates: one queued then sent, one queued then not sent, and
    // one dropped without having been queued. That gives 3 taken and 1 for each outcome. Each
    // report carries two attempts, yet the sent counter still has to read 1, since it counts
    // plates.
    for (const Kind kind :
         {Kind::queued, Kind::sent, Kind::queued, Kind::not_sent, Kind::dropped}) {
        link::DeliveryOutcome outcome;
        outcome.kind = kind;
        outcome.camera = 3;
        outcome.attempts = 2;
        log->reports.delivery(outcome);
    }
    log->reports.plate(3, 45000.5);
    const std::string scrape = get(first, "/metrics");
    // The line break in front ties a sample to the start of a line, and the one at the end makes
    // the value exact, so 3 does not match 30. The last two samples have no closing break because
    // only their beginning is compared.
    for (const char* sample :
         {"\nkiv2zolt_plates_taken_total{camera=\"3\"} 3\n",
          "\nkiv2zolt_plates_sent_total{camera=\"3\"} 1\n",
          "\nkiv2zolt_plates_not_sent_total{camera=\"3\",reason=\"failed\"} 1\n",
          "\nkiv2zolt_plates_dropped_total{camera=\"3\",reason=\"backlog_full\"} 1\n",
          "\nkiv2zolt_link_up 0\n", "\nkiv2zolt_build_info{version=\"",
          "\nkiv2zolt_last_plate_timestamp_seconds 1"}) {
        EXPECT_NE(scrape.find(sample), std::string::npos) << sample << "\n" << scrape;
    }

    const unsigned short second = free_port();
    ASSERT_TRUE(file.save_metrics({"127.0.0.1:" + std::to_string(second)}));
    session.reload_settings();
    EXPECT_EQ(session.metrics_port(), second);
    // Moving to a new address must also give up the old port; otherwise two listeners would go on
    // serving.
    EXPECT_EQ(get(first, "/metrics"), "refused");

    // An empty address turns the listener off, like the absent setting at the start.
    ASSERT_TRUE(file.save_metrics({}));
    session.reload_settings();
    EXPECT_EQ(session.metrics_port(), 0);
    EXPECT_EQ(get(second, "/metrics"), "refused");
}

// A port taken at start is tried again at each reload: the failure is said
// once, and the listener comes up once the port is free.
TEST(MetricsSession, AnAddressThatFailedIsTriedAgainAtTheNextReload) {
    core_test::TempDir home;
    core_test::ScopedEnv key{"XDG_CONFIG_HOME", home.path() + "config"};
    const std::string path = home.path() + "settings.txt";
    int port = 0;
    const int taken = test_support::listen_on_loopback(1, port);
    records::SettingsFile file;
    file.open(path);
    ASSERT_TRUE(file.save_metrics({"127.0.0.1:" + std::to_string(port)}));
    std::vector<std::string> said;
    // The sink is replaced before the session is made so that the failure at start is caught as
    // well. It writes into said by reference, so the old sink has to be put back before said goes
    // out of scope.
    auto old_sink = platform::diagnostics().set_sink(
        [&said](std::string_view line) { said.emplace_back(line); });
    auto log = std::make_shared<test_support::ControllerLog>();
    core_test::SessionViewRecorder view;
    core::GatewaySession session(view, nullptr, test_support::fake_controller_factory(log), path);
    session.start(core::GatewaySession::Clock::now());
    EXPECT_EQ(session.metrics_port(), 0);
    // The port is still taken, so this reload tries again and fails again, but must not repeat the
    // message.
    session.reload_settings();
    EXPECT_EQ(session.metrics_port(), 0);
    // Freeing the port is the only change before the next reload. The settings stay the same, so
    // the session has to retry an address it already knows.
    close(taken);
    session.reload_settings();
    EXPECT_EQ(session.metrics_port(), port);
    EXPECT_TRUE(get(static_cast<unsigned short>(port), "/metrics").starts_with("HTTP/1.1 200"));
    platform::diagnostics().set_sink(std::move(old_sink));
    const auto about_metrics = std::count_if(said.begin(), said.end(), [](const std::string& s) {
        return s.find("metrics") != std::string::npos;
    });
    // Covers the start, the failed reload and the successful one: a single line may mention the
    // metrics, so the recovery must not add another line with that word.
    EXPECT_EQ(about_metrics, 1) << ::testing::PrintToString(said);
}

// Matches an event-log line "[dd/mm/yyyy, hh:mm:ss] - <text>" of the console.
std::function<bool(const std::string&)> log_line(const std::string& text) {
    // The text is captured by value because the returned function outlives the argument. The four
    // characters of "] - " are skipped and the rest has to be equal, so "[01/02/2024, 10:00:00] -
    // Ready" matches "Ready" but not "Read".
    return [text](const std::string& line) {
        const std::size_t start = line.find("] - ");
        return line.starts_with("[") && start != std::string::npos &&
               line.substr(start + 4) == text;
    };
}

std::unique_ptr<platform::ChildProcess> start_child(
    std::vector<std::string> arguments,
    std::map<std::string, std::optional<std::string>> environment) {
    platform::ChildOptions options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    // Ties the child's life to the test program, so an aborted test leaves no process holding a
    // port.
    options.end_with_parent = true;
    auto child = platform::ChildProcess::start(options);
    EXPECT_TRUE(child.ok()) << child.status().reason();
    // A failed start is reported by the EXPECT above and also returned as null, which the callers
    // check before they use the child.
    return child.ok() ? std::move(*child) : nullptr;
}

// The access-control simulator on 127.0.0.1 (`port` 0: a free one); its port
// once it listens, 0 when it does not come up.
int start_zolt_sim(std::unique_ptr<platform::ChildProcess>& sim, int port) {
    // The new process replaces whatever sim held. On a restart the old one must have exited first,
    // or its port would still be taken.
    sim = start_child({ZOLT_SERVER_SIM_PATH, "--port", std::to_string(port), "--user", "operator"},
                      {{"ZOLT_SIM_PASS", "secret"}});
    if (!sim) return 0;
    const auto line = sim->wait_for_line(
        [](const std::string& l) { return l.starts_with("listening on 127.0.0.1:"); }, 10s);
    // The port is read from the printed line because with port 0 only the simulator knows it. With
    // a fixed port the same value comes back, which the restart below compares.
    return line ? std::stoi(line->substr(line->rfind(':') + 1)) : 0;
}

// The whole gateway between plates: with no plate at all, the link's gauge and
// the event log follow the access-control server going away and coming back.
TEST(LinkGauge, FollowsTheAccessControlServerWithoutPlates) {
    core_test::TempDir home;
    const std::string config = home.path() + "config";
    std::filesystem::create_directories(home.path() + "feed");
    std::filesystem::create_directories(home.path() + "run");
    std::unique_ptr<platform::ChildProcess> sim;
    // The simulator comes first because its port has to be in the settings before the gateway
    // reads them.
    const int zolt_port = start_zolt_sim(sim, 0);
    ASSERT_GT(zolt_port, 0);
    const unsigned short metrics_port = free_port();
    {
        // The settings are saved under the same XDG_CONFIG_HOME that the gateway gets below. The
        // block then restores the test's own environment.
        core_test::ScopedEnv key{"XDG_CONFIG_HOME", config};
        records::SettingsFile settings;
        settings.open(home.path() + "settings.txt");
        ASSERT_TRUE(settings.save_zolt_servers({{"127.0.0.1", "operator", "secret", zolt_port}}));
        ASSERT_TRUE(settings.save_metrics({"127.0.0.1:" + std::to_string(metrics_port)}));
    }
    auto gateway =
        start_child({KIV2ZOLT_PATH, "--headless", "--home", home.path(), "--sdk", KIV_SIM_SDK_PATH},
                    {{"KIV_SIM_FEED", home.path() + "feed"},
                     {"XDG_RUNTIME_DIR", home.path() + "run"},
                     {"XDG_CONFIG_HOME", config}});
    ASSERT_TRUE(gateway);
    // Returns the whole metrics page in spite of its name; the checks below search it for the
    // gauge's line.
    const auto link_up = [&] { return get(metrics_port, "/metrics"); };

    // The log line says that the Zolt server is connected, and the later one that it is
    // disconnected. Waiting for it first means the gauge needs no polling: it must already agree
    // when the line appears.
    ASSERT_TRUE(gateway->wait_for_line(log_line("Сервер Zolt подключен."), 10s))
        << gateway->standard_error();
    EXPECT_NE(link_up().find("\nkiv2zolt_link_up 1\n"), std::string::npos);

    const auto stopped_at = std::chrono::steady_clock::now();
    sim->signal(SIGTERM);
    // The exit is awaited so that the port is free before the simulator is started on it again.
    ASSERT_TRUE(sim->wait_for_exit(5s).has_value());
    ASSERT_TRUE(gateway->wait_for_line(log_line("Сервер Zolt отключен."), 10s));
    const auto down_after = std::chrono::steady_clock::now() - stopped_at;
    EXPECT_NE(link_up().find("\nkiv2zolt_link_up 0\n"), std::string::npos);

    const auto restarted_at = std::chrono::steady_clock::now();
    // The same port is required, since the gateway knows only the address in its settings and has
    // to reconnect to it by itself.
    ASSERT_EQ(start_zolt_sim(sim, zolt_port), zolt_port);
    ASSERT_TRUE(gateway->wait_for_line(log_line("Сервер Zolt подключен."), 15s));
    const auto up_after = std::chrono::steady_clock::now() - restarted_at;
    EXPECT_NE(link_up().find("\nkiv2zolt_link_up 1\n"), std::string::npos);

    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The times are only printed; the test fails on the waiting limits of 10 and 15 seconds. The
    // second time also includes the simulator's own start.
    std::printf("server stopped: link down after %lld ms; server started: link up after %lld ms\n",
                static_cast<long long>(duration_cast<milliseconds>(down_after).count()),
                static_cast<long long>(duration_cast<milliseconds>(up_after).count()));
}

}  // namespace
