/*
 * Turns the gateway's MQTT settings into checked connection values and builds the topics and JSON
 * text that are published. Settings pass through resolve_broker_settings, which fills in defaults
 * from the host name and returns a failure status with a readable reason at the first value it
 * rejects. For each plate, camera_topic gives the topic and plate_json the payload, with its
 * strings going through json_string so that bytes that are not UTF-8 cannot spoil the document.
 * The functions share no state, so the only order needed is to resolve the settings before using
 * their prefix.
 */
#include "gateway/mqtt/plate_message.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/number_text.h"

namespace kiv2zolt::mqtt {

namespace {

bool has_wildcard(const std::string& text) {
    return text.find_first_of("+#") != std::string::npos;
}

// Length of the UTF-8 sequence at `i`, or 0 when it is not a valid one.
std::size_t utf8_length(const std::string& text, std::size_t i) {
    // Plain char may be signed, and then bytes from 0x80 up would compare as negative and miss the
    // ranges below.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // Must come before the continuation bytes are read: a sequence cut off at the end of the text
    // counts as invalid.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    if (lead == 0xE0 && byte(i + 1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(i + 1) > 0x9F) return 0;  // surrogates
    if (lead == 0xF0 && byte(i + 1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(i + 1) > 0x8F) return 0;  // past U+10FFFF
    return length;
}

std::string two_digits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Takes the offset as seconds east of UTC and splits sign from size first, so that division and
// remainder work on a positive number: -12600 becomes "-", 12600 / 3600 = 3 and 12600 / 60 % 60 =
// 30, giving "-03:30".
std::string local_iso(const platform::CalendarTime& time, int offset_seconds) {
    char text[64];
    const char sign = offset_seconds < 0 ? '-' : '+';
    const int offset = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%s:%s", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, sign,
                  two_digits(offset / 3600).c_str(), two_digits(offset / 60 % 60).c_str());
    return text;
}

std::string utc_iso(std::int64_t unix_ms) {
    std::int64_t seconds = unix_ms / 1000;
    // Division rounds toward zero, so times before 1970 need a step down: -1 ms gives 0 and is
    // corrected to -1, which is 23:59:59 and not midnight.
    if (unix_ms % 1000 < 0) --seconds;
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (::gmtime_r(&whole, &parts) == nullptr) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace

// Leaves out the pictures flag, the one setting that can change without a new connection.
bool BrokerSettings::same_connection(const BrokerSettings& other) const {
    return server_uri == other.server_uri && tls == other.tls && client_id == other.client_id &&
           topic_prefix == other.topic_prefix && user_name == other.user_name &&
           user_pass == other.user_pass && ca_file == other.ca_file &&
           queue_limit == other.queue_limit;
}

std::string local_host_name() {
    char name[256] = {};
    // The buffer is zeroed and its last byte is held back, so the name is terminated even if it
    // was cut short.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

platform::StatusOr<BrokerSettings> resolve_broker_settings(const records::MqttSettings& settings,
                                                           const std::string& host_name) {
    const auto refused = [](std::string reason) {
        return platform::Status::failure(platform::StatusCode::invalid_argument, std::move(reason));
    };
    BrokerSettings resolved;
    const std::string& broker = settings.broker;
    std::string rest;
    int default_port = 0;
    if (broker.starts_with("mqtt://")) {
        rest = broker.substr(7);
        default_port = 1883;
    } else if (broker.starts_with("mqtts://")) {
        rest = broker.substr(8);
        default_port = 8883;
        resolved.tls = true;
    } else {
        return refused("the MQTT broker \"" + broker +
                       "\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host = rest;
    int port = default_port;
    const std::size_t colon = rest.rfind(':');
    const std::size_t bracket = rest.rfind(']');
    // A colon separates a port only when it follows the closing bracket of an IPv6 address:
    // "[::1]:1884" splits into "[::1]" and 1884, while "[::1]" stays whole and keeps the default
    // port.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        host = rest.substr(0, colon);
        const auto number = platform::parse_decimal<int>(rest.substr(colon + 1), 1, 65535);
        if (!number) return refused("the MQTT broker \"" + broker + "\" has no valid port");
        port = *number;
    }
    if (host.empty() || host.find_first_of("/@ ?#") != std::string::npos) {
        return refused("the MQTT broker \"" + broker + "\" has no valid host");
    }
    resolved.server_uri =
        std::string(resolved.tls ? "ssl://" : "tcp://") + host + ":" + std::to_string(port);
    resolved.client_id = settings.client_id.empty() ? "kiv2zolt-" + host_name : settings.client_id;
    resolved.topic_prefix =
        settings.topic_prefix.empty() ? "kiv2zolt/" + host_name : settings.topic_prefix;
    // camera_topic adds its own slash, so one left here would create an empty topic level. A
    // prefix of only slashes ends up empty and is refused below.
    while (!resolved.topic_prefix.empty() && resolved.topic_prefix.back() == '/') {
        resolved.topic_prefix.pop_back();
    }
    if (resolved.topic_prefix.empty() || has_wildcard(resolved.topic_prefix)) {
        return refused("the MQTT topic prefix \"" + resolved.topic_prefix +
                       "\" is empty or holds a wildcard (+ or #)");
    }
    resolved.user_name = settings.user_name;
    resolved.user_pass = settings.user_pass;
    resolved.ca_file = settings.ca_file;
    resolved.pictures = settings.pictures;
    // Zero or a negative limit selects the default, not an unlimited queue.
    resolved.queue_limit = settings.queue_limit > 0 ? settings.queue_limit
                                                    : records::MqttSettings::default_queue_limit;
    return resolved;
}

std::string camera_topic(const std::string& prefix, const char* kind, int camera) {
    return prefix + "/" + kind + "/" + std::to_string(camera);
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    return out + "\"";
}

// The time and utc keys are always written, as null when unknown, whereas access_point, direction
// and picture are omitted when the event has no channel or no picture name.
std::string plate_json(const core::PlateEvent& event, std::uint64_t sequence,
                       const std::string& gateway) {
    std::string json = "{\"gateway\":" + json_string(gateway);
    json += ",\"sequence\":" + std::to_string(sequence);
    json += ",\"camera\":" + std::to_string(event.camera);
    json += ",\"plate\":" + json_string(event.text);
    json += ",\"time\":";
    json += event.local_time ? json_string(local_iso(*event.local_time, event.utc_offset_seconds))
                             : "null";
    json += ",\"utc\":";
    json += event.unix_ms ? json_string(utc_iso(*event.unix_ms)) : "null";
    if (event.channel) {
        json += ",\"access_point\":" + json_string(event.channel->point_id);
        const int direction = event.channel->direction;
        json += ",\"direction\":";
        // Only 2 and 1 have a meaning here; other values are sent as null, so a reader can tell an
        // unknown direction from a missing channel.
        json += direction == 2 ? "\"entry\"" : direction == 1 ? "\"exit\"" : "null";
    }
    if (!event.picture_name.empty()) {
        json += ",\"picture\":" + json_string(event.picture_name);
    }
    return json + "}";
}

}  // namespace kiv2zolt::mqtt
