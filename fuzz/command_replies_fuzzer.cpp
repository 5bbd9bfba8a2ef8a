// Feeds arbitrary reply streams to the library's commands. The input
// describes one to three servers (protocol version, camera range) and a few
// steps; in each step one command runs while every server is played by a
// responder thread on an in-process socket pair: it reads the request, sends
// that server's reply bytes from the input and closes its side, so a reply
// that ends early fails at once instead of waiting.
//
// Buffers whose room the interface does not pass ("room: what the server
// sends") are large enough for the biggest announcement the library accepts,
// so any write past them is a real fault.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "client_library/commands/client_library.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"

namespace {

constexpr size_t kArena = 100u * 1024 * 1024;  // above 64 MiB / 48 x 72 (short records widened)
constexpr int kRoom = 4096;                    // buffers whose room is passed
constexpr int kMaxServers = 3;
constexpr int kMaxSteps = 6;
constexpr size_t kMaxReply = 4096;

unsigned char* Arena(int which) {
    static const auto first = std::make_unique_for_overwrite<unsigned char[]>(kArena);
    static const auto second = std::make_unique_for_overwrite<unsigned char[]>(kArena);
    return which == 0 ? first.get() : second.get();
}

bool ReadExact(int fd, void* dst, size_t n) {
    auto* bytes = static_cast<unsigned char*>(dst);
    while (n > 0) {
        const ssize_t got = ::recv(fd, bytes, n, 0);
        if (got <= 0) return false;
        bytes += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// One server of one step: answers the first request with its reply bytes.
// With matchHeader set, the reply's magic and command are made those of a
// proper reply to the request, so that most inputs get past the check.
class Responder {
  public:
    Responder(std::vector<uint8_t> reply, bool matchHeader)
        : reply_(std::move(reply)), matchHeader_(matchHeader) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        client_ = fds[0];
        peer_ = fds[1];
        thread_ = std::thread([this] { Run(); });
    }
    ~Responder() {
        ::close(client_);  // the responder's reads end
        thread_.join();
        ::close(peer_);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    int client() const { return client_; }

  private:
    void Run() {
        MessageHeader header{};
        if (ReadExact(peer_, &header, sizeof header)) {
            std::vector<unsigned char> payload(
                static_cast<size_t>(std::clamp<int64_t>(header.length - 80, 0, 1 << 20)));
            if (matchHeader_ && reply_.size() >= 10) {
                const uint32_t magic = kivdll::kMessageMagic;
                std::memcpy(reply_.data(), &magic, sizeof magic);
                std::memcpy(reply_.data() + 8, &header.command, sizeof header.command);
            }
            if (ReadExact(peer_, payload.data(), payload.size()) && !reply_.empty()) {
                (void)::send(peer_, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
        }
        ::shutdown(peer_, SHUT_WR);
        unsigned char sink[4096];
        while (::recv(peer_, sink, sizeof sink, 0) > 0) {
        }
    }

    std::vector<uint8_t> reply_;
    bool matchHeader_;
    int client_ = -1;
    int peer_ = -1;
    std::thread thread_;
};

struct Buffers {
    unsigned char a[kRoom + 1];
    unsigned char b[kRoom + 1];
    unsigned char c[kRoom + 1];
    char text[kRoom + 1];
    T_CharArray actions[1024];
};

void RunCommand(int command, FuzzedDataProvider& in, Buffers& buf) {
    const int index = in.ConsumeIntegralInRange(0, kMaxServers + 1);
    const int camera = in.ConsumeIntegralInRange(-2, 2100);
    const int room = in.ConsumeIntegralInRange(-2, kRoom);
    const int kind = in.ConsumeIntegralInRange(-1, 4);
    const int value = in.ConsumeIntegral<int>();
    const double time = in.ConsumeFloatingPoint<double>();
    const bool flag = in.ConsumeBool();
    int len1 = room;
    int len2 = in.ConsumeIntegralInRange(-2, kRoom);
    int len3 = in.ConsumeIntegralInRange(-2, kRoom);
    int io1 = value;
    int io2 = 0;
    double when = time;
    double first = 0.0;
    double last = 0.0;
    int count = in.ConsumeIntegralInRange(-1, 8);
    unsigned char* data = nullptr;
    void* part1 = nullptr;
    void* part2 = nullptr;
    int info[3] = {};
    bool mask[2048];
    std::memset(mask, flag ? 1 : 0, sizeof mask);
    unsigned char* arenaA = Arena(0);
    unsigned char* arenaB = Arena(1);
    static const unsigned char kParams[16] = {};
    static const int kList[4] = {1, 2, 3, 4};
    static const char kTag[8] = {'f', 'u', 'z', 'z', 'i', 'n', 'g', '!'};

    switch (command) {
        case 0:
            std::memset(arenaA, 0, static_cast<size_t>(std::max(count, 0)) * 72);
            KivClient_GetRealSerialAJPG_Ex(
                index, &count, reinterpret_cast<TRealCamReqFromServerEX*>(arenaA), &data);
            break;
        case 1:
            std::memset(arenaA, 0, static_cast<size_t>(std::max(count, 0)) * 48);
            KivClient_GetRealSerialAJPG(index, &count,
                                        reinterpret_cast<TRealCamReqFromServer*>(arenaA), arenaB);
            break;
        case 2:
            KivClient_GetCamSetData(camera, &when, &data, &len2, &len1, buf.a, room, buf.b, buf.c,
                                    buf.text, len3, &info[0], &info[1], &info[2]);
            break;
        case 3:
            KivClient_Arch_Open(kind);
            break;
        case 4:
            KivClient_Arch_Close(kind);
            break;
        case 5:
            KivClient_Arch_GetInfo(kind, &first, &last);
            KivClient_Arch_GetServerInfo(kind, &first, &last, index);
            KivClient_Arch_GetCurrent(kind);
            break;
        case 6:
            KivClient_Arch_FindData(kind, time, flag);
            break;
        case 7:
            KivClient_Arch_ReadNextAJPG(kind, value, &io1, mask, &io2, &when, buf.a, &len1, buf.b,
                                        &len2);
            break;
        case 8:
            KivClient_Arch_ReadPrevAJPG(kind, value, &io1, mask, &io2, &when, buf.a, &len1, buf.b,
                                        &len2);
            break;
        case 9:
            KivClient_Arch_ReadNextAJPGAlloc(kind, value, &io1, mask, &io2, &when, &part1, &len1,
                                             &part2, &len2);
            break;
        case 10:
            KivClient_Arch_ReadPrevAJPGAlloc(kind, value, &io1, mask, &io2, &when, &part1, &len1,
                                             &part2, &len2);
            break;
        case 11:
            KivClient_ProtocolItemCount(index);
            break;
        case 12:
            KivClient_ProtocolGetStartItem(index);
            break;
        case 13:
            KivClient_ProtocolFindItem(index, time, flag);
            break;
        case 14:
            KivClient_ProtocolRead(index, &io1, buf.a, room);
            break;
        case 15:
            KivClient_ProtocolReadEx(index, value, value, time, &io1, flag ? buf.a : nullptr, room);
            break;
        case 16:
            KivClient_GetProtocolEvent(index, flag ? buf.text : nullptr);
            break;
        case 17:
            KivClient_ReadIndexDia(index, value, 1, time, time + 1,
                                   reinterpret_cast<unsigned short*>(arenaA), count);
            break;
        case 18:
            KivClient_GetRunConfig(index, buf.text, room);
            break;
        case 19:
            KivClient_ReadConfig(index, "name", 4, buf.a, room);
            break;
        case 20:
            KivClient_ReadMask(index, "name", 4, buf.a, room);
            break;
        case 21:
            KivClient_WriteConfig(index, "name", 4, buf.b, room);
            break;
        case 22:
            KivClient_WriteMask(index, "name", 4, buf.b, room);
            break;
        case 23:
            KivClient_DeleteConfig(index, "name", 4);
            break;
        case 24:
            KivClient_ReadCamProgram(index, "name", 4, buf.a, &len1);
            break;
        case 25:
            KivClient_WriteCamProgram(index, "name", 4, buf.b, room);
            break;
        case 26:
            KivClient_ReadCamName(index, camera, arenaA, &len1);
            break;
        case 27:
            // Texts at 0, 1024 and 2048, each with its room and terminator.
            KivClient_ReadShedule(index, buf.a, &len1, buf.b, &len2, buf.c, &len3, buf.text,
                                  room / 5, buf.text + 1024, 512, buf.text + 2048, 1024);
            break;
        case 28:
            KivClient_WriteShedule(index, buf.a, room, buf.b, 3, nullptr, 0, "t", 1, nullptr, 0,
                                   buf.text, 2);
            break;
        case 29:
            KivClient_ReadDIOParam(index, value, camera, &io1, reinterpret_cast<char*>(arenaA),
                                   &len1);
            break;
        case 30:
            KivClient_BeginCamSet(index);
            break;
        case 31:
            KivClient_EndCamSet(index);
            break;
        case 32:
            KivClient_WriteCamParamToCurrentConfig(index, camera, buf.b, room);
            break;
        case 33:
            KivClient_ReadCamCurrentParam(index, camera, buf.a, room);
            break;
        case 34:
            KivClient_KivCamTele(index, camera, value, kParams);
            break;
        case 35:
            KivClient_ReadCamCruise(camera, buf.a, &len1);
            break;
        case 36:
            KivClient_WriteCamCruiseCurrent(camera, value);
            break;
        case 37:
            KivClient_SetPointOfInterest(camera, value, 2);
            break;
        case 38:
            KivClient_SetOperator(camera, value, 2);
            break;
        case 39:
            KivClient_SetFastDigitCam(camera);
            break;
        case 40:
            KivClient_ExtPultSwitchCam(index, camera);
            break;
        case 41:
            KivClient_Action(index, value);
            break;
        case 42:
            KivClient_GetHandleActionEnabled(buf.actions);
            break;
        case 43:
            KivClient_OperatorAns(kTag, flag, value);
            break;
        case 44:
            KivClient_WD(&io1);
            break;
        case 45:
            KivClient_WD_Ex(&io1, &io2, &when);
            break;
        case 46: {
            TCamAlarmData record;
            KivClient_GetAlarmInfo(camera, &record);
            KivClient_GetDMCamStatus(camera);
            break;
        }
        case 47:
            KivClient_SetDMCamStatus(camera, flag);
            break;
        case 48:
            KivClient_GetCamsStatus(index, reinterpret_cast<TCamStatusData*>(arenaA), arenaB);
            break;
        case 49:
            KivClient_GetDGIOStatus(index, reinterpret_cast<TNetDIOinfo*>(buf.a));
            break;
        case 50:
            KivClient_SetExternalEvent(camera, flag, !flag, value, 1);
            break;
        case 51:
            KivClient_SetExternalEvent_X(index, value);
            break;
        case 52:
            KivClient_AvtoDetect(flag ? "data" : nullptr, 4, kList, 4, camera);
            break;
        case 53: {
            TServerData out;
            KivClient_Data(&out, kTag, index);
            break;
        }
        default: {
            TServerData out;
            KivClient_DataEx(&out, kTag, index, reinterpret_cast<char*>(arenaA));
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    kivdll::TClientLibrary& library = kivdll::Library();
    const int servers = in.ConsumeIntegralInRange(1, kMaxServers);
    for (int slot = 1; slot <= servers; ++slot) {
        kivdll::TServerDM& server = library.ServerTable.Obtain(slot);
        server.protocolVersion = in.ConsumeBool() ? 702 : 0;
        server.serverData.firstCamera = in.ConsumeIntegralInRange(-4, 2100);
        server.serverData.lastCamera =
            server.serverData.firstCamera + in.ConsumeIntegralInRange(-1, 64);
        server.serverData.cameraCount = in.ConsumeIntegralInRange(-1, 3000);
        server.maxRateKB = 0;
        server.presetVersion = 702;
    }
    library.ServerCount = servers;

    static Buffers buffers;
    const int steps = in.ConsumeIntegralInRange(1, kMaxSteps);
    for (int step = 0; step < steps && in.remaining_bytes() > 0; ++step) {
        const int command = in.ConsumeIntegralInRange(0, 54);
        std::vector<std::unique_ptr<Responder>> responders;
        for (int slot = 1; slot <= servers; ++slot) {
            const bool matchHeader = in.ConsumeIntegralInRange(0, 7) != 0;
            const size_t length = in.ConsumeIntegralInRange<size_t>(0, kMaxReply);
            responders.push_back(
                std::make_unique<Responder>(in.ConsumeBytes<uint8_t>(length), matchHeader));
            kivdll::TServerDM& server = *library.ServerTable.At(slot);
            server.socket = responders.back()->client();
            server.state = ssConnected;
            server.peerClosed = false;
        }
        RunCommand(command, in, buffers);
        for (int slot = 1; slot <= servers; ++slot) {
            library.ServerTable.At(slot)->socket = kivdll::kNoSocket;
        }
    }
    return 0;
}
