// The MQTT output against a local Mosquitto: from take() until the plate's
// message has reached a subscriber of the same broker (one plate at a time,
// after the same idle pause as the other pipeline rows), and what take()
// costs the worker that hands the plate over, with the output on and off.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/support/side_by_side.h"
#include "gateway/mqtt/mqtt_output.h"
#include "tests/gateway/mqtt/mosquitto_broker.h"
#include "tests/support/temp_folder.h"

using namespace kiv2zolt;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto idle_pause = std::chrono::milliseconds(50);

core::PlateEvent bench_plate(std::size_t number) {
    core::PlateEvent event;
    event.camera = 1;
    event.text = "A" + std::to_string(number) + "BC77";
    event.local_time = platform::CalendarTime{2025, 12, 9, 12, 0, 0, 2};
    event.unix_ms = 1765274400000;
    event.utc_offset_seconds = 10800;
    event.channel = records::AvtoChannelData{1, "gate-1", 2, 0};
    return event;
}

records::GatewayConfig bench_config(int port) {
    records::GatewayConfig config;
    config.mqtt.broker = "mqtt://127.0.0.1:" + std::to_string(port);
    config.mqtt.client_id = "bench";
    config.mqtt.topic_prefix = "bench/gw";
    return config;
}

struct Setup {
    test_support::TempFolder broker_folder;
    test_support::TempFolder home;
    test_support::MosquittoBroker broker{broker_folder.path()};
    test_support::MqttSubscriber subscriber{broker.port(), "bench/gw/plates/#", "bench-sub"};
    mqtt::MqttOutput output{core::OutputContext{home.path(), {}}};
    Setup() {
        output.apply_settings(bench_config(broker.port()));
        if (!test_support::wait_until([&] { return output.counts().connected; },
                                      std::chrono::seconds(30))) {
            throw std::runtime_error("the output did not connect");
        }
    }
};

void BM_MqttPlateToSubscriber(benchmark::State& state) {
    Setup setup;
    std::size_t sent = 0;
    bench_support::Samples latency("us", {40, 200, 30.0, 0.03});
    latency.run(state, [&] {
        std::this_thread::sleep_for(idle_pause);
        const std::size_t before = setup.subscriber.messages().size();
        const auto start = Clock::now();
        setup.output.take(bench_plate(++sent));
        while (setup.subscriber.messages().size() == before) {
            if (Clock::now() - start > std::chrono::seconds(10)) {
                throw std::runtime_error("the plate did not reach the subscriber");
            }
            std::this_thread::yield();
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
}
BENCHMARK(BM_MqttPlateToSubscriber)->UseRealTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The worker's part: 100 plates handed over with the output on (connected)
// against an output without [Mqtt].
void BM_MqttTakeOnOff(benchmark::State& state) {
    Setup setup;
    test_support::TempFolder off_home;
    mqtt::MqttOutput off{core::OutputContext{off_home.path(), {}}};
    off.apply_settings(records::GatewayConfig{});
    constexpr int batch = 100;
    std::size_t sent = 0;
    const auto hand_over = [&](mqtt::MqttOutput& output) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) output.take(bench_plate(++sent));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(idle_pause);
        return seconds;
    };
    bench_support::SideBySide compare(bench_support::Figure::kMicrosecondsPerItem, batch, "us",
                                      {20, 100, 20.0, 0.05});
    compare.run(
        state, [&] { return hand_over(setup.output); }, [&] { return hand_over(off); });
}
BENCHMARK(BM_MqttTakeOnOff)->UseRealTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
