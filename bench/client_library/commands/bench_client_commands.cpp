// Throughput of the library's bulk reads against simulated servers, each in
// alternating rounds beside a raw socket client that moves the same requests
// and replies over the same simulators (goal: library/raw at least 0.9):
//  - archive playback with the Alloc reads, 100 KB frames, merged across one
//    and three servers (frames per second);
//  - live pictures, KivClient_GetRealSerialAJPG_Ex with 4 cameras of 200 KB
//    (requests per second).
// The client side runs on one CPU, the simulators' threads on the other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/client_library/raw_connection.h"
#include "bench/support/affinity.h"
#include "bench/support/side_by_side.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace {

using bench_support::Figure;
using bench_support::SideBySide;
using bench_support::timed;
using client_bench::RawConnection;
using kivsim::Scenario;
using kivsim::ServerSim;

constexpr int kFrameSize = 100 * 1000;
constexpr int kFramesPerServer = 400;
// Divides every playback evenly: 400 frames make 20 rounds and 1200 make 60, so a pass ends
// exactly on the last frame.
constexpr int kFramesPerRound = 20;
constexpr int kLivePart = 200 * 1000;
constexpr int kLiveCameras = 4;
constexpr int kLiveRequestsPerRound = 2;
constexpr int kCamerasPerServer = 8;
constexpr int kLiveVersion = 702;
constexpr double kStart = 45000.5;
// Times count in days, so adding this to kStart moves a frame by one second.
constexpr double kSecond = 1.0 / 86400.0;

// Server s of n: cameras 8s+1..8s+8, frames of its first camera interleaved
// in time with the other servers' frames.
Scenario ArchiveServer(int s, int n) {
    Scenario scenario;
    scenario.server.firstCamera = kCamerasPerServer * s + 1;
    scenario.server.lastCamera = kCamerasPerServer * (s + 1);
    scenario.server.cameraCount = kCamerasPerServer;
    // Both playbacks address archive 0, so the frames have to go into this entry.
    auto& frames = scenario.commands.archives[0].frames;
    for (int i = 0; i < kFramesPerServer; ++i) {
        // Frame i lies i * n + s seconds after kStart. With three servers, server 0 holds seconds
        // 0, 3, 6, server 1 holds 1, 4, 7 and server 2 holds 2, 5, 8. No two frames share a time,
        // and the merged order is a strict rotation over the servers, which RawPlayback relies on
        // when it picks the next connection.
        frames.push_back(
            {kStart + (i * n + s) * kSecond, scenario.server.firstCamera, kFrameSize, 0});
    }
    return scenario;
}

Scenario LiveServer() {
    Scenario scenario;
    scenario.server.firstCamera = 1;
    scenario.server.lastCamera = kLiveCameras;
    scenario.server.cameraCount = kLiveCameras;
    scenario.server.offerVersion = true;
    for (int camera = 1; camera <= kLiveCameras; ++camera) {
        kivsim::CameraConfig config;
        config.number = camera;
        // Both sides of the live benchmark check their replies against kLivePart, so a different
        // size here makes them throw.
        config.commands.pictureParts[20] = kLivePart;
        scenario.cameras.push_back(config);
    }
    return scenario;
}

// Simulators started on the server CPU (the calling thread is pinned to the
// client CPU), the library connected to all of them in slots 1..n and one
// raw connection to each.
class Servers {
  public:
    // The order matters: the ports are known only once the simulators exist, and ConnectLibrary
    // needs them answering, since it waits for each connection and a first reply.
    Servers(const std::vector<Scenario>& scenarios, int version) {
        bench_support::pin_current_thread(bench_support::kClientCpu);
        std::vector<uint16_t> ports;
        for (const Scenario& scenario : scenarios) {
            // Capturing the scenario by reference works because started_on hands back the finished
            // simulator before the loop moves on.
            sims_.push_back(bench_support::started_on(
                bench_support::kServerCpu, [&] { return std::make_unique<ServerSim>(scenario); }));
            sims_.back()->SetRecordRequests(false);  // long runs
            ports.push_back(sims_.back()->port());
        }
        client_bench::ConnectLibrary(ports, version);
        for (const uint16_t port : ports) raw_.push_back(std::make_unique<RawConnection>(port));
    }
    // The body runs before any member is destroyed, so the library closes its slots while the
    // simulators still exist. The raw connections go next, being declared after the simulators.
    ~Servers() { KivClient_CloseAll(); }
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;

    // Counts from 0 while library slots count from 1: raw(0) and slot 1 reach the same simulator.
    RawConnection& raw(std::size_t i) { return *raw_[i]; }
    std::size_t size() const { return raw_.size(); }

  private:
    std::vector<std::unique_ptr<ServerSim>> sims_;
    std::vector<std::unique_ptr<RawConnection>> raw_;
};

// Merged playback through the library; starts again from the beginning
// (unmeasured) before a batch would run past the last frame.
class LibraryPlayback {
  public:
    // Needs the library connected already, so it is created after Servers, and is destroyed before
    // it, which closes the archive ahead of the slots. left_ starts at 0, so the first batch
    // always rewinds.
    explicit LibraryPlayback(int total) : total_(total) { KivClient_Arch_Open(0); }
    ~LibraryPlayback() { KivClient_Arch_Close(0); }
    LibraryPlayback(const LibraryPlayback&) = delete;
    LibraryPlayback& operator=(const LibraryPlayback&) = delete;

    double batch() {
        // Stands outside timed(), so the search never counts towards the rate. With one server, 20
        // batches use up the 400 frames and the 21st starts over.
        if (left_ < kFramesPerRound) rewind();
        left_ -= kFramesPerRound;
        return timed([&] {
            for (int i = 0; i < kFramesPerRound; ++i) ReadFrame();
        });
    }

  private:
    void rewind() {
        if (KivClient_Arch_FindData(0, kStart, true) < 0) {
            throw std::runtime_error("library find failed");
        }
        // The total covers all servers, because one search positions the merged playback as a
        // whole.
        left_ = total_;
    }
    void ReadFrame() {
        int io1 = 0, io2 = 0, len1 = 0, len2 = 0;
        double time = 0.0;
        void* part1 = nullptr;
        void* part2 = nullptr;
        // Anything but a return of 1 with a full 100,000-byte first part stops the run, so a short
        // or missing frame cannot pass as a fast one.
        if (KivClient_Arch_ReadNextAJPGAlloc(0, 0, &io1, mask_.data(), &io2, &time, &part1, &len1,
                                             &part2, &len2) != 1 ||
            len1 != kFrameSize) {
            throw std::runtime_error("library read failed");
        }
        benchmark::DoNotOptimize(part1);
    }

    int total_;
    int left_ = 0;
    // Value initialisation alone would leave all 2048 flags false, so the lambda fills them with
    // true while the member is being initialised.
    std::array<bool, 2048> mask_ = [] {
        std::array<bool, 2048> all{};
        all.fill(true);
        return all;
    }();
};

// The same playback on the raw connections: one read after the other, in
// the order of the frames' times (the servers take turns).
class RawPlayback {
  public:
    // Room for two parts of a frame's size, since ReadFrame receives both parts in one go.
    explicit RawPlayback(Servers& servers) : servers_(servers), part_(kFrameSize * 2) {}

    double batch() {
        if (left_ < kFramesPerRound) rewind();
        left_ -= kFramesPerRound;
        return timed([&] {
            for (int i = 0; i < kFramesPerRound; ++i) ReadFrame();
        });
    }

  private:
    // Each server has to be searched on its own connection, as nothing merges them here. A new
    // header is built each time because exchange overwrites it with the reply.
    void rewind() {
        for (std::size_t s = 0; s < servers_.size(); ++s) {
            MessageHeader header{};
            header.command = kivdll::ArchiveCommand(0, kivdll::kArchFind);
            header.time = kStart;
            header.word28 = 1;
            servers_.raw(s).exchange(header);
        }
        // Server 0 holds the earliest frame, so the rotation must restart there to follow the
        // frames' times.
        next_ = 0;
        left_ = kFramesPerServer * static_cast<int>(servers_.size());
    }
    void ReadFrame() {
        RawConnection& connection = servers_.raw(next_);
        // With three servers the index runs 0, 1, 2, 0; with one it stays 0.
        next_ = (next_ + 1) % servers_.size();
        MessageHeader header{};
        header.command = kivdll::ArchiveCommand(0, kivdll::kArchReadNext);
        // In the request this is the payload's length, one byte for each of the server's eight
        // cameras; after the exchange the same field belongs to the reply.
        header.word24 = kCamerasPerServer;
        connection.exchange(header, slice_.data(), kCamerasPerServer);
        // Both lengths count, because both parts follow the reply header. Bytes left unread would
        // be taken for the header of the next reply.
        const std::size_t size =
            static_cast<std::size_t>(header.word40) + static_cast<std::size_t>(header.word44);
        if (header.word24 == 0 || header.word40 != kFrameSize) {
            throw std::runtime_error("raw read failed");
        }
        connection.receive(part_.data(), size);
        benchmark::DoNotOptimize(part_.data());
    }

    Servers& servers_;
    std::vector<unsigned char> part_;
    const std::array<unsigned char, kCamerasPerServer> slice_ = {1, 1, 1, 1, 1, 1, 1, 1};
    std::size_t next_ = 0;
    int left_ = 0;
};

// Runs once with one server and once with three. Servers must be declared first, since both
// playbacks use its connections and have to be gone before it closes them.
void BM_ArchivePlayback(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Scenario> scenarios;
    for (int s = 0; s < n; ++s) scenarios.push_back(ArchiveServer(s, n));
    Servers servers(scenarios, 0);
    LibraryPlayback library(kFramesPerServer * n);
    RawPlayback raw(servers);
    // The item count is the frames in one batch, so it has to match what both batch() methods read
    // for the rates to be frames per second.
    SideBySide measure(Figure::kItemsPerSecond, kFramesPerRound, "frames/s",
                       {40, 1000, 20.0, 0.03});
    measure.run(
        state, [&] { return library.batch(); }, [&] { return raw.batch(); });
}
BENCHMARK(BM_ArchivePlayback)
    ->ArgName("servers")
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The camera records of a live request, asking cameras 1..4.
std::array<TRealCamReqFromServerEX, kLiveCameras> LiveRecords() {
    std::array<TRealCamReqFromServerEX, kLiveCameras> records{};
    for (int i = 0; i < kLiveCameras; ++i) {
        const int camera = i + 1;
        // The camera number fills the first four bytes of the request area and the rest stays
        // zero. Copying bytes avoids any demand on the alignment or type of that field.
        std::memcpy(records[i].request, &camera, sizeof camera);
    }
    return records;
}

void BM_LivePlayback(benchmark::State& state) {
    Servers servers({LiveServer()}, kLiveVersion);
    // Four pictures of 200,000 bytes make 800,000, the exact amount the raw side expects for a
    // request.
    std::vector<unsigned char> parts(static_cast<size_t>(kLivePart) * kLiveCameras);
    const auto library = [&] {
        return timed([&] {
            for (int i = 0; i < kLiveRequestsPerRound; ++i) {
                // Built anew for each request, because the answer is written into the same
                // records. Both sides pay for this inside the timed part.
                auto records = LiveRecords();
                int count = kLiveCameras;
                unsigned char* data = nullptr;
                if (KivClient_GetRealSerialAJPG_Ex(1, &count, records.data(), &data) < 0 ||
                    records[0].size20 != kLivePart) {
                    throw std::runtime_error("library live request failed");
                }
                benchmark::DoNotOptimize(data);
            }
        });
    };
    const auto raw = [&] {
        return timed([&] {
            for (int i = 0; i < kLiveRequestsPerRound; ++i) {
                auto records = LiveRecords();
                MessageHeader header{};
                header.command = kivdll::kCmdLivePictures;
                // The library was connected with this version, so the raw header names it too and
                // both sides ask alike.
                header.version = kLiveVersion;
                header.camera = kLiveCameras;
                header.word24 = kLiveCameras * static_cast<int>(sizeof records[0]);
                // Sends the header and the four records as one message. The reply comes in three
                // steps: its header, word24 bytes of records over the ones just sent, then the
                // pictures back to back.
                servers.raw(0).exchange(header, records.data(), header.word24);
                servers.raw(0).receive(records.data(), static_cast<size_t>(header.word24));
                size_t total = 0;
                for (const auto& record : records) total += static_cast<size_t>(record.size20);
                // Checked before the pictures are received, so that exactly parts.size() bytes are
                // written into the buffer.
                if (total != parts.size()) throw std::runtime_error("raw live request failed");
                servers.raw(0).receive(parts.data(), total);
                benchmark::DoNotOptimize(parts.data());
            }
        });
    };
    SideBySide measure(Figure::kItemsPerSecond, kLiveRequestsPerRound, "requests/s",
                       {40, 1000, 20.0, 0.03});
    measure.run(state, library, raw);
}
BENCHMARK(BM_LivePlayback)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
