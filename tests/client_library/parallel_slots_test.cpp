// Servers in parallel: a slot's traffic never holds up another slot, every
// request ends by its deadline, closing ends the requests under way, and
// the failures that once read as success are reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "client_library/commands/client_library.h"
#include "client_library/include/KivDll.h"
#include "tests/client_library/test_support.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace {

using namespace kivtest;
using kivsim::Fault;
using kivsim::Scenario;
using kivsim::ServerSim;

Scenario Described(int word28) {
    Scenario scenario;
    scenario.server.firstCamera = 1;
    scenario.server.lastCamera = 4;
    scenario.server.cameraCount = 4;
    scenario.server.word28 = word28;
    return scenario;
}

// The cause recorded on a slot's record (also after the slot was freed).
int RecordedError(int index) {
    return kivdll::Library().ServerTable.At(index)->lastError;
}

class ParallelSlotsTest : public ::testing::Test {
  protected:
    void SetUp() override { KivClient_CloseAll(); }
    void TearDown() override {
        KivClient_CloseAll();
        KivClient_SetTimeoutsEx(0, 20000, 10000, 60000);
    }

    static int OpenConnected(const ServerSim& sim) {
        const int slot = KivClient_OpenServer("", "127.0.0.1", sim.port(), 0, 0);
        EXPECT_EQ(WaitSettled(slot), ssConnected);
        return slot;
    }

    char tag[8] = {};
};

// The healthy slot keeps answering while a call on the silent slot waits;
// closing the silent slot then ends that call at once with its own code.
TEST_F(ParallelSlotsTest, HealthySlotProgressesBesideASilentOneUntilItIsClosed) {
    ServerSim healthy(Described(7));
    ServerSim silent(Described(8));
    const int good = OpenConnected(healthy);
    const int bad = OpenConnected(silent);
    // Far beyond the test's own bounds: only closing can end the call.
    ASSERT_EQ(KivClient_SetTimeoutsEx(bad, 0, 600000, 600000), 1);
    silent.SetFault(Fault::kSilent);

    std::atomic<bool> waiting{false};
    auto stuck = std::async(std::launch::async, [&] {
        waiting = true;
        TServerData out{};
        return KivClient_Data(&out, tag, bad);
    });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load() && silent.RequestCount() > 0; }));

    for (int i = 0; i < 50; ++i) {
        TServerData out{};
        ASSERT_EQ(KivClient_Data(&out, tag, good), 7) << i;
    }
    EXPECT_EQ(stuck.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    ASSERT_EQ(KivClient_CloseServer(bad), 1);
    ASSERT_EQ(stuck.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(stuck.get(), -5);
    EXPECT_EQ(RecordedError(bad), KIVDLL_ERR_CLOSED);
    TServerData out{};
    EXPECT_EQ(KivClient_Data(&out, tag, good), 7);
}

// A server that sends a byte every 100 ms cannot hold a call past the
// whole-request limit, though every piece arrives within the piece limit.
TEST_F(ParallelSlotsTest, DrippingServerEndsAtTheWholeRequestLimit) {
    ServerSim sim(Described(9));
    const int slot = OpenConnected(sim);
    ASSERT_EQ(KivClient_SetTimeoutsEx(slot, 0, 500, 1000), 1);
    sim.SetFault(Fault::kDrip);
    TServerData out{};
    EXPECT_EQ(KivClient_Data(&out, tag, slot), -5);
    EXPECT_EQ(KivClient_LastError(slot), KIVDLL_ERR_DEADLINE);
    EXPECT_EQ(KivClient_State(nullptr, slot), slot);
}

TEST_F(ParallelSlotsTest, TimeoutsPerSlotAndProcessWide) {
    ServerSim sim;
    const int slot = OpenConnected(sim);
    int values[3] = {};
    int len = 0;
    ASSERT_EQ(KivClient_SetTimeoutsEx(0, 21000, 11000, 61000), 1);
    ASSERT_EQ(KivClient_SetTimeoutsEx(slot, 0, 700, 0), 1);
    ASSERT_EQ(KivClient_GetTimeoutsN(slot, values, sizeof values, &len), 1);
    EXPECT_EQ(len, 12);
    EXPECT_EQ(values[0], 21000);  // the process-wide value where the slot has none
    EXPECT_EQ(values[1], 700);
    EXPECT_EQ(values[2], 61000);

    // -1 gives the slot's value back to the process-wide one; a room of 0
    // asks for the size; a smaller room cuts.
    ASSERT_EQ(KivClient_SetTimeoutsEx(slot, 0, -1, 0), 1);
    int cut[2] = {-7, -7};
    ASSERT_EQ(KivClient_GetTimeoutsN(slot, cut, 4, &len), 1);
    EXPECT_EQ(cut[0], 21000);
    EXPECT_EQ(cut[1], -7);
    len = 0;
    ASSERT_EQ(KivClient_GetTimeoutsN(0, nullptr, 0, &len), 1);
    EXPECT_EQ(len, 12);

    struct Refused {
        int index, connectMs, pieceMs, requestMs;
    };
    for (const Refused& c :
         {Refused{0, -1, 0, 0}, Refused{0, 0, 0, 3600001}, Refused{slot, -2, 0, 0},
          Refused{slot + 1, 1000, 0, 0}, Refused{64, 1000, 0, 0}}) {
        EXPECT_EQ(KivClient_SetTimeoutsEx(c.index, c.connectMs, c.pieceMs, c.requestMs), -1)
            << c.index << " " << c.connectMs << " " << c.requestMs;
    }
    ASSERT_EQ(KivClient_GetTimeoutsN(slot, values, sizeof values, &len), 1);
    EXPECT_EQ(values[1], 11000);  // nothing changed by the refused calls
    EXPECT_EQ(KivClient_GetTimeoutsN(slot + 1, values, sizeof values, &len), -1);
}

// A slot without address texts is taken and stays closed whatever the
// port; with an address the port must be in range.
TEST_F(ParallelSlotsTest, PortIsCheckedOnlyWhenAnAddressIsGiven) {
    EXPECT_EQ(KivClient_OpenServer("", "", 0, 0, 0), 1);
    EXPECT_EQ(KivClient_OpenServer(nullptr, nullptr, 70000, 0, 0), 2);
    EXPECT_EQ(StateOf(1), ssClosed);
    EXPECT_EQ(KivClient_OpenServer("", "127.0.0.1", 0, 0, 0), -1);
    EXPECT_EQ(KivClient_OpenServer("localhost", "", 65536, 0, 0), -1);
    int bytes = -1;
    EXPECT_EQ(KivClient_WD(&bytes), 0);  // closed by design, not failed
}

// Each reply below used to give a success result or no cause.
TEST_F(ParallelSlotsTest, FailuresAreReportedWithTheirCause) {
    struct Case {
        const char* name;
        Fault fault;
        int dataSize;
        int data;       // KivClient_Data's result
        int lastError;  // its cause
    };
    const Case cases[] = {
        {"no server data", Fault::kNone, 0, -6, KIVDLL_ERR_REPLY},
        {"wrong magic", Fault::kWrongMagic, 152, -6, KIVDLL_ERR_REPLY},
        {"wrong command", Fault::kWrongCommand, 152, -6, KIVDLL_ERR_REPLY},
    };
    for (const Case& c : cases) {
        Scenario scenario = Described(3);
        scenario.server.dataSize = c.dataSize;
        ServerSim sim(scenario);
        const int slot = OpenConnected(sim);
        sim.SetFault(c.fault);
        TServerData out{};
        out.firstCamera = 77;
        EXPECT_EQ(KivClient_Data(&out, tag, slot), c.data) << c.name;
        EXPECT_EQ(KivClient_LastError(slot), c.lastError) << c.name;
        EXPECT_EQ(out.firstCamera, 77) << c.name;
        KivClient_CloseAll();
    }
}

// The watchdog counts a server whose connection was reset, at the poll
// that finds it and at the next ones.
TEST_F(ParallelSlotsTest, WatchdogCountsAServerThatWasReset) {
    ServerSim sim;
    OpenConnected(sim);
    int bytes = 0;
    ASSERT_EQ(KivClient_WD(&bytes), 0);
    sim.SetFault(Fault::kReset);
    EXPECT_EQ(KivClient_WD(&bytes), -1);
    EXPECT_EQ(KivClient_WD(&bytes), -1);
}

// Many connected slots close together: every one ends closed and the
// table is empty.
TEST_F(ParallelSlotsTest, CloseAllClosesEveryConnectedSlot) {
    ServerSim sim;
    std::vector<int> slots;
    for (int i = 0; i < 20; ++i) {
        slots.push_back(KivClient_OpenServer("", "127.0.0.1", sim.port(), 0, 0));
    }
    for (int slot : slots) ASSERT_EQ(WaitSettled(slot), ssConnected) << slot;
    EXPECT_EQ(KivClient_CloseAll(), 0);
    for (int slot : slots) EXPECT_EQ(StateOf(slot), ssClosed) << slot;
    EXPECT_EQ(KivClient_OpenServer("", "127.0.0.1", sim.port(), 0, 0), 1);
}

}  // namespace
