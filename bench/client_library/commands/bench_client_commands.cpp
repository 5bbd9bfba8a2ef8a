// Throughput of the library's bulk reads against the simulated server, each
// beside a raw socket client that moves the same requests and replies over
// the same simulator in the same run:
//  - archive playback with the Alloc reads, 100 KB frames, one and three
//    servers (frames per second and bytes per second);
//  - live pictures, KivClient_GetRealSerialAJPG_Ex with 4 cameras of 200 KB.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace {

using kivsim::Scenario;
using kivsim::ServerSim;

constexpr int kFrameSize = 100 * 1000;
constexpr int kFramesPerServer = 400;
constexpr int kLivePart = 200 * 1000;
constexpr int kLiveCameras = 4;
constexpr int kCamerasPerServer = 8;
constexpr double kStart = 45000.5;
constexpr double kSecond = 1.0 / 86400.0;

// Server s of n: cameras 8s+1..8s+8, frames of its first camera interleaved
// in time with the other servers' frames.
Scenario ArchiveServer(int s, int n) {
    Scenario scenario;
    scenario.server.firstCamera = kCamerasPerServer * s + 1;
    scenario.server.lastCamera = kCamerasPerServer * (s + 1);
    scenario.server.cameraCount = kCamerasPerServer;
    auto& frames = scenario.commands.archives[0].frames;
    for (int i = 0; i < kFramesPerServer; ++i) {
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
        config.commands.pictureParts[20] = kLivePart;
        scenario.cameras.push_back(config);
    }
    return scenario;
}

// Opens and describes the simulators in the library's slots.
void ConnectLibrary(const std::vector<std::unique_ptr<ServerSim>>& sims) {
    KivClient_CloseAll();
    for (const auto& sim : sims) {
        const int slot = KivClient_OpenServerEx("", "127.0.0.1", sim->port(), 0, 0, 702);
        TSocketState state = ssClosed;
        for (int i = 0; i < 500 && state != ssConnected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            KivClient_State(&state, slot);
        }
        TServerData data{};
        if (state != ssConnected || KivClient_DataEx(&data, "bench...", slot, nullptr) < 0) {
            throw std::runtime_error("simulator not reached");
        }
    }
}

// A plain blocking TCP client speaking the same messages.
class RawConnection {
  public:
    explicit RawConnection(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        const int buffer = 131072;  // as the library's sockets
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("raw connect failed");
        }
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends header + payload and receives the reply header into header.
    void Exchange(MessageHeader& header, const void* payload, int size) {
        header.magic = kivdll::kMessageMagic;
        header.length = 80 + size;
        std::vector<unsigned char> message(static_cast<size_t>(header.length));
        std::memcpy(message.data(), &header, 80);
        if (size > 0) std::memcpy(message.data() + 80, payload, static_cast<size_t>(size));
        if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(message.size())) {
            throw std::runtime_error("raw send failed");
        }
        Receive(&header, 80);
    }
    void Receive(void* dst, size_t n) {
        auto* bytes = static_cast<unsigned char*>(dst);
        while (n > 0) {
            const ssize_t got = ::recv(fd_, bytes, n, 0);
            if (got <= 0) throw std::runtime_error("raw receive failed");
            bytes += got;
            n -= static_cast<size_t>(got);
        }
    }

  private:
    int fd_ = -1;
};

std::vector<std::unique_ptr<ServerSim>> ArchiveSims(int n) {
    std::vector<std::unique_ptr<ServerSim>> sims;
    for (int s = 0; s < n; ++s) {
        sims.push_back(std::make_unique<ServerSim>(ArchiveServer(s, n)));
        sims.back()->SetRecordRequests(false);  // long runs
    }
    return sims;
}

void BM_ArchiveAllocReads(benchmark::State& state) {
    const int servers = static_cast<int>(state.range(0));
    const auto sims = ArchiveSims(servers);
    ConnectLibrary(sims);
    KivClient_Arch_Open(0);
    auto mask = std::make_unique<bool[]>(2048);
    std::fill(mask.get(), mask.get() + 2048, true);
    KivClient_Arch_FindData(0, kStart, true);
    int64_t frames = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        int io1 = 0, io2 = 0, len1 = 0, len2 = 0;
        double time = 0.0;
        void* part1 = nullptr;
        void* part2 = nullptr;
        if (KivClient_Arch_ReadNextAJPGAlloc(0, 0, &io1, mask.get(), &io2, &time, &part1, &len1,
                                             &part2, &len2) != 1) {
            KivClient_Arch_FindData(0, kStart, true);  // played through: start again
            continue;
        }
        if (len1 <= 0) continue;
        ++frames;
        bytes += len1 + std::max(len2, 0);
        benchmark::DoNotOptimize(part1);
    }
    KivClient_Arch_Close(0);
    KivClient_CloseAll();
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(bytes);
}

void BM_ArchiveRawSocket(benchmark::State& state) {
    const int servers = static_cast<int>(state.range(0));
    const auto sims = ArchiveSims(servers);
    std::vector<std::unique_ptr<RawConnection>> raw;
    for (const auto& sim : sims) raw.push_back(std::make_unique<RawConnection>(sim->port()));
    const std::array<unsigned char, kCamerasPerServer> slice = {1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<unsigned char> part(kFrameSize * 2);
    const auto find = [&](RawConnection& connection) {
        MessageHeader header{};
        header.command = kivdll::ArchiveCommand(0, kivdll::kArchFind);
        header.time = kStart;
        header.word28 = 1;
        connection.Exchange(header, nullptr, 0);
    };
    for (auto& connection : raw) find(*connection);
    int64_t frames = 0;
    int64_t bytes = 0;
    size_t next = 0;
    for (auto _ : state) {
        RawConnection& connection = *raw[next];
        next = (next + 1) % raw.size();
        MessageHeader header{};
        header.command = kivdll::ArchiveCommand(0, kivdll::kArchReadNext);
        header.word24 = kCamerasPerServer;
        connection.Exchange(header, slice.data(), kCamerasPerServer);
        if (header.word24 == 0) {
            find(connection);
            continue;
        }
        const size_t size = static_cast<size_t>(header.word40) + static_cast<size_t>(header.word44);
        connection.Receive(part.data(), size);
        ++frames;
        bytes += static_cast<int64_t>(size);
        benchmark::DoNotOptimize(part.data());
    }
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(bytes);
}

void BM_LivePictures(benchmark::State& state) {
    std::vector<std::unique_ptr<ServerSim>> sims;
    sims.push_back(std::make_unique<ServerSim>(LiveServer()));
    sims.back()->SetRecordRequests(false);
    ConnectLibrary(sims);
    std::array<TRealCamReqFromServerEX, kLiveCameras> records{};
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kLiveCameras; ++i) {
            records[i] = TRealCamReqFromServerEX{};
            const int camera = i + 1;
            std::memcpy(records[i].request, &camera, sizeof camera);
        }
        int count = kLiveCameras;
        unsigned char* data = nullptr;
        if (KivClient_GetRealSerialAJPG_Ex(1, &count, records.data(), &data) < 0) {
            state.SkipWithError("live request failed");
            break;
        }
        for (const auto& record : records) bytes += record.size20;
        benchmark::DoNotOptimize(data);
    }
    KivClient_CloseAll();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

void BM_LiveRawSocket(benchmark::State& state) {
    ServerSim sim(LiveServer());
    sim.SetRecordRequests(false);
    RawConnection connection(sim.port());
    std::array<TRealCamReqFromServerEX, kLiveCameras> records{};
    std::vector<unsigned char> parts(static_cast<size_t>(kLivePart) * kLiveCameras);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kLiveCameras; ++i) {
            records[i] = TRealCamReqFromServerEX{};
            const int camera = i + 1;
            std::memcpy(records[i].request, &camera, sizeof camera);
        }
        MessageHeader header{};
        header.command = kivdll::kCmdLivePictures;
        header.version = 702;
        header.camera = kLiveCameras;
        header.word24 = kLiveCameras * 72;
        connection.Exchange(header, records.data(), header.word24);
        connection.Receive(records.data(), static_cast<size_t>(header.word24));
        size_t total = 0;
        for (const auto& record : records) total += static_cast<size_t>(record.size20);
        connection.Receive(parts.data(), total);
        bytes += static_cast<int64_t>(total);
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

}  // namespace

BENCHMARK(BM_ArchiveAllocReads)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArchiveRawSocket)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LivePictures)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveRawSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
