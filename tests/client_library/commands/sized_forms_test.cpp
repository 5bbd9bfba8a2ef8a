// The sized forms (names ending in N): a server that sends more than the
// caller's room gets at most that room written, the caller learns the size
// the server announced, the rest is read away and the next request on the
// slot works. Buffers are followed by a guard that must stay untouched.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

constexpr int kRoom = 64;
constexpr int kAnnounced = 300;
constexpr unsigned char kUntouched = 0x5A;
constexpr unsigned char kSent = 0xAB;

// The caller's buffer and the guard after it.
struct Guarded {
    unsigned char buffer[kRoom * 4];
    unsigned char guard[64];
};

bool Intact(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != kUntouched) return false;
    }
    return true;
}

// A 72-byte live record whose part 36 has `size` bytes.
std::vector<unsigned char> LiveRecord(int size, int stride) {
    std::vector<unsigned char> record(static_cast<size_t>(stride), 0);
    std::memcpy(record.data() + 36, &size, sizeof size);
    return record;
}

struct Case {
    std::string name;
    uint16_t command;
    std::function<void(MessageHeader&)> announce;
    std::vector<unsigned char> payload;
    // Calls the sized form with room bytes of buffer; *len gets what it
    // reports as announced.
    std::function<int(int slot, unsigned char* buffer, int room, int* len)> call;
    int success;
    int room = kRoom;            // bytes the form may write
    int written = kRoom;         // bytes it writes (the rest of room keeps its value)
    int announced = kAnnounced;  // what *len reports
};

std::vector<Case> Cases() {
    const std::vector<unsigned char> bytes(kAnnounced, kSent);
    const auto word24 = [](MessageHeader& h) { h.word24 = kAnnounced; };
    const char tag[8] = {'s', 'i', 'z', 'e', 'd', '.', '.', '.'};
    std::vector<unsigned char> serverData(sizeof(TServerData), 0);
    serverData.insert(serverData.end(), bytes.begin(), bytes.end());
    std::vector<unsigned char> records;
    for (int i = 0; i < 5; ++i) {
        const std::vector<unsigned char> record = LiveRecord(10, 72);
        records.insert(records.end(), record.begin(), record.end());
    }
    records.insert(records.end(), 50, kSent);
    return {
        {"camera name", kivdll::kCmdReadCamName, word24, bytes,
         [](int slot, unsigned char* b, int room, int* len) {
             return KivClient_ReadCamNameN(slot, 1, b, room, len);
         },
         1},
        {"digital input/output text", kivdll::kCmdReadDioParam, word24, bytes,
         [](int slot, unsigned char* b, int room, int* len) {
             int value = 0;
             return KivClient_ReadDIOParamN(slot, 1, 1, &value, reinterpret_cast<char*>(b), room,
                                            len);
         },
         1},
        {"running configuration", kivdll::kCmdGetRunConfig, word24, bytes,
         [](int slot, unsigned char* b, int room, int* len) {
             return KivClient_GetRunConfigN(slot, reinterpret_cast<char*>(b), room, len);
         },
         1},
        {"configuration", kivdll::kCmdReadConfig, word24, bytes,
         [](int slot, unsigned char* b, int room, int* len) {
             return KivClient_ReadConfigN(slot, "main", 4, b, room, len);
         },
         1},
        {"mask", kivdll::kCmdReadMask, word24, bytes,
         [](int slot, unsigned char* b, int room, int* len) {
             return KivClient_ReadMaskN(slot, "main", 4, b, room, len);
         },
         1},
        {"camera parameters", kivdll::kCmdReadCamCurrentParam, word24, bytes,
         [](int slot, unsigned char* b, int room, int* len) {
             return KivClient_ReadCamCurrentParamN(slot, 1, b, room, len);
         },
         1},
        {"journal entry", kivdll::kCmdProtocolRead,
         [](MessageHeader& h) {
             h.word24 = kAnnounced;
             h.word28 = 7;
         },
         bytes,
         [](int slot, unsigned char* b, int room, int* len) {
             int item = 3;
             return KivClient_ProtocolReadN(slot, &item, b, room, len);
         },
         7},
        {"filtered journal read", kivdll::kCmdProtocolReadEx,
         [](MessageHeader& h) {
             h.word24 = kAnnounced;
             h.word32 = 9;
         },
         bytes,
         [](int slot, unsigned char* b, int room, int* len) {
             int cursor = 0;
             return KivClient_ProtocolReadExN(slot, 0, 0, 1.0, &cursor, b, room, len);
         },
         9},
        {"journal diagram", kivdll::kCmdReadIndexDia,
         [](MessageHeader& h) {
             h.word24 = kAnnounced;
             h.word32 = 4;
         },
         bytes,
         [](int slot, unsigned char* b, int room, int* len) {
             return KivClient_ReadIndexDiaN(slot, 0, 0, 1.0, 2.0,
                                            reinterpret_cast<unsigned short*>(b), room, 0, len);
         },
         4},
        {"server data extra block", kivdll::kCmdServerData,
         [](MessageHeader& h) {
             h.word24 = sizeof(TServerData);
             h.word32 = kAnnounced;
         },
         serverData,
         [tag](int slot, unsigned char* b, int room, int* len) {
             TServerData out{};
             return KivClient_DataExN(&out, tag, slot, reinterpret_cast<char*>(b), room, len);
         },
         702},
        {"camera status and extra", kivdll::kCmdCamsStatus,
         [](MessageHeader& h) {
             h.word24 = kAnnounced;
             h.word36 = kAnnounced;
         },
         std::vector<unsigned char>(2 * kAnnounced, kSent),
         [](int slot, unsigned char* b, int room, int* len) {
             // Status in the first half of the room, extra in the second.
             int extraLen = 0;
             const int half = room / 2;
             const int result = KivClient_GetCamsStatusN(slot, reinterpret_cast<TCamStatusData*>(b),
                                                         half, b + half, half, len, &extraLen);
             EXPECT_EQ(extraLen, kAnnounced);
             return result;
         },
         1},
        // Five records arrive, two fit: both are written whole, *count is the
        // server's, and the parts of all five are in *data.
        {"live records", kivdll::kCmdLivePictures,
         [](MessageHeader& h) {
             h.camera = 5;
             h.word24 = 5 * 72;
         },
         records,
         [](int slot, unsigned char* b, int room, int* len) {
             int count = 0;
             unsigned char* data = nullptr;
             const int result = KivClient_GetRealSerialAJPG_ExN(
                 slot, &count, reinterpret_cast<TRealCamReqFromServerEX*>(b), room, &data);
             *len = count;
             if (data != nullptr) {
                 EXPECT_EQ(data[49], kSent);
             }
             return result;
         },
         1, 2 * 72 + 10, 2 * 72, 5},
    };
}

class SizedFormsTest : public CommandTest {};

TEST_F(SizedFormsTest, ALongCameraNameFillsOnlyTheRoomAndTheSlotStaysUsable) {
    Scenario scenario = ServerFor(1, 8, true);
    scenario.cameras.push_back({1, std::string(kAnnounced, 'n'), {}});
    ServerSim sim(scenario);
    const int slot = Connect(sim);
    Guarded target;
    std::memset(&target, kUntouched, sizeof target);
    int len = 0;
    EXPECT_EQ(KivClient_ReadCamNameN(slot, 1, target.buffer, kRoom, &len), 1);
    EXPECT_EQ(len, kAnnounced);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target.buffer), kRoom), std::string(kRoom, 'n'));
    EXPECT_TRUE(Intact(target.buffer + kRoom, sizeof target.buffer - kRoom));
    EXPECT_TRUE(Intact(target.guard, sizeof target.guard));
    // The rest of the name was read away: the next reply is read whole.
    char name[kAnnounced + 1] = {};
    EXPECT_EQ(KivClient_ReadCamNameN(slot, 1, name, sizeof name, &len), 1);
    EXPECT_EQ(std::string(name), std::string(kAnnounced, 'n'));
    // A room of 0 asks for the size alone.
    EXPECT_EQ(KivClient_ReadCamNameN(slot, 1, nullptr, 0, &len), 1);
    EXPECT_EQ(len, kAnnounced);
    EXPECT_EQ(KivClient_LastError(slot), 0);
}

TEST_F(SizedFormsTest, EverySizedFormWritesAtMostItsRoomAndReportsTheAnnouncedSize) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ServerSim sim(ServerFor(1, 8, true));
        const int slot = Connect(sim);
        const auto announce = c.announce;
        const std::vector<unsigned char> payload = c.payload;
        sim.SetHandler(c.command, [announce, payload](Session& session, const Request& request) {
            MessageHeader reply = ReplyTo(request);
            announce(reply);
            session.Reply(reply, {payload});
        });
        Guarded target;
        std::memset(&target, kUntouched, sizeof target);
        int len = 0;
        EXPECT_EQ(c.call(slot, target.buffer, c.room, &len), c.success);
        EXPECT_EQ(len, c.announced);
        EXPECT_FALSE(Intact(target.buffer, static_cast<size_t>(c.written)));
        EXPECT_TRUE(Intact(target.buffer + c.written, sizeof target.buffer - c.written));
        EXPECT_TRUE(Intact(target.guard, sizeof target.guard));
        // The connection is in step: the next request gets its own reply.
        EXPECT_GE(KivClient_ProtocolItemCount(slot), 0);
        EXPECT_EQ(KivClient_LastError(slot), 0);
        KivClient_CloseAll();
    }
}

}  // namespace
}  // namespace kivtest
