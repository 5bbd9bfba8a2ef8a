// What the message output publishes for a plate, as text: the broker
// settings resolved from settings.txt, the topics and the plate's JSON.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/core/plate_output.h"
#include "gateway/records/settings_file.h"
#include "platform/status.h"

namespace kiv2zolt::mqtt {

// The settings as the client library takes them, texts in UTF-8.
struct BrokerSettings {
    std::string server_uri;  // "tcp://host:port" or "ssl://host:port"
    bool tls = false;
    std::string client_id;
    std::string topic_prefix;  // without a trailing '/'
    std::string user_name;
    std::string user_pass;
    std::string ca_file;
    bool pictures = false;
    int queue_limit = records::MqttSettings::default_queue_limit;
    // Everything a connection is made with (all but `pictures`).
    bool same_connection(const BrokerSettings& other) const;
};

// Checks and completes the [Mqtt] settings: the broker must be
// "mqtt://host[:port]" (1883) or "mqtts://host[:port]" (8883); the client id
// defaults to "kiv2zolt-<host>" and the prefix to "kiv2zolt/<host>", with
// `host_name` this machine's name. Fails with the reason for the event log.
platform::StatusOr<BrokerSettings> resolve_broker_settings(const records::MqttSettings& settings,
                                                           const std::string& host_name);

// This machine's name ("localhost" when it has none).
std::string local_host_name();

// "<prefix>/plates/<camera>", "<prefix>/last/<camera>", ...
std::string camera_topic(const std::string& prefix, const char* kind, int camera);

// The plate as one line of JSON (UTF-8):
// {"gateway":..,"sequence":..,"camera":..,"plate":..,"time":..,"utc":..,
//  "access_point":..,"direction":..,"picture":..}
// "time" is local ISO 8601 with the UTC offset, "utc" the same instant in UTC;
// both are null when the SDK's time is no valid date. "access_point" and
// "direction" ("entry"/"exit") only when the camera has a channel, "picture"
// only when the archive saved one.
std::string plate_json(const core::PlateEvent& event, std::uint64_t sequence,
                       const std::string& gateway);

// `text` as a JSON string literal, quotes included; invalid UTF-8 bytes
// become U+FFFD.
std::string json_string(const std::string& text);

}  // namespace kiv2zolt::mqtt
