// What the MQTT output costs the plate's way to the access-control server:
// the same plate-to-server measurement as the other rows with the output
// registered and its [Mqtt] section pointing at a local Mosquitto ("library"),
// against a gateway without either ("raw"), alternating; goal: ratio <= 1.05.
// Each plate starts with the output idle (the broker has acknowledged the plate
// before), as the link is; the broker runs on the server CPU.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench/core/pipeline.h"
#include "bench/support/affinity.h"
#include "bench/support/side_by_side.h"
#include "gateway/mqtt/mqtt_output.h"
#include "tests/gateway/mqtt/mosquitto_broker.h"
#include "tests/support/wait_until.h"

using namespace kiv2zolt;

namespace {

using bench_core::Feed;
using bench_core::Pipeline;
using bench_core::seconds;

// An MQTT output registered as a program does, whose counts the benchmark can
// read while the controller owns it.
class ObservedOutput {
  public:
    core::OutputFactory factory() {
        return [this](const core::OutputContext& context) {
            auto output = std::make_unique<mqtt::MqttOutput>(context);
            output_ = output.get();
            return output;
        };
    }

    // Waits until the broker has acknowledged `plates` plates.
    void wait_published(std::size_t plates) const {
        if (!test_support::wait_until([&] { return output_->counts().published >= plates; },
                                      std::chrono::seconds(10))) {
            throw std::runtime_error("the broker did not acknowledge the plate");
        }
    }

  private:
    mqtt::MqttOutput* output_ = nullptr;
};

void BM_PlateToServer_MqttOnOff(benchmark::State& state) {
    bench_support::pin_current_thread(bench_support::kClientCpu);
    core_test::TempDir broker_folder;
    auto broker = bench_support::started_on(bench_support::kServerCpu, [&] {
        return std::make_unique<test_support::MosquittoBroker>(broker_folder.path());
    });
    Feed feed;
    ObservedOutput observed;
    records::MqttSettings mqtt;
    mqtt.broker = "mqtt://127.0.0.1:" + std::to_string(broker->port());
    mqtt.client_id = "bench";
    mqtt.topic_prefix = "bench/gw";
    Pipeline on(feed, false, 640, 480, mqtt, {observed.factory()});
    Pipeline off(feed, false, 640, 480);
    observed.wait_published(on.sent());  // connected, the warm-up plate acknowledged
    bench_support::SideBySide latency(bench_support::Figure::kMicrosecondsPerItem, 1, "us",
                                      {40, 300, 40.0, 0.015});
    latency.run(
        state,
        [&] {
            observed.wait_published(on.sent());
            return seconds(on.deliver());
        },
        [&] { return seconds(off.deliver()); });
}
BENCHMARK(BM_PlateToServer_MqttOnOff)->UseRealTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
