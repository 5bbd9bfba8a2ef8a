// The MQTT output against a real Mosquitto on loopback: what is published,
// the broker away and back, the gateway restarted with plates waiting, the
// queue limit, a wrong login and TLS with a password.
#include "gateway/mqtt/mqtt_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>

#include "gateway/mqtt/broker_check.h"
#include "gateway/mqtt/event_log_texts.h"
#include "tests/gateway/mqtt/mosquitto_broker.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace kiv2zolt::mqtt {
namespace {

using namespace std::chrono_literals;
using test_support::MosquittoBroker;
using test_support::MqttSubscriber;
using test_support::Received;
using test_support::wait_until;

// Drives an MqttOutput from outside: a test hands it settings and plates, then looks for the
// effect in the messages a subscriber receives, in the output's counts and metrics, and in its
// event log. The output works on a thread of its own, so results are polled with wait_until, for
// at most the limit below. The broker and the home folder live apart from the output, which lets a
// test stop the one or replace the other's user while plates stay queued on disk.
constexpr auto limit = 60s;
const std::string prefix = "site/gw1";

// The times name one moment: 10:00 UTC from unix_ms plus the offset of 7200 seconds is the 12:00
// of local_time. Change them together, since a test spells out the JSON made from them. Channel
// and picture stay unset until a test adds them.
core::PlateEvent plate(int camera, const std::string& text) {
    core::PlateEvent event;
    event.camera = camera;
    event.text = text;
    event.time = 46000.5;
    event.local_time = platform::CalendarTime{2025, 12, 9, 12, 0, 0, 2};
    event.unix_ms = 1765274400000;  // 2025-12-09 10:00:00 UTC
    event.utc_offset_seconds = 7200;
    return event;
}

// The event log of an output, kept for the test to read.
struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> lines;
    // The returned callback keeps a pointer to this object, so the log has to outlive the output.
    // The tests ensure that by making the output later, as a local of the test body. The lock is
    // there because the output may report from its own thread while the test reads.
    core::OutputContext context(const std::string& home) {
        return {home, [this](const std::string& text, bool warning) {
                    std::lock_guard lock(mutex);
                    lines.emplace_back(text, warning);
                }};
    }
    std::size_t warnings_with(const std::string& text) {
        std::lock_guard lock(mutex);
        std::size_t count = 0;
        for (const auto& [line, warning] : lines) {
            if (warning && line.find(text) != std::string::npos) ++count;
        }
        return count;
    }
};

records::GatewayConfig config_for(int port, int queue_limit = 10000, bool pictures = false) {
    records::GatewayConfig config;
    config.mqtt.broker = "mqtt://127.0.0.1:" + std::to_string(port);
    config.mqtt.client_id = "gw1";
    config.mqtt.topic_prefix = prefix;
    config.mqtt.pictures = pictures;
    config.mqtt.queue_limit = queue_limit;
    return config;
}

MqttOutputOptions quick() {
    MqttOutputOptions options;
    // Caps the wait between attempts to connect, so that a restarted broker is found again well
    // within the limit.
    options.max_retry_interval = 1s;
    return options;
}

// The plates' texts in the order of their sequence numbers, once each.
std::vector<std::string> plates_by_sequence(const std::vector<Received>& messages) {
    // The map both sorts and removes repeats: emplace leaves an existing entry alone, so of two
    // messages with sequence 5 the first one received counts.
    std::map<long, std::string> by_sequence;
    // Relies on sequence, camera and plate standing side by side in this order in the JSON. The
    // capture ends at the first quote, so it suits plates without escaped characters.
    static const std::regex field(R"re("sequence":(\d+),"camera":\d+,"plate":"([^"]*)")re");
    for (const Received& message : messages) {
        std::smatch match;
        // The copies under /last/ carry the same JSON and would match the pattern too, so the
        // topic has to be tested as well.
        if (message.topic.find("/plates/") == std::string::npos ||
            !std::regex_search(message.payload, match, field)) {
            continue;
        }
        by_sequence.emplace(std::stol(match[1]), match[2]);
    }
    std::vector<std::string> texts;
    for (const auto& [sequence, text] : by_sequence) texts.push_back(text);
    return texts;
}

class MqttOutputTest : public ::testing::Test {
  protected:
    // The order of the members matters: the broker starts in broker_folder and the subscriber
    // needs the broker's port. The subscription is made before a test creates its output, so early
    // messages are not missed. As home belongs to the fixture, a second output can find the files
    // of the first.
    test_support::TempFolder broker_folder;
    test_support::TempFolder home;
    MosquittoBroker broker{broker_folder.path()};
    MqttSubscriber subscriber{broker.port(), prefix + "/#"};
    EventLog log;

    std::unique_ptr<MqttOutput> make_output(const records::GatewayConfig& config) {
        auto output = std::make_unique<MqttOutput>(log.context(home.path()), quick());
        output->apply_settings(config);
        return output;
    }
    // Counts distinct sequence numbers, so a plate delivered twice cannot stand in for a missing
    // one.
    bool arrived(std::size_t plates) {
        return wait_until(
            [&] { return plates_by_sequence(subscriber.messages()).size() >= plates; }, limit);
    }
};

TEST_F(MqttOutputTest, PublishesPlateLastCopyPictureAndStatus) {
    auto output = make_output(config_for(broker.port(), 10000, true));
    ASSERT_TRUE(wait_until([&] { return output->counts().connected; }, limit));
    core::PlateEvent first = plate(3, "A123BC77");
    // The channel supplies access_point and direction; the 2 comes out as "entry".
    first.channel = records::AvtoChannelData{3, "gate-1", 2, 0};
    first.picture_name = "2025-12-09/3_120000.jpg";
    auto picture = std::make_shared<core::PlatePicture>();
    picture->width = 64;
    picture->height = 32;
    picture->bgr.assign(64 * 32 * 3, 128);
    first.picture = picture;
    output->take(first);
    core::PlateEvent second = plate(3, "\xD0\x90\"7");  // Cyrillic A and a quote
    // Without times the JSON keeps both keys with null, whereas access_point, direction and
    // picture, which this plate also lacks, are left out altogether.
    second.local_time.reset();
    second.unix_ms.reset();
    output->take(second);

    ASSERT_TRUE(wait_until([&] { return output->counts().published == 2; }, limit));
    // The published count does not tell what the subscriber has received on its own connection.
    // The reads below do not wait again: they count on both plate messages and the first plate's
    // picture being there before the second copy under last/.
    ASSERT_TRUE(wait_until([&] { return subscriber.on(prefix + "/last/3").size() == 2; }, limit));
    const auto plates = subscriber.on(prefix + "/plates/3");
    ASSERT_EQ(plates.size(), 2u);
    EXPECT_EQ(
        plates[0].payload,
        R"({"gateway":"gw1","sequence":1,"camera":3,"plate":"A123BC77",)"
        R"("time":"2025-12-09T12:00:00+02:00","utc":"2025-12-09T10:00:00Z",)"
        R"("access_point":"gate-1","direction":"entry","picture":"2025-12-09/3_120000.jpg"})");
    EXPECT_EQ(plates[1].payload,
              "{\"gateway\":\"gw1\",\"sequence\":2,\"camera\":3,\"plate\":"
              "\"\xD0\x90\\\"7\",\"time\":null,\"utc\":null}");
    EXPECT_EQ(subscriber.on(prefix + "/last/3").back().payload, plates[1].payload);

    const auto pictures = subscriber.on(prefix + "/pictures/3");
    ASSERT_EQ(pictures.size(), 1u);  // the second plate has none
    EXPECT_EQ(pictures[0].user_properties.at("sequence"), "1");
    EXPECT_EQ(pictures[0].content_type, "image/jpeg");
    // JPEG data starts with these three bytes, which shows that the raw pixels were encoded.
    EXPECT_EQ(pictures[0].payload.substr(0, 3), "\xFF\xD8\xFF");

    const auto status = subscriber.on(prefix + "/status");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().payload, "online");
    const std::string metrics = output->metrics_text();
    for (const char* line :
         {"kiv2zolt_mqtt_connected 1", "kiv2zolt_mqtt_plates_published_total 2",
          "kiv2zolt_mqtt_plates_waiting 0", "kiv2zolt_mqtt_plates_dropped_total 0",
          "# TYPE kiv2zolt_mqtt_plates_published_total counter"}) {
        EXPECT_NE(metrics.find(line), std::string::npos) << line;
    }

    // Destroying the output is what turns the status to "offline".
    output.reset();
    ASSERT_TRUE(wait_until(
        [&] { return subscriber.on(prefix + "/status").back().payload == "offline"; }, limit));
    // A new subscriber gets the retained copies.
    MqttSubscriber late(broker.port(), prefix + "/#", "late");
    // A broker keeps one retained message for a topic, so of the two plates of camera 3 only the
    // second is delivered here.
    ASSERT_TRUE(wait_until([&] { return late.on(prefix + "/last/3").size() == 1; }, limit));
    EXPECT_EQ(late.on(prefix + "/last/3")[0].payload, plates[1].payload);
    EXPECT_TRUE(late.on(prefix + "/last/3")[0].retained);
    ASSERT_TRUE(wait_until([&] { return late.on(prefix + "/status").size() == 1; }, limit));
    EXPECT_EQ(late.on(prefix + "/status")[0].payload, "offline");
}

TEST_F(MqttOutputTest, PlatesWaitWhileTheBrokerIsAwayAndArriveInOrder) {
    auto output = make_output(config_for(broker.port()));
    ASSERT_TRUE(wait_until([&] { return output->counts().connected; }, limit));
    std::vector<std::string> sent;
    const auto send = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // The text is built before the push and the camera number after it: P0 goes to camera
            // 2, P1 to camera 1, and so on. The plates are thus spread over two topics, and only
            // the sequence number puts them back in one order.
            sent.push_back("P" + std::to_string(sent.size()));
            output->take(plate(1 + static_cast<int>(sent.size()) % 2, sent.back()));
        }
    };
    send(3);
    ASSERT_TRUE(wait_until([&] { return output->counts().published == 3; }, limit));
    broker.stop();
    // Once the loss is noticed, the 20 plates below are all taken while disconnected, which makes
    // a count of exactly 20 dependable.
    ASSERT_TRUE(wait_until([&] { return !output->counts().connected; }, limit));
    send(20);
    ASSERT_TRUE(wait_until([&] { return output->counts().waiting == 20; }, limit));
    EXPECT_EQ(output->metrics_text().find("kiv2zolt_mqtt_connected 1"), std::string::npos);
    broker.start();
    // Taken without waiting for the new connection, these five may still have to queue behind the
    // 20; their sequence numbers must be 24 to 28 all the same.
    send(5);
    ASSERT_TRUE(arrived(sent.size()))
        << ::testing::PrintToString(plates_by_sequence(subscriber.messages())) << " waiting "
        << output->counts().waiting << " published " << output->counts().published << " connected "
        << output->counts().connected;
    // The helper sorts by sequence, so equality means that all 28 plates arrived and were numbered
    // in the order they were taken.
    EXPECT_EQ(plates_by_sequence(subscriber.messages()), sent);
    ASSERT_TRUE(wait_until([&] { return output->counts().published == sent.size(); }, limit));
    EXPECT_EQ(output->counts().dropped, 0u);
    // One outage gives one warning, however many attempts to reconnect fail meanwhile.
    EXPECT_EQ(log.warnings_with(std::string(mqtt::texts::lost_start)), 1u);
}

TEST_F(MqttOutputTest, PlatesWaitingOnDiskSurviveARestartOfTheGateway) {
    broker.stop();
    auto output = make_output(config_for(broker.port()));
    for (int i = 0; i < 4; ++i) output->take(plate(1, "R" + std::to_string(i)));
    // Take hands the plates to the output's thread, so the test makes sure that all four are
    // queued before it ends the output.
    ASSERT_TRUE(wait_until([&] { return output->counts().waiting == 4; }, limit));
    // Assigning the new output directly would build it while the old one still uses the same home
    // folder, so the old one has to go first.
    output.reset();

    output = make_output(config_for(broker.port()));
    ASSERT_TRUE(wait_until([&] { return output->counts().waiting == 4; }, limit));
    broker.start();
    // R4 must get number 5, after the four stored plates. If numbering began again at 1,
    // plates_by_sequence would merge R4 with R0 and arrived(5) would never come true.
    output->take(plate(1, "R4"));
    ASSERT_TRUE(arrived(5));
    EXPECT_EQ(plates_by_sequence(subscriber.messages()),
              (std::vector<std::string>{"R0", "R1", "R2", "R3", "R4"}));
    ASSERT_TRUE(wait_until([&] { return output->counts().waiting == 0; }, limit));
}

TEST_F(MqttOutputTest, PastTheQueueLimitTheOldestAreDroppedAndTold) {
    broker.stop();
    auto output = make_output(config_for(broker.port(), 3));
    for (int i = 0; i < 5; ++i) output->take(plate(1, "Q" + std::to_string(i)));
    // With room for three, Q3 pushes out Q0 and Q4 pushes out Q1, which makes two dropped.
    ASSERT_TRUE(wait_until([&] { return output->counts().dropped == 2; }, limit));
    EXPECT_EQ(output->counts().waiting, 3u);
    EXPECT_NE(output->metrics_text().find("kiv2zolt_mqtt_plates_dropped_total 2"),
              std::string::npos);
    // Both drops share one warning; their number is told in a separate line once the broker is
    // back.
    EXPECT_EQ(log.warnings_with(std::string(mqtt::texts::queue_full_start)), 1u);
    broker.start();
    ASSERT_TRUE(arrived(3));
    EXPECT_EQ(plates_by_sequence(subscriber.messages()),
              (std::vector<std::string>{"Q2", "Q3", "Q4"}));
    ASSERT_TRUE(wait_until(
        [&] { return log.warnings_with(mqtt::texts::dropped_while_away(2)) == 1; }, limit));
}

TEST(MqttOutputOff, WithoutABrokerTakesNothingAndShowsNoMetrics) {
    test_support::TempFolder home;
    EventLog log;
    MqttOutput output(log.context(home.path()), quick());
    // The default configuration names no broker, which switches the output off: the metrics are an
    // empty text rather than zeros, and not even a queue folder appears in home.
    output.apply_settings(records::GatewayConfig{});
    output.take(plate(1, "X"));
    EXPECT_EQ(output.counts().waiting, 0u);
    EXPECT_EQ(output.metrics_text(), "");
    EXPECT_TRUE(home.entries().empty());
}

// A broker with TLS and a password file the test makes.
class MqttTlsTest : public ::testing::Test {
  protected:
    // Runs once, before the first fixture object exists. The broker member depends on that,
    // because its configuration names these files.
    static void SetUpTestSuite() {
        tls_files = new test_support::TempFolder();
        const std::string dir = tls_files->path();
        const std::string commands =
            "cd " + dir +
            " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca "
            "-keyout ca.key -out ca.crt"
            " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key "
            "-out server.csr"
            " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1' > san.ext"
            " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
            "-days 2 -extfile san.ext -out server.crt"
            " && mosquitto_passwd -b -c passwd site secret-1"
            " && chmod 0644 ca.key server.key passwd";
        // The parentheses make the redirection cover the whole chain and not just its last
        // command.
        ASSERT_EQ(std::system(("(" + commands + ") >/dev/null 2>&1").c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete tls_files;
        tls_files = nullptr;
    }
    static test_support::TempFolder* tls_files;

    test_support::TempFolder broker_folder;
    test_support::TempFolder home;
    MosquittoBroker broker{broker_folder.path(), "allow_anonymous false\npassword_file " +
                                                     tls_files->file("passwd") + "\ncafile " +
                                                     tls_files->file("ca.crt") + "\ncertfile " +
                                                     tls_files->file("server.crt") + "\nkeyfile " +
                                                     tls_files->file("server.key") + "\n"};
    EventLog log;

    records::GatewayConfig config(const std::string& password) {
        records::GatewayConfig config;
        config.mqtt.broker = "mqtts://localhost:" + std::to_string(broker.port());
        config.mqtt.client_id = "gw-tls";
        config.mqtt.topic_prefix = prefix;
        config.mqtt.user_name = "site";
        config.mqtt.user_pass = password;
        // The test's own authority is in no system store, so the client needs its certificate to
        // accept the server's.
        config.mqtt.ca_file = tls_files->file("ca.crt");
        return config;
    }
};
test_support::TempFolder* MqttTlsTest::tls_files = nullptr;

TEST_F(MqttTlsTest, PublishesOverTlsWithThePassword) {
    // Tries the same settings without an output, so a failure here points to the certificates or
    // the login and not to the queue.
    auto checked = check_broker(config("secret-1").mqtt, 20s);
    ASSERT_TRUE(checked.ok()) << checked.status().reason();
    MqttOutput output(log.context(home.path()), quick());
    output.apply_settings(config("secret-1"));
    output.take(plate(2, "T1"));
    ASSERT_TRUE(wait_until([&] { return output.counts().published == 1; }, limit));
    EXPECT_EQ(log.warnings_with("MQTT"), 0u);
}

TEST_F(MqttTlsTest, AWrongPasswordIsOneDiagnosticAndPlatesWait) {
    auto checked = check_broker(config("wrong").mqtt, 20s);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.status().code(), platform::StatusCode::refused) << checked.status().reason();
    MqttOutput output(log.context(home.path()), quick());
    output.apply_settings(config("wrong"));
    output.take(plate(2, "W1"));
    // Two refused attempts at the broker, one line in the event log.
    ASSERT_TRUE(broker.wait_for_log("not authorised", 3, limit));
    EXPECT_EQ(log.warnings_with(std::string(mqtt::texts::unreachable_start)), 1u);
    EXPECT_TRUE(wait_until([&] { return output.counts().waiting == 1; }, limit));
    EXPECT_FALSE(output.counts().connected);
}

TEST(MqttUnreachable, AnUnreachableBrokerIsReportedAndTakeReturns) {
    test_support::TempFolder home;
    EventLog log;
    // Receives the port of a listener that is closed at once, which leaves a number where
    // connecting is refused quickly instead of timing out.
    int port = 0;
    ::close(test_support::listen_on_loopback(1, port));  // nothing listens there now
    records::MqttSettings settings;
    settings.broker = "mqtt://127.0.0.1:" + std::to_string(port);
    auto checked = check_broker(settings, 20s);
    ASSERT_FALSE(checked.ok());
    // A broker that cannot be reached is told apart from one that answers and rejects the login,
    // which gives the code refused.
    EXPECT_EQ(checked.status().code(), platform::StatusCode::unavailable);
    MqttOutput output(log.context(home.path()), quick());
    records::GatewayConfig config;
    config.mqtt = settings;
    output.apply_settings(config);
    output.take(plate(1, "U1"));
    ASSERT_TRUE(wait_until(
        [&] { return log.warnings_with(std::string(mqtt::texts::unreachable_start)) == 1; },
        limit));
    // The output's thread may still be handing the plate to the library.
    EXPECT_TRUE(wait_until([&] { return output.counts().waiting == 1; }, limit));
}

}  // namespace
}  // namespace kiv2zolt::mqtt
