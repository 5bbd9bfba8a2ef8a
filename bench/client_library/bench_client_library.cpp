// Request/reply rate and bulk receive rate of the library against a minimal
// blocking-socket client doing the same exchanges with the same simulated
// server in the same run. The counter library/raw is the ratio of the rates
// (goal: at least 0.8 for both).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client_library/commands/client_library.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "client_library/transport/socket_io.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace {

constexpr uint16_t kBulkCommand = 0x7F01;  // simulator command used only here
constexpr int kBulkSize = 4 * 1024 * 1024;

// One simulated server for the whole run: command 1 answers with the
// 80-byte header alone, kBulkCommand with the header and 4 MB.
kivsim::ServerSim& Server() {
    static kivsim::ServerSim* server = [] {
        kivsim::Scenario scenario;
        scenario.server.dataSize = 0;
        scenario.server.word28 = 5;
        static kivsim::ServerSim sim(scenario);
        sim.SetRecordRequests(false);
        auto bulk = std::make_shared<std::vector<unsigned char>>(kBulkSize, 0x42);
        sim.SetHandler(kBulkCommand, [bulk](kivsim::Session& session, const kivsim::Request& r) {
            MessageHeader reply = kivsim::ReplyHeader(r);
            reply.word24 = kBulkSize;
            session.Reply(reply, {*bulk});
        });
        return &sim;
    }();
    return *server;
}

// The library's slot 1, connected to the simulator.
int LibrarySlot() {
    static const int slot = [] {
        KivClient_CloseAll();
        const int index = KivClient_OpenServer("", "127.0.0.1", Server().port(), 0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        TSocketState state = ssClosed;
        while (KivClient_State(&state, index), state != ssConnected) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("library did not connect");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return index;
    }();
    return slot;
}

// The minimal client: a blocking socket, plain send and recv.
class RawClient {
  public:
    // receiveBuffer > 0 fixes the socket's receive buffer as the library does.
    explicit RawClient(uint16_t port, int receiveBuffer = 0)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("raw client cannot connect");
        }
    }
    ~RawClient() { ::close(fd_); }

    bool Exchange(const MessageHeader& request, void* reply, size_t replySize) {
        if (::send(fd_, &request, sizeof request, MSG_NOSIGNAL) != sizeof request) return false;
        auto* bytes = static_cast<unsigned char*>(reply);
        size_t done = 0;
        while (done < replySize) {
            const ssize_t got = ::recv(fd_, bytes + done, replySize - done, 0);
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

  private:
    int fd_;
};

MessageHeader Request(uint16_t command) {
    MessageHeader header{};
    header.magic = kivdll::kMessageMagic;
    header.length = sizeof header;
    header.command = command;
    return header;
}

// Elapsed seconds of fn().
template <typename Fn>
double Timed(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both clients take turns in every iteration (alternating which goes
// first), so that a change in the machine's load hits both alike.
struct SideBySide {
    double librarySeconds = 0.0;
    double rawSeconds = 0.0;
    int64_t libraryCount = 0;
    int64_t rawCount = 0;

    template <typename Library, typename Raw>
    void Round(int64_t round, int batch, Library&& library, Raw&& raw) {
        if (round % 2 == 0) {
            librarySeconds += Timed(library);
            rawSeconds += Timed(raw);
        } else {
            rawSeconds += Timed(raw);
            librarySeconds += Timed(library);
        }
        libraryCount += batch;
        rawCount += batch;
    }

    void Report(benchmark::State& state, const char* unit, double perItem) const {
        const double library = libraryCount * perItem / librarySeconds;
        const double raw = rawCount * perItem / rawSeconds;
        state.counters[std::string("library_") + unit] = library;
        state.counters[std::string("raw_") + unit] = raw;
        state.counters["library/raw"] = library / raw;
    }
};

// KivClient_Data (80-byte request, 80-byte reply) against the same exchange
// on a plain blocking socket.
void BM_Exchange(benchmark::State& state) {
    constexpr int kBatch = 200;
    const int slot = LibrarySlot();
    RawClient client(Server().port());
    const MessageHeader request = Request(kivdll::kCmdServerData);
    TServerData out{};
    char tag[8] = {};
    MessageHeader reply{};
    SideBySide measure;
    int64_t round = 0;
    for (auto _ : state) {
        measure.Round(
            round++, kBatch,
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    if (KivClient_Data(&out, tag, slot) != 5) state.SkipWithError("library failed");
                }
            },
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    if (!client.Exchange(request, &reply, sizeof reply)) {
                        state.SkipWithError("raw exchange failed");
                    }
                }
            });
    }
    measure.Report(state, "exchanges_per_s", 1.0);
}

// A 4 MB reply: SendRequest and ReceiveExact on the library's connection
// against send and a recv loop on a plain blocking socket. Argument 0: the
// plain socket keeps the system's receive buffer (grown automatically);
// argument 1: it gets the library's fixed 128 KB receive buffer.
void BM_Bulk4MB(benchmark::State& state) {
    kivdll::TServerDM& server = *kivdll::Library().ServerTable.At(LibrarySlot());
    RawClient client(Server().port(), state.range(0) == 1 ? 131072 : 0);
    std::vector<unsigned char> payload(kBulkSize);
    std::vector<unsigned char> rawReply(sizeof(MessageHeader) + kBulkSize);
    const MessageHeader request = Request(kBulkCommand);
    SideBySide measure;
    int64_t round = 0;
    for (auto _ : state) {
        measure.Round(
            round++, 1,
            [&] {
                std::lock_guard lock(kivdll::Library().ClientLock);
                MessageHeader header = request;
                if (!kivdll::SendRequest(server, &header, sizeof header) ||
                    !kivdll::ReceiveExact(server, &header, sizeof header) ||
                    !kivdll::ReceiveExact(server, payload.data(), header.word24)) {
                    state.SkipWithError("library transfer failed");
                }
            },
            [&] {
                if (!client.Exchange(request, rawReply.data(), rawReply.size())) {
                    state.SkipWithError("raw transfer failed");
                }
            });
    }
    measure.Report(state, "MB_per_s", kBulkSize / 1e6);
}

BENCHMARK(BM_Exchange)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bulk4MB)
    ->ArgName("raw_fixed_buffer")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KivClient_CloseAll();
    return 0;
}
