// The plates on an MQTT broker: an output of the plate pipeline that
// publishes each plate (QoS 1, JSON) to "<prefix>/plates/<camera>", a retained
// copy to "<prefix>/last/<camera>", optionally the picture (JPEG) to
// "<prefix>/pictures/<camera>", and the gateway's availability (retained
// "online"/"offline", the latter also as the last will) to "<prefix>/status".
//
// take() only queues the plate in memory; a thread of the output numbers it,
// encodes the picture and hands the messages to the client library, whose
// queue is kept on disk under "<home>/mqtt/queue": plates wait there in order
// while the broker is away, also across a restart. Past the queue limit the
// oldest plates are dropped, each loss counted and told in the event log.
// Pictures and last copies are sent only while the broker is connected.
//
// Threads: as PlateOutput. The destructor stops the thread: plates still in
// memory go to the disk queue first, "offline" is published, and the
// connection is closed within about two seconds.
#pragma once

#include <chrono>
#include <memory>

#include "gateway/core/plate_output.h"

namespace kiv2zolt::mqtt {

struct MqttOutputOptions {
    // The longest wait between two attempts to reach the broker.
    std::chrono::seconds max_retry_interval{30};
    // How long a clean stop waits for the broker to take the last messages.
    std::chrono::milliseconds stop_timeout{2000};
    // Overrides the host name the defaults are made from (tests).
    std::string host_name;
};

class MqttOutput : public core::PlateOutput {
  public:
    MqttOutput(core::OutputContext context, MqttOutputOptions options = {});
    ~MqttOutput() override;
    MqttOutput(const MqttOutput&) = delete;
    MqttOutput& operator=(const MqttOutput&) = delete;

    void take(const core::PlateEvent& event) override;
    // Off without a broker; a change of the broker, the client id, the topic
    // prefix, the login, the CA file or the queue limit reconnects, a change
    // of Pictures alone does not.
    void apply_settings(const records::GatewayConfig& config) override;
    std::string metrics_text() const override;

    struct Counts {
        bool connected = false;
        std::uint64_t published = 0;
        std::uint64_t waiting = 0;
        std::uint64_t dropped = 0;
    };
    Counts counts() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The factory a program registers with the gateway's outputs.
std::unique_ptr<core::PlateOutput> make_mqtt_output(const core::OutputContext& context);

}  // namespace kiv2zolt::mqtt
