// Sizes a hostile server announces for buffers whose room the library does
// not know (the caller's records, extra blocks, texts "room: what the server
// sends"): each export that receives such a part fails above 64 MiB without
// writing anything, and the connection stays usable for the next request.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

// The smallest size that must be refused, one byte over the ceiling.
constexpr int kTooLarge = KIVDLL_MAX_PART + 1;
// Differs from the 0xAB bytes the server sends, so that a stray write shows.
constexpr unsigned char kUntouched = 0x5A;

// Room above the ceiling, so that a receive the ceiling missed shows as
// changed bytes (after the receive's wait) instead of corrupting memory.
std::vector<unsigned char>& Guard() {
    // Static, so that the large block is allocated once and shared by all cases.
    static std::vector<unsigned char> guard(static_cast<size_t>(KIVDLL_MAX_PART) + 4096);
    return guard;
}

// Looks at the first 4096 bytes only, the same ones the test fills before each call. The calls
// pass the guard's start as their buffer, so the 1000 bytes the server sends would land there.
bool GuardUntouched() {
    const std::vector<unsigned char>& guard = Guard();
    for (size_t i = 0; i < 4096; ++i) {
        if (guard[i] != kUntouched) return false;
    }
    return true;
}

// One export facing one oversized announcement: `announce` changes the size fields of an otherwise
// ordinary reply header, `call` runs the export with the guard as its buffer, and `failure` is the
// result it must return. Extra checks on other outputs sit inside `call`.
struct Case {
    std::string name;
    uint16_t command;
    bool v702;  // the connection speaks protocol version 702
    std::function<void(MessageHeader&)> announce;
    std::function<int(int slot, unsigned char* guard)> call;
    int failure;
};

std::vector<Case> Cases() {
    // The lambdas below capture this array by copy, because the cases outlive this function.
    const char tag[8] = {'h', 'o', 's', 't', 'i', 'l', 'e', '!'};
    const auto readLiveRecords = [](int slot, unsigned char* guard) {
        int count = 0;
        unsigned char* data = nullptr;
        return KivClient_GetRealSerialAJPG_Ex(
            slot, &count, reinterpret_cast<TRealCamReqFromServerEX*>(guard), &data);
    };
    return {
        {"DataEx extra", kivdll::kCmdServerData, true,
         [](MessageHeader& h) {
             // The server data keeps its proper size, so that only the extra block after it is
             // over the ceiling.
             h.word24 = sizeof(TServerData);
             h.word32 = kTooLarge;
         },
         [tag](int slot, unsigned char* guard) {
             TServerData out{};
             // A marker the server does not send: finding it afterwards shows that the structure
             // was not filled in.
             out.firstCamera = 777;
             const int result = KivClient_DataEx(&out, tag, slot, reinterpret_cast<char*>(guard));
             // The server data before the extra block is not taken either.
             EXPECT_EQ(out.firstCamera, 777);
             return result;
         },
         -1},
        {"DataEx extra dropped", kivdll::kCmdServerData, true,
         [](MessageHeader& h) { h.word32 = kTooLarge; },
         [tag](int slot, unsigned char*) {
             // No buffer is given for the extra block; a block that would only be dropped is held
             // to the same ceiling.
             TServerData out{};
             return KivClient_DataEx(&out, tag, slot, nullptr);
         },
         -1},
        {"Data server data", kivdll::kCmdServerData, true,
         [](MessageHeader& h) { h.word24 = kTooLarge; },
         [tag](int slot, unsigned char*) {
             TServerData out{};
             out.firstCamera = 777;
             const int result = KivClient_Data(&out, tag, slot);
             EXPECT_EQ(out.firstCamera, 777);
             return result;
         },
         -6},
        {"live records", kivdll::kCmdLivePictures, true,
         [](MessageHeader& h) {
             h.camera = 1;
             h.word24 = kTooLarge;
         },
         readLiveRecords, -1},
        // 48-byte records below 702 widen to 72 bytes in the caller's array:
        // 60 MiB of them would fill 90 MiB.
        {"live records widened", kivdll::kCmdLivePictures, false,
         [](MessageHeader& h) {
             // The announced 60 MiB is below the ceiling by itself. It makes 1,310,720 records of
             // 48 bytes, which at 72 bytes each need 90 MiB, so the check has to be made on the
             // widened size.
             h.camera = 1;
             h.word24 = 60 * 1024 * 1024;
         },
         readLiveRecords, -1},
        {"set-up arrays", kivdll::kCmdCamSetData, true,
         [](MessageHeader& h) { h.word36 = kTooLarge; },
         [](int, unsigned char* guard) {
             double time = 0.0;
             unsigned char* data = nullptr;
             int size1 = 0;
             int size2 = 0;
             int info[3] = {};
             // The arrays may share the guard because nothing is to be written to them.
             // KIVDLL_MAX_PART + 16 is above the announced size and still within the guard.
             return KivClient_GetCamSetData(1, &time, &data, &size2, &size1, guard, 16, guard,
                                            guard, guard, KIVDLL_MAX_PART + 16, &info[0], &info[1],
                                            &info[2]);
         },
         -1},
        {"camera name", kivdll::kCmdReadCamName, true,
         [](MessageHeader& h) { h.word24 = kTooLarge; },
         [](int slot, unsigned char* guard) {
             // Starts at a value other than 0, so that the 0 expected below must come from the
             // call.
             int len = 5;
             const int result = KivClient_ReadCamName(slot, 1, guard, &len);
             EXPECT_EQ(len, 0);
             return result;
         },
         -1},
        {"digital input/output text", kivdll::kCmdReadDioParam, true,
         [](MessageHeader& h) { h.word24 = kTooLarge; },
         [](int slot, unsigned char* guard) {
             int value = 0;
             int len = 0;
             // The export clears the text's first byte before asking.
             const int result =
                 KivClient_ReadDIOParam(slot, 1, 1, &value, reinterpret_cast<char*>(guard), &len);
             // Puts the cleared byte back, leaving GuardUntouched to see only what came from the
             // server.
             guard[0] = kUntouched;
             return result;
         },
         -1},
        {"journal diagram", kivdll::kCmdReadIndexDia, true,
         [](MessageHeader& h) { h.word24 = kTooLarge; },
         [](int slot, unsigned char* guard) {
             return KivClient_ReadIndexDia(slot, 0, 0, 1.0, 2.0,
                                           reinterpret_cast<unsigned short*>(guard), 0);
         },
         -1},
        {"camera status", kivdll::kCmdCamsStatus, true,
         [](MessageHeader& h) { h.word24 = kTooLarge; },
         [](int slot, unsigned char* guard) {
             return KivClient_GetCamsStatus(slot, reinterpret_cast<TCamStatusData*>(guard), guard);
         },
         -1},
        {"camera status extra", kivdll::kCmdCamsStatus, true,
         [](MessageHeader& h) { h.word36 = kTooLarge; },
         [](int slot, unsigned char* guard) {
             return KivClient_GetCamsStatus(slot, reinterpret_cast<TCamStatusData*>(guard), guard);
         },
         -1},
        {"hand-operated actions", kivdll::kCmdGetHandleActions, true,
         [](MessageHeader& h) { h.word24 = kTooLarge / 264 + 1; },
         [](int, unsigned char* guard) {
             // The header announces a count here, not bytes. The division rounds down, so one is
             // added: 254201 entries of 264 bytes are 67,109,064 bytes, just over 64 MiB. This
             // export reports failure as 0, not as a negative number.
             return KivClient_GetHandleActionEnabled(reinterpret_cast<T_CharArray*>(guard));
         },
         0},
        {"watchdog alarms", kivdll::kCmdWatchdog, true,
         [](MessageHeader& h) { h.word52 = kTooLarge / 40 + 1; },
         [](int, unsigned char*) {
             // Also a count: 1677722 entries of 40 bytes are 67,108,880 bytes, 16 over the
             // ceiling. The export takes no buffer for them, so here the result and the state of
             // the connection are what count.
             int bytes = 0;
             return KivClient_WD(&bytes);
         },
         -1},
    };
}

class AnnouncedSizeTest : public CommandTest {};

TEST_F(AnnouncedSizeTest, OversizedAnnouncementsFailWithoutWritingAndTheConnectionStaysUsable) {
    const char tag[8] = {'h', 'o', 's', 't', 'i', 'l', 'e', '!'};
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Each case gets a server and a connection of its own, so that a failure in one does not
        // carry over to the next.
        ServerSim sim(ServerFor(1, 8, true));
        const int slot = Connect(sim);
        // Any version below 702 selects the older record layout; it is overwritten after
        // connecting, on the slot's own record.
        if (!c.v702) Record(slot).protocolVersion = 0;
        // Copied, so that the handler owns the function it calls.
        const auto announce = c.announce;
        sim.SetHandler(c.command, [announce](Session& session, const Request& request) {
            MessageHeader reply = ReplyTo(request);
            announce(reply);
            // Some of the announced bytes, which must not be taken for the
            // next reply.
            const std::vector<unsigned char> some(1000, 0xAB);
            session.Reply(reply, {some});
        });
        // Filled again for every case, as the guard is shared.
        std::memset(Guard().data(), kUntouched, 4096);

        EXPECT_EQ(c.call(slot, Guard().data()), c.failure);
        EXPECT_TRUE(GuardUntouched());
        // The refusal must fail the request alone, not drop the connection.
        EXPECT_EQ(StateOf(slot), ssConnected);

        // Cases that announce through the server data command have replaced its handler; the
        // proper one must be back before the follow-up request.
        sim.SetHandler(kivdll::kCmdServerData,
                       kivsim::DefaultHandlers().at(kivdll::kCmdServerData));
        TServerData out{};
        EXPECT_EQ(KivClient_Data(&out, tag, slot), 0);
        // Camera 8 is the last one this server was set up with, so the answer is a real reply and
        // not left-over bytes of the refused one.
        EXPECT_EQ(out.lastCamera, 8);
        KivClient_CloseAll();
    }
}

}  // namespace
}  // namespace kivtest
