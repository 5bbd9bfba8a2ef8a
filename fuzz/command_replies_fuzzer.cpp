// Feeds hostile reply streams to the library's commands. The input
// describes one to three servers (protocol version, camera range, archive
// state) and a few steps; in each step one command runs while every server is
// played by a Responder on an in-process socket pair, answering with replies
// that the input builds with the protocol's structure (see replies.h) and
// then closing its side, so that a reply that ends early fails at once.
//
// Buffers whose room the interface does not pass ("room: what the server
// sends") are exactly as large as the biggest announcement the library
// accepts (64 MiB, plus a text's terminator), so any write past them is a
// real fault.
//
// The entry point is LLVMFuzzerTestOneInput; it needs no fuzzing runtime, so
// the committed corpus is also replayed by a plain driver in the test suite.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "client_library/commands/client_library.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/replies.h"

using kivfuzz::FuzzInput;

namespace {

constexpr size_t kArena = KIVDLL_MAX_PART + 1;  // the ceiling and a terminator
constexpr int kRoom = 4096;                     // buffers whose room is passed
constexpr int kMaxServers = 3;
constexpr int kMaxSteps = 6;
constexpr int kCommands = 70;
constexpr int kCmdData = 53;
constexpr int kCmdDataEx = 54;
constexpr int kCmdDataExN = 57;

unsigned char* Arena(int which) {
    static const auto first = std::make_unique_for_overwrite<unsigned char[]>(kArena);
    static const auto second = std::make_unique_for_overwrite<unsigned char[]>(kArena);
    return which == 0 ? first.get() : second.get();
}

struct Buffers {
    unsigned char a[kRoom + 1];
    unsigned char b[kRoom + 1];
    unsigned char c[kRoom + 1];
    char text[kRoom + 1];
    T_CharArray actions[1024];
};

// What the reply to a command looks like, by the command's number below:
// the header words that announce parts, in the order the parts follow.
kivfuzz::ReplyShape ShapeOf(int command) {
    using kivfuzz::SizeSlot;
    constexpr int kActionRecord = static_cast<int>(sizeof(T_CharArray));
    constexpr int kAlarmRecord = static_cast<int>(sizeof(TCamAlarmData));
    constexpr int kServerData = static_cast<int>(sizeof(TServerData));
    kivfuzz::ReplyShape shape;
    switch (command) {
        case 0:
        case 1:
        case 58:
        case 59:
            shape.liveRecords = true;
            break;
        case 2:  // two pictures, the block, three arrays
            shape.slots = {{24}, {32}, {28}, {36, 1, 3}};
            break;
        case 7:
        case 8:
        case 9:
        case 10:  // the second part comes first
            shape.slots = {{44}, {40}};
            break;
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 24:
        case 26:
        case 29:
        case 33:
        case 35:
        case 55:
        case 56:
        case 61:
        case 62:
        case 63:
        case 64:
        case 65:
        case 66:
        case 67:
            shape.slots = {{24}};
            break;
        case 27:  // three blocks, three texts
            shape.slots = {{24}, {28}, {32}, {36}, {40}, {44}};
            break;
        case 42:
            shape.slots = {{24, kActionRecord, 1, true}};  // a count of records
            break;
        case 44:
        case 45:
            shape.slots = {{52, kAlarmRecord, 1, true}};  // a count of records
            break;
        case 48:  // status, then its extra block
        case 60:
            shape.slots = {{24}, {36}};
            break;
        case 49:
            shape.slots = {{32}};
            break;
        case 53:
        case 54:  // server data, then the extra block
        case 57:
            shape.slots = {{24, kServerData / 4}, {32}};
            break;
        default:
            break;
    }
    return shape;
}

void RunCommand(int command, FuzzInput& in, Buffers& buf) {
    // Mostly a server that exists (slot 1 first) and one of its cameras.
    const int index = (in.InRange(0, kMaxServers + 1) + 1) % (kMaxServers + 2);
    const TServerData& described = kivdll::Library().ServerTable.At(1)->serverData;
    // A server may have described any first camera: no overflow past it.
    const int camera = in.InRange(0, 3) != 3
                           ? static_cast<int>(std::min<int64_t>(
                                 int64_t{described.firstCamera} + in.InRange(0, 3), INT32_MAX))
                           : in.InRange(-2, 2100);
    const int room = in.InRange(-2, kRoom);
    const int kind = in.InRange(-1, 4);
    const int value = in.Any<int>();
    const double time = in.Time();
    const bool flag = in.Bool();
    int len1 = room;
    int len2 = in.InRange(-2, kRoom);
    int len3 = in.InRange(-2, kRoom);
    int io1 = value;
    int io2 = 0;
    double when = time;
    double first = 0.0;
    double last = 0.0;
    int count = in.InRange(-1, 8);
    // Now and then one pointer argument of the call is NULL, which every
    // export refuses or tolerates.
    const int nullArg = in.InRange(0, 7) == 0 ? in.InRange(0, 7) : -1;
    const auto opt = [nullArg](auto* p, int arg) -> decltype(p) {
        return arg == nullArg ? nullptr : p;
    };
    unsigned char* data = nullptr;
    void* part1 = nullptr;
    void* part2 = nullptr;
    int info[3] = {};
    bool mask[2048];
    std::memset(mask, flag ? 1 : 0, sizeof mask);
    unsigned char* arenaA = Arena(0);
    unsigned char* arenaB = Arena(1);
    // Live requests read *count records out of the room: a room that holds
    // them, more often than not.
    if ((command == 58 || command == 59) && flag) count = std::min(count, std::max(room, 0) / 72);
    std::vector<unsigned char> block1(static_cast<size_t>(std::max(room, 0)), 0);
    std::vector<unsigned char> block2(static_cast<size_t>(std::max(len2, 0)), 0);
    unsigned char* exact1 = room > 0 ? block1.data() : nullptr;
    unsigned char* exact2 = len2 > 0 ? block2.data() : nullptr;
    static const unsigned char kParams[16] = {};
    static const int kList[4] = {1, 2, 3, 4};
    static const char kTag[8] = {'f', 'u', 'z', 'z', 'i', 'n', 'g', '!'};

    switch (command) {
        case 0:
            std::memset(arenaA, 0, static_cast<size_t>(std::max(count, 0)) * 72);
            KivClient_GetRealSerialAJPG_Ex(
                index, opt(&count, 0), opt(reinterpret_cast<TRealCamReqFromServerEX*>(arenaA), 1),
                opt(&data, 2));
            break;
        case 1:
            std::memset(arenaA, 0, static_cast<size_t>(std::max(count, 0)) * 48);
            KivClient_GetRealSerialAJPG(index, opt(&count, 0),
                                        opt(reinterpret_cast<TRealCamReqFromServer*>(arenaA), 1),
                                        opt(arenaB, 2));
            break;
        case 2:
            KivClient_GetCamSetData(camera, opt(&when, 0), opt(&data, 1), opt(&len2, 2),
                                    opt(&len1, 3), opt(buf.a, 4), room, opt(buf.b, 5), buf.c,
                                    buf.text, len3, opt(&info[0], 6), &info[1], opt(&info[2], 7));
            break;
        case 3:
            KivClient_Arch_Open(kind);
            break;
        case 4:
            KivClient_Arch_Close(kind);
            break;
        case 5:
            KivClient_Arch_GetInfo(kind, opt(&first, 0), opt(&last, 1));
            KivClient_Arch_GetServerInfo(kind, opt(&first, 2), opt(&last, 3), index);
            KivClient_Arch_GetCurrent(kind);
            break;
        case 6:
            KivClient_Arch_FindData(kind, time, flag);
            break;
        case 7:
            KivClient_Arch_ReadNextAJPG(kind, value, opt(&io1, 0), opt(mask, 1), opt(&io2, 2),
                                        opt(&when, 3), opt(buf.a, 4), opt(&len1, 5), opt(buf.b, 6),
                                        opt(&len2, 7));
            break;
        case 8:
            KivClient_Arch_ReadPrevAJPG(kind, value, opt(&io1, 0), opt(mask, 1), opt(&io2, 2),
                                        opt(&when, 3), opt(buf.a, 4), opt(&len1, 5), opt(buf.b, 6),
                                        opt(&len2, 7));
            break;
        case 9:
            KivClient_Arch_ReadNextAJPGAlloc(kind, value, opt(&io1, 0), opt(mask, 1), opt(&io2, 2),
                                             opt(&when, 3), opt(&part1, 4), opt(&len1, 5),
                                             opt(&part2, 6), opt(&len2, 7));
            break;
        case 10:
            KivClient_Arch_ReadPrevAJPGAlloc(kind, value, opt(&io1, 0), opt(mask, 1), opt(&io2, 2),
                                             opt(&when, 3), opt(&part1, 4), opt(&len1, 5),
                                             opt(&part2, 6), opt(&len2, 7));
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
            KivClient_ProtocolRead(index, opt(&io1, 0), opt(buf.a, 1), room);
            break;
        case 15:
            KivClient_ProtocolReadEx(index, value, value, time, opt(&io1, 0),
                                     flag ? buf.a : nullptr, room);
            break;
        case 16:
            KivClient_GetProtocolEvent(index, flag ? buf.text : nullptr);
            break;
        case 17:
            KivClient_ReadIndexDia(index, value, 1, time, time + 1,
                                   reinterpret_cast<unsigned short*>(arenaA), count);
            break;
        case 18:
            KivClient_GetRunConfig(index, opt(buf.text, 0), room);
            break;
        case 19:
            KivClient_ReadConfig(index, opt("name", 0), 4, opt(buf.a, 1), room);
            break;
        case 20:
            KivClient_ReadMask(index, opt("name", 0), 4, opt(buf.a, 1), room);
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
            KivClient_ReadCamProgram(index, opt("name", 0), 4, opt(buf.a, 1), opt(&len1, 2));
            break;
        case 25:
            KivClient_WriteCamProgram(index, "name", 4, buf.b, room);
            break;
        case 26:
            KivClient_ReadCamName(index, camera, opt(arenaA, 0), opt(&len1, 1));
            break;
        case 27:
            // Texts at 0, 1024 and 2048, each with its room and terminator.
            KivClient_ReadShedule(index, opt(buf.a, 0), opt(&len1, 1), opt(buf.b, 2), &len2, buf.c,
                                  opt(&len3, 3), opt(buf.text, 4), room / 5,
                                  opt(buf.text + 1024, 5), 512, buf.text + 2048, 1024);
            break;
        case 28:
            KivClient_WriteShedule(index, opt(buf.a, 0), room, opt(buf.b, 1), 3, opt(buf.c, 2),
                                   std::max(len2, 0), opt("t", 3), 1, opt(buf.text, 4),
                                   std::max(len3, 0), opt(buf.text, 5), 2);
            break;
        case 29:
            KivClient_ReadDIOParam(index, value, camera, opt(&io1, 0),
                                   opt(reinterpret_cast<char*>(arenaA), 1), opt(&len1, 2));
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
            KivClient_ReadCamCurrentParam(index, camera, opt(buf.a, 0), room);
            break;
        case 34:
            KivClient_KivCamTele(index, camera, value, kParams);
            break;
        case 35:
            KivClient_ReadCamCruise(camera, opt(buf.a, 0), opt(&len1, 1));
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
            KivClient_GetHandleActionEnabled(opt(buf.actions, 0));
            break;
        case 43:
            KivClient_OperatorAns(kTag, flag, value);
            break;
        case 44:
            KivClient_WD(opt(&io1, 0));
            break;
        case 45:
            KivClient_WD_Ex(opt(&io1, 0), opt(&io2, 1), opt(&when, 2));
            break;
        case 46: {
            TCamAlarmData record;
            KivClient_GetAlarmInfo(camera, opt(&record, 0));
            KivClient_GetDMCamStatus(camera);
            break;
        }
        case 47:
            KivClient_SetDMCamStatus(camera, flag);
            break;
        case 48:
            KivClient_GetCamsStatus(index, opt(reinterpret_cast<TCamStatusData*>(arenaA), 0),
                                    opt(arenaB, 1));
            break;
        case 49:
            KivClient_GetDGIOStatus(index, opt(reinterpret_cast<TNetDIOinfo*>(buf.a), 0));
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
            KivClient_Data(opt(&out, 0), opt(kTag, 1), index);
            break;
        }
        case 54: {
            TServerData out;
            KivClient_DataEx(opt(&out, 0), opt(kTag, 1), index,
                             opt(reinterpret_cast<char*>(arenaA), 2));
            break;
        }
        // The sized forms, into heap blocks of exactly the room they are
        // told, so that a write past the room is a sanitizer report (NULL
        // where the room is 0 or less).
        case 55:
            KivClient_ReadCamNameN(index, camera, exact1, room, opt(&len1, 0));
            break;
        case 56:
            KivClient_ReadDIOParamN(index, value, camera, &io1, reinterpret_cast<char*>(exact1),
                                    room, &len1);
            break;
        case kCmdDataExN: {
            TServerData out;
            KivClient_DataExN(flag ? &out : nullptr, kTag, index, reinterpret_cast<char*>(exact1),
                              room, flag ? &len1 : nullptr);
            break;
        }
        case 58:
            KivClient_GetRealSerialAJPG_ExN(index, opt(&count, 0),
                                            reinterpret_cast<TRealCamReqFromServerEX*>(exact1),
                                            room, opt(&data, 1));
            break;
        case 59:
            KivClient_GetRealSerialAJPGN(index, opt(&count, 0),
                                         reinterpret_cast<TRealCamReqFromServer*>(exact1), room,
                                         exact2, len2);
            break;
        case 60:
            KivClient_GetCamsStatusN(index, reinterpret_cast<TCamStatusData*>(exact1), room, exact2,
                                     len2, &len1, flag ? &len3 : nullptr);
            break;
        case 61:
            KivClient_ReadIndexDiaN(index, value, 1, time, time + 1,
                                    reinterpret_cast<unsigned short*>(exact1), room, count, &len1);
            break;
        case 62:
            KivClient_ReadConfigN(index, "name", 4, exact1, room, flag ? &len1 : nullptr);
            break;
        case 63:
            KivClient_ReadMaskN(index, "name", 4, exact1, room, opt(&len1, 0));
            break;
        case 64:
            KivClient_ProtocolReadN(index, opt(&io1, 0), exact1, room, opt(&len1, 1));
            break;
        case 65:
            KivClient_ProtocolReadExN(index, value, value, time, opt(&io1, 0), exact1, room,
                                      opt(&len1, 1));
            break;
        case 66:
            KivClient_GetRunConfigN(index, reinterpret_cast<char*>(exact1), room, opt(&len1, 0));
            break;
        case 67:
            KivClient_ReadCamCurrentParamN(index, camera, exact1, room, opt(&len1, 0));
            break;
        case 68: {
            // What a slot records, read without traffic.
            TSocketState state = 0;
            KivClient_StateEx(opt(&state, 0), index, opt(&len1, 1), nullptr);
            KivClient_StrError(KivClient_LastError(index));
            KivClient_StrError(state);
            KivClient_Version();
            break;
        }
        default: {
            // A slot without an address (nothing connects) taken and freed
            // again; the served slots keep their sockets, which belong to
            // the responders.
            // Ports around both ends of the TCP range.
            const int port = in.Bool() ? in.InRange(-1, 2) : in.InRange(65534, 65537);
            const int slot = KivClient_OpenServer(flag ? nullptr : "", "", port, room, 0);
            if (slot > kMaxServers && in.Bool()) KivClient_CloseServer(slot);
            break;
        }
    }
}

// Fixed-size blocks of choices, so that a mutation of one choice does not
// shift the meaning of the others.
constexpr size_t kServerChoices = 32;
constexpr size_t kStepChoices = 40;

void SetUpServer(kivdll::TServerDM& server, FuzzInput& in) {
    const std::vector<uint8_t> block = in.Bytes(kServerChoices);
    FuzzInput c(block.data(), block.size());
    server.protocolVersion = c.Bool() ? 0 : kivdll::kVersion702;
    server.presetVersion = c.InRange(0, 3) != 0 ? kivdll::kVersion702 : 0;
    const int first = c.InRange(0, 15) == 15 ? -c.InRange(1, 4) : c.InRange(0, 2100);
    const int last = first + c.InRange(0, 64) - (c.InRange(0, 15) == 15 ? 2 : 0);
    server.serverData.firstCamera = first;
    server.serverData.lastCamera = last;
    server.serverData.cameraCount =
        c.InRange(0, 15) == 15 ? c.InRange(-1, 3000) : std::max(last - first + 1, 0);
    // A rate limit only where exceeding it refuses at once (no waiting).
    server.maxRateKB = c.InRange(0, 3) == 0 ? c.InRange(1, 64) : 0;
    server.windowBytes = c.InRange(0, 1 << 20);
    // The rate window started a moment ago (up to two seconds).
    server.windowStart =
        std::chrono::steady_clock::now() - std::chrono::milliseconds(c.InRange(0, 2000));
    for (int kind = 0; kind < kivdll::kArchiveKinds; ++kind) {
        server.archHasData[kind] = !c.Bool();
        server.archCandidate[kind] = c.Time();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    kivdll::TClientLibrary& library = kivdll::Library();
    const int servers = in.InRange(1, kMaxServers);
    for (int slot = 1; slot <= servers; ++slot) SetUpServer(library.ServerTable.Obtain(slot), in);
    library.ServerCount = servers;

    static Buffers buffers;
    const int steps = in.InRange(1, kMaxSteps);
    for (int step = 0; step < steps && in.remaining() > 0; ++step) {
        const std::vector<uint8_t> block = in.Bytes(kStepChoices);
        FuzzInput choices(block.data(), block.size());
        const int command = choices.InRange(0, kCommands - 1);
        // Now and then one server is not connected during the step: the
        // block's last byte, past what any command reads, says which.
        const uint8_t link = block[kStepChoices - 1];
        const int downSlot = (link & 0xF0) == 0xF0 ? (link & 3) + 1 : 0;
        const TSocketState downState = (link & 4) != 0 ? ssClosed : ssRefused;
        // Archive Alloc reads wait out a rate limit: none there.
        if (command != 0 && command != 1) {
            for (int slot = 1; slot <= servers; ++slot) library.ServerTable.At(slot)->maxRateKB = 0;
        }
        std::vector<std::unique_ptr<kivfuzz::Responder>> responders;
        for (int slot = 1; slot <= servers; ++slot) {
            kivdll::TServerDM& server = *library.ServerTable.At(slot);
            kivfuzz::ReplyShape shape = ShapeOf(command);
            // The old live form reads short records from every server; the
            // extended one long records from servers of version 702 on.
            if (command == 1 || command == 59 ||
                ((command == 0 || command == 58) && server.protocolVersion < kivdll::kVersion702)) {
                shape.liveStride = static_cast<int>(sizeof(TRealCamReqFromServer));
            } else if (command == 0 || command == 58) {
                shape.liveStride = static_cast<int>(sizeof(TRealCamReqFromServerEX));
            }
            std::vector<kivfuzz::PlannedReply> replies;
            replies.push_back(kivfuzz::PlanReply(in, shape));
            // A version offer the library takes whole is followed by the
            // repeated request, which gets a reply of its own.
            if ((command == kCmdDataEx || command == kCmdData || command == kCmdDataExN) &&
                kivfuzz::AsksAgainAfter(replies.back())) {
                replies.push_back(kivfuzz::PlanReply(in, shape));
            }
            responders.push_back(std::make_unique<kivfuzz::Responder>(std::move(replies)));
            server.socket = responders.back()->client();
            server.state = slot == downSlot ? downState : ssConnected;
            server.peerClosed = false;
        }
        RunCommand(command, choices, buffers);
        for (int slot = 1; slot <= servers; ++slot) {
            library.ServerTable.At(slot)->socket = kivdll::kNoSocket;
        }
    }
    return 0;
}
