// One login at the MQTT broker of the settings, for the configuration tool:
// connects (without the gateway's queue, with its own client id so that a
// running gateway keeps its connection), then disconnects. Blocks the caller
// for at most `timeout`.
#pragma once

#include <chrono>
#include <string>

#include "gateway/records/settings_file.h"
#include "platform/status.h"

namespace kiv2zolt::mqtt {

// Succeeds with what was reached ("mqtts://host:8883 as client-id"); fails
// with the reason (unavailable, refused, timed_out, invalid_argument).
platform::StatusOr<std::string> check_broker(const records::MqttSettings& settings,
                                             std::chrono::milliseconds timeout);

}  // namespace kiv2zolt::mqtt
