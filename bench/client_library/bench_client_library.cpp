// The library's small exchanges and a 4 MB reply against a minimal blocking
// client doing the same exchanges with the same simulated server, in
// alternating rounds (goal for both: library/raw of the rates at least 0.9).
// The client side runs on one CPU, the simulator's threads on the other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/client_library/raw_connection.h"
#include "bench/support/affinity.h"
#include "bench/support/side_by_side.h"
#include "client_library/commands/client_library.h"
#include "client_library/commands/request.h"
#include "client_library/frame/now.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "client_library/transport/socket_io.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace {

using bench_support::Figure;
using bench_support::SideBySide;
using bench_support::timed;
using client_bench::RawConnection;

constexpr uint16_t kBulkCommand = 0x7F01;  // simulator command used only here
constexpr int kBulkSize = 4 * 1024 * 1024;
constexpr int kLibrarySlot = 1;

// A simulator on the server CPU, library slot 1 connected to it and a raw
// connection to it; the calling thread stays on the client CPU. Command 1
// answers with the 80-byte header and the 152-byte server data, kBulkCommand
// with the header and 4 MB.
class Setup {
  public:
    Setup() {
        bench_support::pin_current_thread(bench_support::kClientCpu);
        sim_ = bench_support::started_on(bench_support::kServerCpu, [] {
            kivsim::Scenario scenario;
            scenario.server.word28 = 5;
            return std::make_unique<kivsim::ServerSim>(scenario);
        });
        sim_->SetRecordRequests(false);
        auto bulk = std::make_shared<std::vector<unsigned char>>(kBulkSize, 0x42);
        sim_->SetHandler(kBulkCommand, [bulk](kivsim::Session& session, const kivsim::Request& r) {
            MessageHeader reply = kivsim::ReplyHeader(r);
            reply.word24 = kBulkSize;
            session.Reply(reply, {*bulk});
        });
        client_bench::ConnectLibrary({sim_->port()}, 0);
        raw_ = std::make_unique<RawConnection>(sim_->port());
    }
    ~Setup() { KivClient_CloseAll(); }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    RawConnection& raw() { return *raw_; }

  private:
    std::unique_ptr<kivsim::ServerSim> sim_;
    std::unique_ptr<RawConnection> raw_;
};

// KivClient_Data (80-byte request with time and tag, 80-byte reply and the
// server data) against the same request and reply on the raw connection.
void BM_SmallExchange(benchmark::State& state) {
    constexpr int kBatch = 100;
    Setup setup;
    const char tag[8] = {'b', 'e', 'n', 'c', 'h', '.', '.', '.'};
    TServerData out{};
    MessageHeader request{};
    request.command = kivdll::kCmdServerData;
    std::memcpy(request.tag, tag, sizeof tag);
    SideBySide measure(Figure::kItemsPerSecond, kBatch, "exchanges/s", {40, 1000, 30.0, 0.03});
    measure.run(
        state,
        [&] {
            return timed([&] {
                for (int i = 0; i < kBatch; ++i) {
                    if (KivClient_Data(&out, tag, kLibrarySlot) != 5) {
                        throw std::runtime_error("library exchange failed");
                    }
                }
            });
        },
        [&] {
            return timed([&] {
                for (int i = 0; i < kBatch; ++i) {
                    MessageHeader header = request;
                    header.time = kivdll::Now();
                    setup.raw().exchange(header);
                    if (header.word28 != 5 || header.word24 != sizeof out) {
                        throw std::runtime_error("raw exchange failed");
                    }
                    setup.raw().receive(&out, sizeof out);
                }
            });
        });
}
BENCHMARK(BM_SmallExchange)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 4 MB reply: SendRequest and ReceiveExact on the library's connection (as
// its exports use them) against send and a recv loop on the raw connection,
// both with the library's fixed 128 KB receive buffer.
void BM_Bulk4MB(benchmark::State& state) {
    constexpr int kBatch = 2;
    Setup setup;
    kivdll::TServerDM& server = *kivdll::Library().ServerTable.At(kLibrarySlot);
    std::vector<unsigned char> libraryPayload(kBulkSize);
    std::vector<unsigned char> rawPayload(kBulkSize);
    MessageHeader request{};
    request.magic = kivdll::kMessageMagic;
    request.length = sizeof request;
    request.command = kBulkCommand;
    SideBySide measure(Figure::kItemsPerSecond, kBatch * kBulkSize / 1e6, "MB/s",
                       {40, 1000, 20.0, 0.03});
    measure.run(
        state,
        [&] {
            return timed([&] {
                for (int i = 0; i < kBatch; ++i) {
                    kivdll::TRequest slotHeld;
                    if (!slotHeld.Take(server)) throw std::runtime_error("slot not taken");
                    MessageHeader header = request;
                    if (!kivdll::SendRequest(server, &header, sizeof header) ||
                        !kivdll::ReceiveExact(server, &header, sizeof header) ||
                        !kivdll::ReceiveExact(server, libraryPayload.data(), header.word24)) {
                        throw std::runtime_error("library transfer failed");
                    }
                }
            });
        },
        [&] {
            return timed([&] {
                for (int i = 0; i < kBatch; ++i) {
                    MessageHeader header = request;
                    setup.raw().exchange(header);
                    setup.raw().receive(rawPayload.data(), static_cast<size_t>(header.word24));
                }
            });
        });
}
BENCHMARK(BM_Bulk4MB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The p99 time of KivClient_Data on a healthy server, alone and while
// another thread keeps calling a silent server on another slot, in
// alternating rounds; the row's ratio is beside/alone (goal: at most 2).
double P99Microseconds(int slot, int requests) {
    const char tag[8] = {};
    std::vector<double> times;
    times.reserve(static_cast<size_t>(requests));
    for (int i = 0; i < requests; ++i) {
        TServerData out{};
        const auto start = std::chrono::steady_clock::now();
        if (KivClient_Data(&out, tag, slot) != 5)
            throw std::runtime_error("healthy exchange failed");
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[static_cast<size_t>(static_cast<double>(times.size() - 1) * 0.99)];
}

void BM_HealthyBesideSilent(benchmark::State& state) {
    constexpr int kRounds = 5;
    constexpr int kRequests = 2000;
    KivClient_CloseAll();
    kivsim::Scenario scenario;
    scenario.server.word28 = 5;
    kivsim::ServerSim healthy(scenario);
    kivsim::ServerSim silent(scenario);
    healthy.SetRecordRequests(false);
    silent.SetRecordRequests(false);
    client_bench::ConnectLibrary({healthy.port(), silent.port()}, 0);
    silent.SetFault(kivsim::Fault::kSilent);
    // Each call on the silent slot holds it for 200 ms, then the next one starts.
    KivClient_SetTimeoutsEx(2, 0, 200, 0);
    std::vector<double> ratios;
    std::vector<double> alone;
    std::vector<double> beside;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            alone.push_back(P99Microseconds(1, kRequests));
            std::atomic<bool> stop{false};
            std::thread stuck([&] {
                const char tag[8] = {};
                while (!stop) {
                    TServerData out{};
                    (void)KivClient_Data(&out, tag, 2);
                }
            });
            beside.push_back(P99Microseconds(1, kRequests));
            stop = true;
            stuck.join();
            ratios.push_back(beside.back() / alone.back());
        }
    }
    KivClient_CloseAll();
    const auto quartile = [](std::vector<double> v, double q) {
        std::sort(v.begin(), v.end());
        return v[static_cast<size_t>(static_cast<double>(v.size() - 1) * q)];
    };
    state.counters["library"] = quartile(beside, 0.5);
    state.counters["raw"] = quartile(alone, 0.5);
    state.counters["ratio"] = quartile(ratios, 0.5);
    state.counters["ratio_q1"] = quartile(ratios, 0.25);
    state.counters["ratio_q3"] = quartile(ratios, 0.75);
    state.SetLabel("us p99");
}
BENCHMARK(BM_HealthyBesideSilent)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// KivClient_CloseAll of 63 connected servers (the connections close side by
// side); absolute row, goal well under a second.
void BM_CloseAll63(benchmark::State& state) {
    kivsim::ServerSim sim;
    sim.SetRecordRequests(false);
    std::vector<double> times;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            KivClient_CloseAll();
            client_bench::ConnectLibrary(std::vector<uint16_t>(63, sim.port()), 0);
            const auto start = std::chrono::steady_clock::now();
            KivClient_CloseAll();
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["library"] = times[1];
    state.counters["library_q1"] = times[0];
    state.counters["library_q3"] = times[2];
    state.SetLabel("ms");
}
BENCHMARK(BM_CloseAll63)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
