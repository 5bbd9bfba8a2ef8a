// The texts of the MQTT output: the settings resolved, the JSON, the
// sequence file and the [Mqtt] section of settings.txt.
#include "gateway/mqtt/plate_message.h"

#include <gtest/gtest.h>

#include <fstream>

#include "gateway/mqtt/sequence_file.h"
#include "gateway/records/password_protection.h"
#include "tests/support/temp_folder.h"

namespace kiv2zolt::mqtt {
namespace {

// Checks the texts the MQTT output depends on at their edges: broker addresses turned into server
// URIs, JSON compared character for character, a sequence number that survives reopening, and
// settings saved and read back. The tests share no objects, and those that need files work in a
// temporary folder of their own.
TEST(ResolveBrokerSettings, AcceptsTheTwoSchemesAndFillsTheDefaults) {
    struct Case {
        const char* broker;
        const char* uri;  // empty: refused
        bool tls;
    };
    // A missing port becomes 1883 for mqtt and 8883 for mqtts, a trailing slash is dropped, and an
    // IPv6 address keeps its brackets. The refused rows are a foreign scheme, an empty host, ports
    // outside 1 to 65535, and a user name inside the address.
    const Case cases[] = {
        {"mqtt://broker.example", "tcp://broker.example:1883", false},
        {"mqtt://10.0.0.5:1884/", "tcp://10.0.0.5:1884", false},
        {"mqtts://broker.example", "ssl://broker.example:8883", true},
        {"mqtts://[::1]:8884", "ssl://[::1]:8884", true},
        {"tcp://broker.example:1883", "", false},
        {"mqtt://", "", false},
        {"mqtt://host:0", "", false},
        {"mqtt://host:99999", "", false},
        {"mqtt://user@host", "", false},
    };
    for (const Case& c : cases) {
        records::MqttSettings settings;
        settings.broker = c.broker;
        auto resolved = resolve_broker_settings(settings, "site7");
        if (*c.uri == '\0') {
            EXPECT_FALSE(resolved.ok()) << c.broker;
            continue;
        }
        ASSERT_TRUE(resolved.ok()) << c.broker << ": " << resolved.status().reason();
        EXPECT_EQ(resolved->server_uri, c.uri);
        EXPECT_EQ(resolved->tls, c.tls);
        EXPECT_EQ(resolved->client_id, "kiv2zolt-site7");
        EXPECT_EQ(resolved->topic_prefix, "kiv2zolt/site7");
    }
    records::MqttSettings settings;
    settings.broker = "mqtt://host";
    settings.topic_prefix = "plates/+/x";
    // MQTT allows the wildcard + in subscriptions only, so a prefix holding it could not be
    // published to.
    EXPECT_FALSE(resolve_broker_settings(settings, "h").ok());
    settings.topic_prefix = "north/gate/";
    // The closing slash goes because topics are formed as prefix + "/plates/3"; keeping it would
    // put an empty level in the middle.
    EXPECT_EQ(resolve_broker_settings(settings, "h")->topic_prefix, "north/gate");
}

TEST(JsonString, EscapesControlsQuotesAndBadUtf8) {
    EXPECT_EQ(json_string("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")"
                                            "");
    EXPECT_EQ(json_string("\xD0\x90\xE2\x82\xAC"), "\"\xD0\x90\xE2\x82\xAC\"");
    // Each bad byte gets its own replacement: one for 0xFF, and two for the pair 0xC0 0xAF, an
    // overlong form that UTF-8 forbids.
    EXPECT_EQ(json_string("x\xFFy\xC0\xAF"), R"("x\ufffdy\ufffd\ufffd")");
}

TEST(PlateJson, CarriesTheChannelAndANegativeOffset) {
    core::PlateEvent event;
    event.camera = 12;
    event.text = "B777";
    event.local_time = platform::CalendarTime{2025, 1, 2, 3, 4, 5, 4};
    // This is -12600 seconds, expected as -03:30: the sign is written once and must not reappear
    // in the minutes.
    event.utc_offset_seconds = -(3 * 3600 + 1800);
    // The 999 milliseconds are cut off and not rounded, so the seconds stay at 05.
    event.unix_ms = 1735801445999;  // 2025-01-02 07:04:05.999 UTC
    event.channel = records::AvtoChannelData{12, "exit-2", 1, 0};
    EXPECT_EQ(plate_json(event, 77, "g"),
              R"({"gateway":"g","sequence":77,"camera":12,"plate":"B777",)"
              R"("time":"2025-01-02T03:04:05-03:30","utc":"2025-01-02T07:04:05Z",)"
              R"("access_point":"exit-2","direction":"exit"})");
}

TEST(SequenceFile, GrowsAcrossReopeningAndRefusesAFileWithoutANumber) {
    test_support::TempFolder folder;
    const std::string path = folder.file("sequence");
    {
        // The inner block destroys the first object before the file is opened again, so the 3
        // below can only come from what was stored on disk.
        auto sequence = SequenceFile::open(path);
        ASSERT_TRUE(sequence.ok());
        EXPECT_EQ(*sequence->next(), 1u);
        EXPECT_EQ(*sequence->next(), 2u);
    }
    auto again = SequenceFile::open(path);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again->next(), 3u);
    // Replaces the stored number. Opening must then fail instead of starting again at 1, which
    // would give new plates numbers already used.
    std::ofstream(path) << "garbage";
    EXPECT_FALSE(SequenceFile::open(path).ok());
}

TEST(MqttSettingsFile, SavesAndLoadsWithTheKeyProtectedPassword) {
    test_support::TempFolder folder;
    // This setting belongs to the process and not to `file`. It has to be in place before
    // save_mqtt protects the password, and the test clears it at its end.
    records::set_secret_key_folder(folder.path() + "key");
    const std::string path = folder.file("settings.txt");
    // A section of another feature, there to show that saving and removing [Mqtt] leaves it alone.
    // The temporary stream is closed at the end of the statement, so open sees the full text.
    std::ofstream(path) << "[Metrics]\nListen=127.0.0.1:9464\n";
    records::SettingsFile file;
    file.open(path);
    EXPECT_TRUE(file.load_mqtt().broker.empty());

    records::MqttSettings settings;
    settings.broker = "mqtts://broker:8883";
    settings.user_name = "site";
    settings.user_pass = "s3cret";
    settings.ca_file = "/etc/ca.pem";
    settings.pictures = true;
    settings.queue_limit = 500;
    ASSERT_TRUE(file.save_mqtt(settings));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find("UserPass=enc1:"), std::string::npos);
    // Equality covers the password too, so it must have been turned back into plain text on
    // loading.
    EXPECT_EQ(file.load_mqtt(), settings);
    EXPECT_EQ(records::load_gateway_config(path).mqtt, settings);

    // Saving without a new password keeps the stored one only when it could
    // not be read; an empty broker removes the section.
    records::MqttSettings cleared = settings;
    // The other fields keep their values; the empty broker alone decides that the section goes.
    cleared.broker.clear();
    ASSERT_TRUE(file.save_mqtt(cleared));
    EXPECT_TRUE(file.load_mqtt().broker.empty());
    EXPECT_EQ(file.read_text("Metrics", "Listen"), "127.0.0.1:9464");

    // The file changes beneath the open object, and load_mqtt has to see the new text. A negative
    // limit falls back to the default of 10000, while one that is too large is cut to the maximum.
    std::ofstream(path) << "[Mqtt]\nBroker=mqtt://b\nQueueLimit=-5\n";
    EXPECT_EQ(file.load_mqtt().queue_limit, 10000);
    std::ofstream(path) << "[Mqtt]\nBroker=mqtt://b\nQueueLimit=99999999\n";
    EXPECT_EQ(file.load_mqtt().queue_limit, records::MqttSettings::max_queue_limit);
    records::set_secret_key_folder("");
}

}  // namespace
}  // namespace kiv2zolt::mqtt
