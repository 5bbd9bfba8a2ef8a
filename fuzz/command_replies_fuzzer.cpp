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
constexpr int kActionRecord = static_cast<int>(sizeof(T_CharArray));
constexpr int kAlarmRecord = static_cast<int>(sizeof(TCamAlarmData));
constexpr int kServerData = static_cast<int>(sizeof(TServerData));

// The shapes of the replies in the command list below.
kivfuzz::ReplyShape NoParts() {
    return {};
}
kivfuzz::ReplyShape LiveRecords() {
    kivfuzz::ReplyShape shape;
    shape.liveRecords = true;
    return shape;
}
kivfuzz::ReplyShape Parts(std::vector<kivfuzz::SizeSlot> slots) {
    kivfuzz::ReplyShape shape;
    shape.slots = std::move(slots);
    return shape;
}

// The commands a step may run: X(name, reply shape), where the name is that
// of the (first) export the step calls, and the shape gives the header words
// that announce parts, in the order the parts follow. A step picks a command
// by its number, its place in this list: the committed corpus and
// make_seeds.py depend on the order, so a new command goes at the end.
#define KIV_FUZZ_COMMANDS(X)                                                                    \
    X(GetRealSerialAJPG_Ex, LiveRecords())                                                      \
    X(GetRealSerialAJPG, LiveRecords())                                                         \
    X(GetCamSetData,                                                                            \
      Parts({{24}, {32}, {28}, {36, 1, 3}})) /* two pictures, the block, three arrays */        \
    X(Arch_Open, NoParts())                                                                     \
    X(Arch_Close, NoParts())                                                                    \
    X(Arch_GetInfo, NoParts())                                                                  \
    X(Arch_FindData, NoParts())                                                                 \
    X(Arch_ReadNextAJPG, Parts({{44}, {40}})) /* the second part comes first */                 \
    X(Arch_ReadPrevAJPG, Parts({{44}, {40}}))                                                   \
    X(Arch_ReadNextAJPGAlloc, Parts({{44}, {40}}))                                              \
    X(Arch_ReadPrevAJPGAlloc, Parts({{44}, {40}}))                                              \
    X(ProtocolItemCount, NoParts())                                                             \
    X(ProtocolGetStartItem, NoParts())                                                          \
    X(ProtocolFindItem, NoParts())                                                              \
    X(ProtocolRead, Parts({{24}}))                                                              \
    X(ProtocolReadEx, Parts({{24}}))                                                            \
    X(GetProtocolEvent, Parts({{24}}))                                                          \
    X(ReadIndexDia, Parts({{24}}))                                                              \
    X(GetRunConfig, Parts({{24}}))                                                              \
    X(ReadConfig, Parts({{24}}))                                                                \
    X(ReadMask, Parts({{24}}))                                                                  \
    X(WriteConfig, NoParts())                                                                   \
    X(WriteMask, NoParts())                                                                     \
    X(DeleteConfig, NoParts())                                                                  \
    X(ReadCamProgram, Parts({{24}}))                                                            \
    X(WriteCamProgram, NoParts())                                                               \
    X(ReadCamName, Parts({{24}}))                                                               \
    X(ReadShedule, Parts({{24}, {28}, {32}, {36}, {40}, {44}})) /* three blocks, three texts */ \
    X(WriteShedule, NoParts())                                                                  \
    X(ReadDIOParam, Parts({{24}}))                                                              \
    X(BeginCamSet, NoParts())                                                                   \
    X(EndCamSet, NoParts())                                                                     \
    X(WriteCamParamToCurrentConfig, NoParts())                                                  \
    X(ReadCamCurrentParam, Parts({{24}}))                                                       \
    X(KivCamTele, NoParts())                                                                    \
    X(ReadCamCruise, Parts({{24}}))                                                             \
    X(WriteCamCruiseCurrent, NoParts())                                                         \
    X(SetPointOfInterest, NoParts())                                                            \
    X(SetOperator, NoParts())                                                                   \
    X(SetFastDigitCam, NoParts())                                                               \
    X(ExtPultSwitchCam, NoParts())                                                              \
    X(Action, NoParts())                                                                        \
    X(GetHandleActionEnabled, Parts({{24, kActionRecord, 1, true}})) /* a count of records */   \
    X(OperatorAns, NoParts())                                                                   \
    X(WD, Parts({{52, kAlarmRecord, 1, true}})) /* a count of records */                        \
    X(WD_Ex, Parts({{52, kAlarmRecord, 1, true}}))                                              \
    X(GetAlarmInfo, NoParts())                                                                  \
    X(SetDMCamStatus, NoParts())                                                                \
    X(GetCamsStatus, Parts({{24}, {36}})) /* status, then its extra block */                    \
    X(GetDGIOStatus, Parts({{32}}))                                                             \
    X(SetExternalEvent, NoParts())                                                              \
    X(SetExternalEvent_X, NoParts())                                                            \
    X(AvtoDetect, NoParts())                                                                    \
    X(Data, Parts({{24, kServerData / 4}, {32}})) /* server data, then the extra block */       \
    X(DataEx, Parts({{24, kServerData / 4}, {32}}))                                             \
    X(ReadCamNameN, Parts({{24}}))                                                              \
    X(ReadDIOParamN, Parts({{24}}))                                                             \
    X(DataExN, Parts({{24, kServerData / 4}, {32}}))                                            \
    X(GetRealSerialAJPG_ExN, LiveRecords())                                                     \
    X(GetRealSerialAJPGN, LiveRecords())                                                        \
    X(GetCamsStatusN, Parts({{24}, {36}}))                                                      \
    X(ReadIndexDiaN, Parts({{24}}))                                                             \
    X(ReadConfigN, Parts({{24}}))                                                               \
    X(ReadMaskN, Parts({{24}}))                                                                 \
    X(ProtocolReadN, Parts({{24}}))                                                             \
    X(ProtocolReadExN, Parts({{24}}))                                                           \
    X(GetRunConfigN, Parts({{24}}))                                                             \
    X(ReadCamCurrentParamN, Parts({{24}}))                                                      \
    X(StateEx, NoParts())                                                                       \
    X(OpenServer, NoParts())

enum class Command {
#define KIV_FUZZ_ENUMERATOR(name, shape) name,
    KIV_FUZZ_COMMANDS(KIV_FUZZ_ENUMERATOR)
#undef KIV_FUZZ_ENUMERATOR
};

#define KIV_FUZZ_ONE(name, shape) +1
constexpr int kCommands = 0 KIV_FUZZ_COMMANDS(KIV_FUZZ_ONE);
#undef KIV_FUZZ_ONE
// The corpus was made for a list of this length.
static_assert(kCommands == 70);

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

const unsigned char kParams[16] = {};
const int kList[4] = {1, 2, 3, 4};
const char kTag[8] = {'f', 'u', 'z', 'z', 'i', 'n', 'g', '!'};

// One step's call: the arguments read from the step's choices, and one
// member function a command (Run<name>) that makes the call with them.
struct Step {
    Step(Command command, FuzzInput& choices, Buffers& buffers);
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    void Run(Command command);

#define KIV_FUZZ_DECLARE_RUN(name, shape) void Run##name();
    KIV_FUZZ_COMMANDS(KIV_FUZZ_DECLARE_RUN)
#undef KIV_FUZZ_DECLARE_RUN

    // Now and then one pointer argument of the call is NULL, which every
    // export refuses or tolerates.
    template <typename T>
    T* Opt(T* p, int arg) const {
        return arg == nullArg ? nullptr : p;
    }

    FuzzInput& in;
    Buffers& buf;
    int index = 0;
    int camera = 0;
    int room = 0;
    int kind = 0;
    int value = 0;
    double time = 0.0;
    bool flag = false;
    int len1 = 0;
    int len2 = 0;
    int len3 = 0;
    int io1 = 0;
    int io2 = 0;
    double when = 0.0;
    double first = 0.0;
    double last = 0.0;
    int count = 0;
    int nullArg = -1;
    unsigned char* data = nullptr;
    void* part1 = nullptr;
    void* part2 = nullptr;
    int info[3] = {};
    bool mask[2048];
    unsigned char* arenaA = Arena(0);
    unsigned char* arenaB = Arena(1);
    std::vector<unsigned char> block1;
    std::vector<unsigned char> block2;
    unsigned char* exact1 = nullptr;
    unsigned char* exact2 = nullptr;
};

// The choices are read in this order whatever the command; the corpus
// depends on it.
Step::Step(Command command, FuzzInput& choices, Buffers& buffers) : in(choices), buf(buffers) {
    // Mostly a server that exists (slot 1 first) and one of its cameras.
    index = (in.InRange(0, kMaxServers + 1) + 1) % (kMaxServers + 2);
    const TServerData& described = kivdll::Library().ServerTable.At(1)->serverData;
    // A server may have described any first camera: no overflow past it.
    camera = in.InRange(0, 3) != 3
                 ? static_cast<int>(std::min<int64_t>(
                       int64_t{described.firstCamera} + in.InRange(0, 3), INT32_MAX))
                 : in.InRange(-2, 2100);
    room = in.InRange(-2, kRoom);
    kind = in.InRange(-1, 4);
    value = in.Any<int>();
    time = in.Time();
    flag = in.Bool();
    len1 = room;
    len2 = in.InRange(-2, kRoom);
    len3 = in.InRange(-2, kRoom);
    io1 = value;
    when = time;
    count = in.InRange(-1, 8);
    nullArg = in.InRange(0, 7) == 0 ? in.InRange(0, 7) : -1;
    std::memset(mask, flag ? 1 : 0, sizeof mask);
    // Live requests read *count records out of the room: a room that holds
    // them, more often than not.
    if ((command == Command::GetRealSerialAJPG_ExN || command == Command::GetRealSerialAJPGN) &&
        flag) {
        count = std::min(count, std::max(room, 0) / 72);
    }
    block1.assign(static_cast<size_t>(std::max(room, 0)), 0);
    block2.assign(static_cast<size_t>(std::max(len2, 0)), 0);
    exact1 = room > 0 ? block1.data() : nullptr;
    exact2 = len2 > 0 ? block2.data() : nullptr;
}

void Step::Run(Command command) {
    switch (command) {
#define KIV_FUZZ_RUNNER(name, shape) \
    case Command::name:              \
        Run##name();                 \
        return;
        KIV_FUZZ_COMMANDS(KIV_FUZZ_RUNNER)
#undef KIV_FUZZ_RUNNER
    }
}

void Step::RunGetRealSerialAJPG_Ex() {
    std::memset(arenaA, 0, static_cast<size_t>(std::max(count, 0)) * 72);
    KivClient_GetRealSerialAJPG_Ex(index, Opt(&count, 0),
                                   Opt(reinterpret_cast<TRealCamReqFromServerEX*>(arenaA), 1),
                                   Opt(&data, 2));
}

void Step::RunGetRealSerialAJPG() {
    std::memset(arenaA, 0, static_cast<size_t>(std::max(count, 0)) * 48);
    KivClient_GetRealSerialAJPG(index, Opt(&count, 0),
                                Opt(reinterpret_cast<TRealCamReqFromServer*>(arenaA), 1),
                                Opt(arenaB, 2));
}

void Step::RunGetCamSetData() {
    KivClient_GetCamSetData(camera, Opt(&when, 0), Opt(&data, 1), Opt(&len2, 2), Opt(&len1, 3),
                            Opt(buf.a, 4), room, Opt(buf.b, 5), buf.c, buf.text, len3,
                            Opt(&info[0], 6), &info[1], Opt(&info[2], 7));
}

void Step::RunArch_Open() {
    KivClient_Arch_Open(kind);
}

void Step::RunArch_Close() {
    KivClient_Arch_Close(kind);
}

void Step::RunArch_GetInfo() {
    KivClient_Arch_GetInfo(kind, Opt(&first, 0), Opt(&last, 1));
    KivClient_Arch_GetServerInfo(kind, Opt(&first, 2), Opt(&last, 3), index);
    KivClient_Arch_GetCurrent(kind);
}

void Step::RunArch_FindData() {
    KivClient_Arch_FindData(kind, time, flag);
}

void Step::RunArch_ReadNextAJPG() {
    KivClient_Arch_ReadNextAJPG(kind, value, Opt(&io1, 0), Opt(mask, 1), Opt(&io2, 2),
                                Opt(&when, 3), Opt(buf.a, 4), Opt(&len1, 5), Opt(buf.b, 6),
                                Opt(&len2, 7));
}

void Step::RunArch_ReadPrevAJPG() {
    KivClient_Arch_ReadPrevAJPG(kind, value, Opt(&io1, 0), Opt(mask, 1), Opt(&io2, 2),
                                Opt(&when, 3), Opt(buf.a, 4), Opt(&len1, 5), Opt(buf.b, 6),
                                Opt(&len2, 7));
}

void Step::RunArch_ReadNextAJPGAlloc() {
    KivClient_Arch_ReadNextAJPGAlloc(kind, value, Opt(&io1, 0), Opt(mask, 1), Opt(&io2, 2),
                                     Opt(&when, 3), Opt(&part1, 4), Opt(&len1, 5), Opt(&part2, 6),
                                     Opt(&len2, 7));
}

void Step::RunArch_ReadPrevAJPGAlloc() {
    KivClient_Arch_ReadPrevAJPGAlloc(kind, value, Opt(&io1, 0), Opt(mask, 1), Opt(&io2, 2),
                                     Opt(&when, 3), Opt(&part1, 4), Opt(&len1, 5), Opt(&part2, 6),
                                     Opt(&len2, 7));
}

void Step::RunProtocolItemCount() {
    KivClient_ProtocolItemCount(index);
}

void Step::RunProtocolGetStartItem() {
    KivClient_ProtocolGetStartItem(index);
}

void Step::RunProtocolFindItem() {
    KivClient_ProtocolFindItem(index, time, flag);
}

void Step::RunProtocolRead() {
    KivClient_ProtocolRead(index, Opt(&io1, 0), Opt(buf.a, 1), room);
}

void Step::RunProtocolReadEx() {
    KivClient_ProtocolReadEx(index, value, value, time, Opt(&io1, 0), flag ? buf.a : nullptr, room);
}

void Step::RunGetProtocolEvent() {
    KivClient_GetProtocolEvent(index, flag ? buf.text : nullptr);
}

void Step::RunReadIndexDia() {
    KivClient_ReadIndexDia(index, value, 1, time, time + 1,
                           reinterpret_cast<unsigned short*>(arenaA), count);
}

void Step::RunGetRunConfig() {
    KivClient_GetRunConfig(index, Opt(buf.text, 0), room);
}

void Step::RunReadConfig() {
    KivClient_ReadConfig(index, Opt("name", 0), 4, Opt(buf.a, 1), room);
}

void Step::RunReadMask() {
    KivClient_ReadMask(index, Opt("name", 0), 4, Opt(buf.a, 1), room);
}

void Step::RunWriteConfig() {
    KivClient_WriteConfig(index, "name", 4, buf.b, room);
}

void Step::RunWriteMask() {
    KivClient_WriteMask(index, "name", 4, buf.b, room);
}

void Step::RunDeleteConfig() {
    KivClient_DeleteConfig(index, "name", 4);
}

void Step::RunReadCamProgram() {
    KivClient_ReadCamProgram(index, Opt("name", 0), 4, Opt(buf.a, 1), Opt(&len1, 2));
}

void Step::RunWriteCamProgram() {
    KivClient_WriteCamProgram(index, "name", 4, buf.b, room);
}

void Step::RunReadCamName() {
    KivClient_ReadCamName(index, camera, Opt(arenaA, 0), Opt(&len1, 1));
}

void Step::RunReadShedule() {
    // Texts at 0, 1024 and 2048, each with its room and terminator.
    KivClient_ReadShedule(index, Opt(buf.a, 0), Opt(&len1, 1), Opt(buf.b, 2), &len2, buf.c,
                          Opt(&len3, 3), Opt(buf.text, 4), room / 5, Opt(buf.text + 1024, 5), 512,
                          buf.text + 2048, 1024);
}

void Step::RunWriteShedule() {
    KivClient_WriteShedule(index, Opt(buf.a, 0), room, Opt(buf.b, 1), 3, Opt(buf.c, 2),
                           std::max(len2, 0), Opt("t", 3), 1, Opt(buf.text, 4), std::max(len3, 0),
                           Opt(buf.text, 5), 2);
}

void Step::RunReadDIOParam() {
    KivClient_ReadDIOParam(index, value, camera, Opt(&io1, 0),
                           Opt(reinterpret_cast<char*>(arenaA), 1), Opt(&len1, 2));
}

void Step::RunBeginCamSet() {
    KivClient_BeginCamSet(index);
}

void Step::RunEndCamSet() {
    KivClient_EndCamSet(index);
}

void Step::RunWriteCamParamToCurrentConfig() {
    KivClient_WriteCamParamToCurrentConfig(index, camera, buf.b, room);
}

void Step::RunReadCamCurrentParam() {
    KivClient_ReadCamCurrentParam(index, camera, Opt(buf.a, 0), room);
}

void Step::RunKivCamTele() {
    KivClient_KivCamTele(index, camera, value, kParams);
}

void Step::RunReadCamCruise() {
    KivClient_ReadCamCruise(camera, Opt(buf.a, 0), Opt(&len1, 1));
}

void Step::RunWriteCamCruiseCurrent() {
    KivClient_WriteCamCruiseCurrent(camera, value);
}

void Step::RunSetPointOfInterest() {
    KivClient_SetPointOfInterest(camera, value, 2);
}

void Step::RunSetOperator() {
    KivClient_SetOperator(camera, value, 2);
}

void Step::RunSetFastDigitCam() {
    KivClient_SetFastDigitCam(camera);
}

void Step::RunExtPultSwitchCam() {
    KivClient_ExtPultSwitchCam(index, camera);
}

void Step::RunAction() {
    KivClient_Action(index, value);
}

void Step::RunGetHandleActionEnabled() {
    KivClient_GetHandleActionEnabled(Opt(buf.actions, 0));
}

void Step::RunOperatorAns() {
    KivClient_OperatorAns(kTag, flag, value);
}

void Step::RunWD() {
    KivClient_WD(Opt(&io1, 0));
}

void Step::RunWD_Ex() {
    KivClient_WD_Ex(Opt(&io1, 0), Opt(&io2, 1), Opt(&when, 2));
}

void Step::RunGetAlarmInfo() {
    TCamAlarmData record;
    KivClient_GetAlarmInfo(camera, Opt(&record, 0));
    KivClient_GetDMCamStatus(camera);
}

void Step::RunSetDMCamStatus() {
    KivClient_SetDMCamStatus(camera, flag);
}

void Step::RunGetCamsStatus() {
    KivClient_GetCamsStatus(index, Opt(reinterpret_cast<TCamStatusData*>(arenaA), 0),
                            Opt(arenaB, 1));
}

void Step::RunGetDGIOStatus() {
    KivClient_GetDGIOStatus(index, Opt(reinterpret_cast<TNetDIOinfo*>(buf.a), 0));
}

void Step::RunSetExternalEvent() {
    KivClient_SetExternalEvent(camera, flag, !flag, value, 1);
}

void Step::RunSetExternalEvent_X() {
    KivClient_SetExternalEvent_X(index, value);
}

void Step::RunAvtoDetect() {
    KivClient_AvtoDetect(flag ? "data" : nullptr, 4, kList, 4, camera);
}

void Step::RunData() {
    TServerData out;
    KivClient_Data(Opt(&out, 0), Opt(kTag, 1), index);
}

void Step::RunDataEx() {
    TServerData out;
    KivClient_DataEx(Opt(&out, 0), Opt(kTag, 1), index, Opt(reinterpret_cast<char*>(arenaA), 2));
}

// The sized forms, into heap blocks of exactly the room they are told, so
// that a write past the room is a sanitizer report (NULL where the room is 0
// or less).

void Step::RunReadCamNameN() {
    KivClient_ReadCamNameN(index, camera, exact1, room, Opt(&len1, 0));
}

void Step::RunReadDIOParamN() {
    KivClient_ReadDIOParamN(index, value, camera, &io1, reinterpret_cast<char*>(exact1), room,
                            &len1);
}

void Step::RunDataExN() {
    TServerData out;
    KivClient_DataExN(flag ? &out : nullptr, kTag, index, reinterpret_cast<char*>(exact1), room,
                      flag ? &len1 : nullptr);
}

void Step::RunGetRealSerialAJPG_ExN() {
    KivClient_GetRealSerialAJPG_ExN(index, Opt(&count, 0),
                                    reinterpret_cast<TRealCamReqFromServerEX*>(exact1), room,
                                    Opt(&data, 1));
}

void Step::RunGetRealSerialAJPGN() {
    KivClient_GetRealSerialAJPGN(index, Opt(&count, 0),
                                 reinterpret_cast<TRealCamReqFromServer*>(exact1), room, exact2,
                                 len2);
}

void Step::RunGetCamsStatusN() {
    KivClient_GetCamsStatusN(index, reinterpret_cast<TCamStatusData*>(exact1), room, exact2, len2,
                             &len1, flag ? &len3 : nullptr);
}

void Step::RunReadIndexDiaN() {
    KivClient_ReadIndexDiaN(index, value, 1, time, time + 1,
                            reinterpret_cast<unsigned short*>(exact1), room, count, &len1);
}

void Step::RunReadConfigN() {
    KivClient_ReadConfigN(index, "name", 4, exact1, room, flag ? &len1 : nullptr);
}

void Step::RunReadMaskN() {
    KivClient_ReadMaskN(index, "name", 4, exact1, room, Opt(&len1, 0));
}

void Step::RunProtocolReadN() {
    KivClient_ProtocolReadN(index, Opt(&io1, 0), exact1, room, Opt(&len1, 1));
}

void Step::RunProtocolReadExN() {
    KivClient_ProtocolReadExN(index, value, value, time, Opt(&io1, 0), exact1, room, Opt(&len1, 1));
}

void Step::RunGetRunConfigN() {
    KivClient_GetRunConfigN(index, reinterpret_cast<char*>(exact1), room, Opt(&len1, 0));
}

void Step::RunReadCamCurrentParamN() {
    KivClient_ReadCamCurrentParamN(index, camera, exact1, room, Opt(&len1, 0));
}

void Step::RunStateEx() {
    // What a slot records, read without traffic.
    TSocketState state = 0;
    KivClient_StateEx(Opt(&state, 0), index, Opt(&len1, 1), nullptr);
    KivClient_StrError(KivClient_LastError(index));
    KivClient_StrError(state);
    KivClient_Version();
}

void Step::RunOpenServer() {
    // A slot without an address (nothing connects) taken and freed again;
    // the served slots keep their sockets, which belong to the responders.
    // Ports around both ends of the TCP range.
    const int port = in.Bool() ? in.InRange(-1, 2) : in.InRange(65534, 65537);
    const int slot = KivClient_OpenServer(flag ? nullptr : "", "", port, room, 0);
    if (slot > kMaxServers && in.Bool()) KivClient_CloseServer(slot);
}

// What the reply to a command looks like.
kivfuzz::ReplyShape ShapeOf(Command command) {
    static const kivfuzz::ReplyShape kShapes[] = {
#define KIV_FUZZ_SHAPE(name, shape) shape,
        KIV_FUZZ_COMMANDS(KIV_FUZZ_SHAPE)
#undef KIV_FUZZ_SHAPE
    };
    return kShapes[static_cast<int>(command)];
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
        const auto command = static_cast<Command>(choices.InRange(0, kCommands - 1));
        // Now and then one server is not connected during the step: the
        // block's last byte, past what any command reads, says which.
        const uint8_t link = block[kStepChoices - 1];
        const int downSlot = (link & 0xF0) == 0xF0 ? (link & 3) + 1 : 0;
        const TSocketState downState = (link & 4) != 0 ? ssClosed : ssRefused;
        // Archive Alloc reads wait out a rate limit: none there.
        if (command != Command::GetRealSerialAJPG_Ex && command != Command::GetRealSerialAJPG) {
            for (int slot = 1; slot <= servers; ++slot) library.ServerTable.At(slot)->maxRateKB = 0;
        }
        std::vector<std::unique_ptr<kivfuzz::Responder>> responders;
        for (int slot = 1; slot <= servers; ++slot) {
            kivdll::TServerDM& server = *library.ServerTable.At(slot);
            kivfuzz::ReplyShape shape = ShapeOf(command);
            // The old live form reads short records from every server; the
            // extended one long records from servers of version 702 on.
            const bool oldLive =
                command == Command::GetRealSerialAJPG || command == Command::GetRealSerialAJPGN;
            const bool extendedLive = command == Command::GetRealSerialAJPG_Ex ||
                                      command == Command::GetRealSerialAJPG_ExN;
            if (oldLive || (extendedLive && server.protocolVersion < kivdll::kVersion702)) {
                shape.liveStride = static_cast<int>(sizeof(TRealCamReqFromServer));
            } else if (extendedLive) {
                shape.liveStride = static_cast<int>(sizeof(TRealCamReqFromServerEX));
            }
            std::vector<kivfuzz::PlannedReply> replies;
            replies.push_back(kivfuzz::PlanReply(in, shape));
            // A version offer the library takes whole is followed by the
            // repeated request, which gets a reply of its own.
            if ((command == Command::Data || command == Command::DataEx ||
                 command == Command::DataExN) &&
                kivfuzz::AsksAgainAfter(replies.back())) {
                replies.push_back(kivfuzz::PlanReply(in, shape));
            }
            responders.push_back(std::make_unique<kivfuzz::Responder>(std::move(replies)));
            server.socket = responders.back()->client();
            server.state = slot == downSlot ? downState : ssConnected;
            server.peerClosed = false;
        }
        Step(command, choices, buffers).Run(command);
        for (int slot = 1; slot <= servers; ++slot) {
            library.ServerTable.At(slot)->socket = kivdll::kNoSocket;
        }
    }
    return 0;
}
