// A caller's NULL where the library needs memory: every export, with each
// of its required pointers NULL in turn, returns its failure result, writes
// through none of its other pointers and sends nothing, while a connected
// server would have answered.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

// Runs a table of client calls against one connected simulated server. Each row gives a call, the
// number of pointers it needs and its failure result; the test repeats the call once per pointer
// with a fresh Pointers, which answers one request with NULL and the others with filled blocks.
// After each call it checks the result, compares the blocks with their saved copies and looks at
// the server's request count. The rows share one slot and archive 0, so both must be open before
// the loop. A second test passes NULL where it is accepted.
constexpr unsigned char kUntouched = 0x5A;

// Hands out the pointer arguments of one call: the one whose turn it is is
// NULL, the others point at blocks filled with kUntouched (or a value the
// export reads, such as a room), which must come back unchanged.
class Pointers {
  public:
    // nullAt counts from 0 in the order in which requests reach Next, which need not be parameter
    // order: C++ leaves the evaluation order of call arguments open. Running it from 0 to pointers
    // - 1 still makes each pointer NULL once, but "pointer 1" in a trace may not be the second
    // parameter.
    explicit Pointers(int nullAt) : nullAt_(nullAt) {}

    // size is in bytes, not in elements of T. Int and As also come through here, so all pointers
    // of a call are counted in one sequence.
    template <typename T = unsigned char>
    T* Next(size_t size = 4096) {
        // The counter moves on for the NULL request too. With nullAt_ 1, three requests give a
        // block, NULL and a block, and blocks_ ends with two entries.
        if (next_++ == nullAt_) return nullptr;
        blocks_.emplace_back(size, kUntouched);
        originals_.push_back(blocks_.back());
        // The address stays valid while later requests grow blocks_, because moving an inner
        // vector keeps its heap storage. Bytes kept in one growing vector would leave earlier
        // arguments dangling.
        return reinterpret_cast<T*>(blocks_.back().data());
    }
    // An int the export reads (a room or a count) and may not change.
    int* Int(int value) {
        int* p = Next<int>(sizeof(int));
        // On the NULL turn no block was added, so back() would be an earlier argument's block, or
        // undefined on an empty vector.
        if (p != nullptr) {
            std::memcpy(p, &value, sizeof value);
            // The saved copy needs the value as well; otherwise Untouched would compare it with
            // the 0x5A fill and fail although the call wrote nothing.
            std::memcpy(originals_.back().data(), &value, sizeof value);
        }
        return p;
    }
    bool Untouched() const { return blocks_ == originals_; }

  private:
    int nullAt_;
    int next_ = 0;
    std::vector<std::vector<unsigned char>> blocks_;
    std::vector<std::vector<unsigned char>> originals_;
};

struct Case {
    std::string name;
    // Must equal the number of Next, Int and As requests made by call. Too small a number leaves
    // some pointer never NULL; too large a number adds a turn without a NULL, in which the call
    // may succeed.
    int pointers;  // required pointers, nulled in turn
    std::function<int(int slot, Pointers& p)> call;
    // Kept per row because the calls differ: ReadConfig fails with -1, Arch_GetInfo with 0.
    int failure;
};

template <typename T>
T* As(Pointers& p) {
    // Never less than 4096 bytes and more if T is larger, so a whole T fits in the block.
    return p.Next<T>(std::max<size_t>(sizeof(T), 4096));
}

// A literal nullptr in a row is NULL on every turn and is not counted in pointers. Rows that do
// not use the slot leave that parameter unnamed.
std::vector<Case> Cases() {
    return {
        {"GetRealSerialAJPG_Ex", 3,
         [](int s, Pointers& p) {
             // The last block is a place for an address. It holds fill bytes, so storing even a
             // NULL there counts as a change.
             return KivClient_GetRealSerialAJPG_Ex(s, p.Int(1), As<TRealCamReqFromServerEX>(p),
                                                   p.Next<unsigned char*>());
         },
         -1},
        {"GetRealSerialAJPG_ExN", 3,
         [](int s, Pointers& p) {
             return KivClient_GetRealSerialAJPG_ExN(s, p.Int(1), As<TRealCamReqFromServerEX>(p), 72,
                                                    p.Next<unsigned char*>());
         },
         -1},
        {"GetRealSerialAJPG", 3,
         [](int s, Pointers& p) {
             return KivClient_GetRealSerialAJPG(s, p.Int(1), As<TRealCamReqFromServer>(p),
                                                p.Next());
         },
         -1},
        {"GetRealSerialAJPGN", 3,
         [](int s, Pointers& p) {
             // The room of 4096 equals the default block size of Next, so the call is told the
             // true size of its buffer.
             return KivClient_GetRealSerialAJPGN(s, p.Int(1), As<TRealCamReqFromServer>(p), 48,
                                                 p.Next(), 4096);
         },
         -1},
        {"GetCamSetData", 11,
         [](int, Pointers& p) {
             // Eleven of the fourteen arguments are pointers; the 1 and the two 16s go by value
             // and take no turn.
             return KivClient_GetCamSetData(
                 1, p.Next<double>(), p.Next<unsigned char*>(), p.Int(0), p.Next<int>(), p.Next(),
                 16, p.Next(), p.Next(), p.Next(), 16, p.Next<int>(), p.Next<int>(), p.Next<int>());
         },
         -1},
        {"Arch_GetInfo", 2,
         [](int, Pointers& p) {
             // Archive 0 is opened by the test before the loop, so these rows do not fail merely
             // for want of an open archive.
             return KivClient_Arch_GetInfo(0, p.Next<double>(), p.Next<double>());
         },
         0},
        {"Arch_GetServerInfo", 2,
         [](int s, Pointers& p) {
             return KivClient_Arch_GetServerInfo(0, p.Next<double>(), p.Next<double>(), s);
         },
         0},
        {"Arch_ReadNextAJPG", 7,
         [](int, Pointers& p) {
             // The rooms are read through pointers, so each takes a turn of its own and must still
             // be 64 afterwards.
             return KivClient_Arch_ReadNextAJPG(0, 0, p.Int(0), nullptr, p.Int(0), p.Next<double>(),
                                                p.Next(), p.Int(64), p.Next(), p.Int(64));
         },
         -1},
        {"Arch_ReadPrevAJPG", 7,
         [](int, Pointers& p) {
             return KivClient_Arch_ReadPrevAJPG(0, 0, p.Int(0), nullptr, p.Int(0), p.Next<double>(),
                                                p.Next(), p.Int(64), p.Next(), p.Int(64));
         },
         -1},
        {"Arch_ReadNextAJPGAlloc", 7,
         [](int, Pointers& p) {
             // Here the buffers are places for addresses and the lengths start at 0, so an address
             // or a nonzero length stored before the NULL is noticed would show.
             return KivClient_Arch_ReadNextAJPGAlloc(0, 0, p.Int(0), nullptr, p.Int(0),
                                                     p.Next<double>(), p.Next<void*>(), p.Int(0),
                                                     p.Next<void*>(), p.Int(0));
         },
         -1},
        {"Arch_ReadPrevAJPGAlloc", 7,
         [](int, Pointers& p) {
             return KivClient_Arch_ReadPrevAJPGAlloc(0, 0, p.Int(0), nullptr, p.Int(0),
                                                     p.Next<double>(), p.Next<void*>(), p.Int(0),
                                                     p.Next<void*>(), p.Int(0));
         },
         -1},
        {"ProtocolRead", 2,
         [](int s, Pointers& p) { return KivClient_ProtocolRead(s, p.Int(1), p.Next(), 64); }, -1},
        {"ProtocolReadN", 2,
         [](int s, Pointers& p) {
             return KivClient_ProtocolReadN(s, p.Int(1), p.Next(), 64, nullptr);
         },
         -1},
        {"ProtocolReadEx", 1,
         [](int s, Pointers& p) {
             // Only the cursor takes a turn; the buffer is NULL with a room of 0 throughout.
             return KivClient_ProtocolReadEx(s, 0, 0, 1.0, p.Int(0), nullptr, 0);
         },
         -1},
        {"ProtocolReadExN", 1,
         [](int s, Pointers& p) {
             return KivClient_ProtocolReadExN(s, 0, 0, 1.0, p.Int(0), nullptr, 0, nullptr);
         },
         -1},
        {"GetProtocolEvent", 1,
         [](int s, Pointers& p) { return KivClient_GetProtocolEvent(s, p.Next<char>()); }, -1},
        {"ReadIndexDia", 1,
         [](int s, Pointers& p) {
             return KivClient_ReadIndexDia(s, 0, 0, 1.0, 2.0, p.Next<unsigned short>(), 0);
         },
         -1},
        {"ReadIndexDiaN", 1,
         [](int s, Pointers& p) {
             return KivClient_ReadIndexDiaN(s, 0, 0, 1.0, 2.0, p.Next<unsigned short>(), 64, 0,
                                            nullptr);
         },
         -1},
        {"GetRunConfig", 1,
         [](int s, Pointers& p) { return KivClient_GetRunConfig(s, p.Next<char>(), 64); }, -1},
        {"GetRunConfigN", 1,
         [](int s, Pointers& p) { return KivClient_GetRunConfigN(s, p.Next<char>(), 64, nullptr); },
         -1},
        {"ReadConfig", 2,
         [](int s, Pointers& p) {
             return KivClient_ReadConfig(s, p.Next<char>(), 4, p.Next(), 64);
         },
         -1},
        {"ReadConfigN", 2,
         [](int s, Pointers& p) {
             return KivClient_ReadConfigN(s, p.Next<char>(), 4, p.Next(), 64, nullptr);
         },
         -1},
        {"ReadMask", 2,
         [](int s, Pointers& p) { return KivClient_ReadMask(s, p.Next<char>(), 4, p.Next(), 64); },
         -1},
        {"ReadMaskN", 2,
         [](int s, Pointers& p) {
             return KivClient_ReadMaskN(s, p.Next<char>(), 4, p.Next(), 64, nullptr);
         },
         -1},
        {"WriteConfig", 2,
         [](int s, Pointers& p) {
             return KivClient_WriteConfig(s, p.Next<char>(), 4, p.Next(), 16);
         },
         -1},
        {"WriteMask", 2,
         [](int s, Pointers& p) { return KivClient_WriteMask(s, p.Next<char>(), 4, p.Next(), 16); },
         -1},
        {"DeleteConfig", 1,
         [](int s, Pointers& p) { return KivClient_DeleteConfig(s, p.Next<char>(), 4); }, -1},
        {"ReadCamProgram", 3,
         [](int s, Pointers& p) {
             return KivClient_ReadCamProgram(s, p.Next<char>(), 4, p.Next(), p.Int(64));
         },
         -1},
        {"WriteCamProgram", 2,
         [](int s, Pointers& p) {
             return KivClient_WriteCamProgram(s, p.Next<char>(), 4, p.Next(), 16);
         },
         -1},
        {"ReadCamName", 2,
         [](int s, Pointers& p) { return KivClient_ReadCamName(s, 1, p.Next(), p.Next<int>()); },
         -1},
        {"ReadCamNameN", 2,
         [](int s, Pointers& p) {
             return KivClient_ReadCamNameN(s, 1, p.Next(), 64, p.Next<int>());
         },
         -1},
        {"ReadShedule", 9,
         [](int s, Pointers& p) {
             // Three buffers, their three rooms by pointer and three texts make nine turns; the
             // rooms of the texts are plain values.
             return KivClient_ReadShedule(s, p.Next(), p.Int(64), p.Next(), p.Int(64), p.Next(),
                                          p.Int(64), p.Next<char>(), 16, p.Next<char>(), 16,
                                          p.Next<char>(), 16);
         },
         -1},
        {"WriteShedule", 6,
         [](int s, Pointers& p) {
             return KivClient_WriteShedule(s, p.Next(), 4, p.Next(), 4, p.Next(), 4, p.Next<char>(),
                                           4, p.Next<char>(), 4, p.Next<char>(), 4);
         },
         -1},
        {"ReadDIOParam", 3,
         [](int s, Pointers& p) {
             return KivClient_ReadDIOParam(s, 1, 1, p.Next<int>(), p.Next<char>(), p.Next<int>());
         },
         -1},
        {"ReadDIOParamN", 3,
         [](int s, Pointers& p) {
             return KivClient_ReadDIOParamN(s, 1, 1, p.Next<int>(), p.Next<char>(), 64,
                                            p.Next<int>());
         },
         -1},
        {"WriteCamParamToCurrentConfig", 1,
         [](int s, Pointers& p) {
             return KivClient_WriteCamParamToCurrentConfig(s, 1, p.Next(), 16);
         },
         -1},
        {"ReadCamCurrentParam", 1,
         [](int s, Pointers& p) { return KivClient_ReadCamCurrentParam(s, 1, p.Next(), 64); }, -1},
        {"ReadCamCurrentParamN", 1,
         [](int s, Pointers& p) {
             return KivClient_ReadCamCurrentParamN(s, 1, p.Next(), 64, nullptr);
         },
         -1},
        {"KivCamTele", 1,
         [](int s, Pointers& p) { return KivClient_KivCamTele(s, 1, 1, p.Next()); }, 0},
        {"ReadCamCruise", 2,
         [](int, Pointers& p) { return KivClient_ReadCamCruise(1, p.Next(), p.Int(64)); }, -1},
        {"GetHandleActionEnabled", 1,
         [](int, Pointers& p) {
             // 1024 * 264 is 270336 bytes instead of the default 4096, so a write far into the
             // array still lands in the block and is noticed.
             return KivClient_GetHandleActionEnabled(p.Next<T_CharArray>(1024 * 264));
         },
         0},
        {"WD", 1, [](int, Pointers& p) { return KivClient_WD(p.Next<int>()); }, -1},
        {"WD_Ex", 3,
         [](int, Pointers& p) {
             return KivClient_WD_Ex(p.Next<int>(), p.Int(0), p.Next<double>());
         },
         -1},
        {"GetAlarmInfo", 1,
         [](int, Pointers& p) { return KivClient_GetAlarmInfo(1, p.Next<TCamAlarmData>()); }, 0},
        {"GetCamsStatus", 2,
         [](int s, Pointers& p) {
             return KivClient_GetCamsStatus(s, p.Next<TCamStatusData>(), p.Next());
         },
         -1},
        {"GetCamsStatusN", 2,
         [](int s, Pointers& p) {
             return KivClient_GetCamsStatusN(s, p.Next<TCamStatusData>(), 64, p.Next(), 64, nullptr,
                                             nullptr);
         },
         -1},
        {"GetDGIOStatus", 1,
         [](int s, Pointers& p) { return KivClient_GetDGIOStatus(s, p.Next<TNetDIOinfo>()); }, -1},
    };
}

class NullPointerTest : public CommandTest {};

TEST_F(NullPointerTest, EachRequiredPointerNullFailsWithoutWritingOrSending) {
    Scenario scenario = ServerFor(1, 8, true);
    // Rows such as ReadCamName ask for camera 1, so it has to exist: a missing camera must not be
    // what makes them fail.
    scenario.cameras.push_back({1, "one", {}});
    ServerSim sim(scenario);
    const int slot = Connect(sim);
    ASSERT_EQ(KivClient_Arch_Open(0), 1);
    for (const Case& c : Cases()) {
        for (int at = 0; at < c.pointers; ++at) {
            SCOPED_TRACE(c.name + " pointer " + std::to_string(at));
            // A new object for each turn, because the counter has to start at 0 and the saved
            // blocks must belong to this call alone.
            Pointers pointers(at);
            // Taken again on each turn, so a call that does send something fails its own turn and
            // not the ones after it.
            const size_t before = sim.Requests().size();
            EXPECT_EQ(c.call(slot, pointers), c.failure);
            EXPECT_TRUE(pointers.Untouched());
            EXPECT_EQ(sim.Requests().size(), before);
        }
    }
    // The connection is still in step after all of them.
    EXPECT_GE(KivClient_ProtocolItemCount(slot), 0);
}

TEST_F(NullPointerTest, OptionalPointersMayBeNull) {
    ServerSim sim(ServerFor(1, 8, true));
    const int slot = Connect(sim);
    // A successful call returns the slot it was asked about, so the result is compared with slot
    // and not with 1.
    EXPECT_EQ(KivClient_State(nullptr, slot), slot);
    EXPECT_EQ(KivClient_StateEx(nullptr, slot, nullptr, nullptr), slot);
    EXPECT_GE(KivClient_Data(nullptr, nullptr, slot), 0);
    EXPECT_EQ(KivClient_DataEx(nullptr, nullptr, slot, nullptr), 702);
    EXPECT_EQ(KivClient_DataExN(nullptr, nullptr, slot, nullptr, 64, nullptr), 702);
    EXPECT_EQ(KivClient_OperatorAns(nullptr, true, 1), 1);
    EXPECT_EQ(KivClient_AvtoDetect(nullptr, 16, nullptr, 4, 1), 1);
    // Starts at -1 so that the 0 expected below proves the length was written even without a
    // buffer.
    int len = -1;
    EXPECT_EQ(KivClient_ReadCamNameN(slot, 1, nullptr, 0, &len), 1);
    EXPECT_EQ(len, 0);
    EXPECT_GE(KivClient_OpenServer(nullptr, nullptr, 5001, 0, 0), 1);
}

}  // namespace
}  // namespace kivtest
