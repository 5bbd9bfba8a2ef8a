// Opening, repairing and closing connections and the server-data exchange,
// against the simulated video server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "client_library/commands/client_library.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "client_library/transport/socket_codes.h"
#include "platform/ole_date.h"
#include "tests/client_library/test_support.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace {

using namespace kivtest;
using kivdll::Library;
using kivsim::Fault;
using kivsim::Scenario;
using kivsim::ServerSim;

// Builds a server whose camera range includes both ends, so 5 to 9 gives a count of 5. word28 is
// what KivClient_Data returns on success, which is why tests that leave it at 0 expect 0.
Scenario Cameras(int first, int last, int word28 = 0) {
    Scenario scenario;
    scenario.server.firstCamera = first;
    scenario.server.lastCamera = last;
    scenario.server.cameraCount = last - first + 1;
    scenario.server.word28 = word28;
    return scenario;
}

// Gives direct access to a slot's record. The table returns null for index 64, and the pointer is
// dereferenced unchecked, so pass the number of an existing slot.
kivdll::TServerDM& Record(int index) {
    return *Library().ServerTable.At(index);
}

// The slot table belongs to the library and outlives a test, so it is emptied before and after
// each one. The tests rely on this when they expect numbering to start at 1.
class ConnectionsTest : public ::testing::Test {
  protected:
    void SetUp() override { KivClient_CloseAll(); }
    void TearDown() override { KivClient_CloseAll(); }

    // Opens a slot on the simulator and waits until it is connected.
    static int OpenConnected(const ServerSim& sim, unsigned short presetVersion = 0) {
        // A preset version of 0 stands for no preset. The check inside is an EXPECT, so a failed
        // connect is reported but the test still runs on with the returned slot.
        const int slot = KivClient_OpenServerEx("", "127.0.0.1", sim.port(), 0, 0, presetVersion);
        EXPECT_EQ(WaitSettled(slot), ssConnected);
        return slot;
    }

    TServerData out{};
    // Eight bytes without a terminator. They travel as raw bytes at the end of the request header,
    // so treat them as an array and not as a C string.
    char tag[8] = {'T', 'A', 'G', '-', '0', '0', '0', '1'};
};

TEST_F(ConnectionsTest, SlotsCountFromOneAndAreReusedAfterCloseAll) {
    ServerSim sim;
    EXPECT_EQ(OpenConnected(sim), 1);
    EXPECT_EQ(OpenConnected(sim), 2);
    // One successful exchange sets the message count of slot 2 to 1, the number looked for after
    // the slot has been closed and opened again.
    ASSERT_EQ(KivClient_Data(&out, tag, 2), 0);
    const kivdll::TServerDM* second = &Record(2);

    EXPECT_EQ(KivClient_CloseAll(), 0);
    EXPECT_EQ(StateOf(1), ssClosed);
    // Reading through the old pointer is valid because closing keeps the record in place. The
    // reopened slot 2 is expected at the same address.
    EXPECT_EQ(second->state, ssClosed);
    EXPECT_EQ(KivClient_CloseAll(), 0);  // nothing open: still 0

    EXPECT_EQ(OpenConnected(sim), 1);
    EXPECT_EQ(OpenConnected(sim), 2);
    EXPECT_EQ(&Record(2), second);
    // The reused record keeps its message count.
    TSocketState state = -1;
    int sent = -1;
    EXPECT_EQ(KivClient_StateEx(&state, 2, &sent, nullptr), 2);
    EXPECT_EQ(state, ssConnected);
    EXPECT_EQ(sent, 1);
    // A connect completes before the simulator's accept loop has counted it.
    EXPECT_TRUE(WaitUntil([&] { return sim.ConnectionCount() == 4; }));
    EXPECT_EQ(sim.ConnectionCount(), 4);
}

TEST_F(ConnectionsTest, SixtyFourthOpenFailsAndChangesNothing) {
    // Empty host and address texts make an open take its slot without starting a connect, so 63
    // slots fill up without any network traffic.
    for (int slot = 1; slot <= 63; ++slot) ASSERT_EQ(KivClient_OpenServer("", "", 1, 0, 0), slot);
    EXPECT_EQ(KivClient_OpenServer("", "127.0.0.1", 1, 0, 0), -1);
    EXPECT_EQ(Library().ServerCount, 63);
    EXPECT_EQ(Library().ServerTable.At(64), nullptr);
    EXPECT_EQ(StateOf(63), ssClosed);
    // The refused open did carry an address. Had it fallen back on the last slot, that record
    // would now be connecting.
    EXPECT_FALSE(Record(63).connecting);
}

TEST_F(ConnectionsTest, StateQueriesOnUnusableIndicesReportClosed) {
    ServerSim sim;
    const int slot = OpenConnected(sim);
    // Slot 1 is the open one. The list covers slots within the table that are not open (2 and 63),
    // the first number past it (64), and zero, negative and far too large values.
    for (int index : {0, 2, 63, 64, -1, 1000}) {
        SCOPED_TRACE(index);
        TSocketState state = 99;
        EXPECT_EQ(KivClient_State(&state, index), index);
        EXPECT_EQ(state, ssClosed);
        int sent = 12345;
        int64_t reserved = 0;
        state = 99;
        EXPECT_EQ(KivClient_StateEx(&state, index, &sent, &reserved), index);
        EXPECT_EQ(state, ssClosed);
        // The preset 12345 survives: for an unusable index the state is written, but the message
        // count is left as the caller had it.
        EXPECT_EQ(sent, 12345);
    }
    int sent = -1;
    TSocketState state = -1;
    EXPECT_EQ(KivClient_StateEx(&state, slot, &sent, nullptr), slot);
    EXPECT_EQ(state, ssConnected);
    EXPECT_EQ(sent, 0);
}

TEST_F(ConnectionsTest, ConnectOutcomesShowInTheState) {
    ServerSim sim;
    RefusingPort refusing;
    const int connected = KivClient_OpenServer("", "127.0.0.1", sim.port(), 0, 0);
    const int byName = KivClient_OpenServer("localhost", "", sim.port(), 0, 0);
    const int refused = KivClient_OpenServer("", "127.0.0.1", refusing.port(), 0, 0);
    // The .invalid domain is reserved and does not resolve. The opens return before their connects
    // finish, so the outcomes are awaited afterwards, this one with a longer limit for the name
    // lookup.
    const int unknown = KivClient_OpenServer("no-such-host.invalid", "", 80, 0, 0);
    EXPECT_EQ(WaitSettled(connected), ssConnected);
    EXPECT_EQ(WaitSettled(byName), ssConnected);
    EXPECT_EQ(WaitSettled(refused), ssRefused);
    EXPECT_EQ(WaitSettled(unknown, 30s), ssHostNotFound);
    // The socket address holds the port in network byte order, so the expected value is converted
    // the same way.
    EXPECT_EQ(Record(byName).peerAddress.sin_port, htons(sim.port()));
}

TEST_F(ConnectionsTest, ResetByPeerThenRepairBringsTheServerBack) {
    ServerSim sim(Cameras(1, 4, 55));
    const int slot = OpenConnected(sim);
    sim.SetFault(Fault::kReset, 1);
    // The exchange that meets the reset returns -5 and stores the code in the state. The next call
    // finds the slot not connected and returns -3.
    EXPECT_EQ(KivClient_Data(&out, tag, slot), -5);
    EXPECT_EQ(StateOf(slot), kivdll::kCodeConnectionReset);
    EXPECT_EQ(KivClient_Data(&out, tag, slot), -3);

    EXPECT_EQ(KivClient_RepairConnection(slot), 1);
    EXPECT_EQ(WaitForState(slot, ssConnected), ssConnected);
    EXPECT_EQ(KivClient_Data(&out, tag, slot), 55);
    // Two connections in total: the one that was reset and the one made by the repair.
    EXPECT_EQ(sim.ConnectionCount(), 2);
}

TEST_F(ConnectionsTest, RepairLeavesConnectedAndConnectingServersAlone) {
    ServerSim sim;
    StalledPort stalled;
    const int connected = OpenConnected(sim);
    const int connecting = KivClient_OpenServer("", "127.0.0.1", stalled.port(), 0, 0);
    // The connect runs on a thread of its own, so the flag has to be awaited before the repair can
    // be tested against a connect in progress.
    ASSERT_TRUE(WaitUntil([&] { return Record(connecting).connecting.load(); }));
    const int socket = Record(connected).socket;

    EXPECT_EQ(KivClient_RepairConnection(connected), 1);
    EXPECT_EQ(KivClient_RepairConnection(connecting), 1);
    EXPECT_EQ(KivClient_RepairConnection(7), 1);  // above the open servers
    // An unchanged descriptor, together with the working exchange below, shows that the repair did
    // not replace the live connection.
    EXPECT_EQ(Record(connected).socket, socket);
    EXPECT_EQ(StateOf(connected), ssConnected);
    EXPECT_EQ(StateOf(connecting), ssConnecting);
    EXPECT_EQ(KivClient_Data(&out, tag, connected), 0);
}

TEST_F(ConnectionsTest, OpenWithoutAddressStaysClosedUntilRepaired) {
    const int slot = KivClient_OpenServer("", "", 80, 0, 0);
    EXPECT_EQ(StateOf(slot), ssClosed);
    {
        // The thread list is read under the record's control mutex. Its being empty shows that the
        // open started no connect thread.
        std::lock_guard lock(Record(slot).control.mutex);
        EXPECT_TRUE(Record(slot).control.threads.empty());
    }
    EXPECT_EQ(KivClient_RepairConnection(slot), 1);
    // The empty text gives no usable address: the connect fails with a code.
    const TSocketState state = WaitSettled(slot);
    EXPECT_NE(state, ssConnected);
    // Failure codes lie above ssConnected, so this also rules out a slot that merely stayed
    // closed.
    EXPECT_GT(state, ssConnected);
}

// Open descriptors of the process.
int OpenDescriptors() {
    // Reading the directory opens a descriptor that is itself listed. Every call counts it alike,
    // so two results can be compared, but a single one is not an exact total. Needs the /proc file
    // system of Linux.
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST_F(ConnectionsTest, CloseAllAbortsAConnectInProgress) {
    StalledPort stalled;
    // Counted after the stalled port has been set up and before the open, so the difference at the
    // end comes from the client's connect alone.
    const int descriptors = OpenDescriptors();
    const int slot = KivClient_OpenServer("", "127.0.0.1", stalled.port(), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Record(slot).connecting.load(); }));
    // CloseAll has to end the pending connect and wait for its thread, because the checks below
    // read the record at once, without polling.
    EXPECT_EQ(KivClient_CloseAll(), 0);
    kivdll::TServerDM& record = Record(slot);
    EXPECT_EQ(record.state, ssClosed);
    EXPECT_FALSE(record.connecting);
    EXPECT_EQ(record.socket, kivdll::kNoSocket);
    {
        std::lock_guard lock(record.control.mutex);
        EXPECT_TRUE(record.control.threads.empty());
    }
    // The aborted connect's socket was closed by its own thread.
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(ConnectionsTest, AddressTextsAreCutAtTheRecordsRoom) {
    const std::string longText(5000, 'a');
    const int slot = KivClient_OpenServer(longText.c_str(), longText.c_str(), 80, 0, 0);
    // Of the 5000 characters 1023 are kept. That strlen stops there shows the cut text is still
    // terminated.
    EXPECT_EQ(std::strlen(Record(slot).hostName), 1023u);
    EXPECT_EQ(std::strlen(Record(slot).ipAddress), 1023u);
    EXPECT_EQ(WaitSettled(slot, 30s), ssHostNotFound);
}

TEST_F(ConnectionsTest, DataFailuresAreToldApart) {
    ServerSim sim(Cameras(1, 8, 3));
    const int slot = OpenConnected(sim);
    // This takes slot 2 without connecting it. Slot 3 is then above the open servers (-1), slot 0
    // is no valid number (-2), and slot 2 is open but not connected (-3).
    const int closed = KivClient_OpenServer("", "", 1, 0, 0);
    EXPECT_EQ(KivClient_Data(&out, tag, closed + 1), -1);
    EXPECT_EQ(KivClient_Data(&out, tag, 0), -2);
    EXPECT_EQ(KivClient_Data(&out, tag, closed), -3);
    EXPECT_EQ(sim.Requests().size(), 0u);  // none of these reached the server

    // In both cases a complete header arrives but does not fit the request. That gives -6 and
    // leaves the connection up, unlike the -5 of a reset.
    for (Fault fault : {Fault::kWrongMagic, Fault::kWrongCommand}) {
        SCOPED_TRACE(kivsim::FaultName(fault));
        sim.SetFault(fault, 1);
        out.firstCamera = 77;
        out.cameraCount = 77;
        EXPECT_EQ(KivClient_Data(&out, tag, slot), -6);
        EXPECT_EQ(out.cameraCount, 0);  // cleared once the reply header is in
        EXPECT_EQ(out.firstCamera, 77);
        EXPECT_EQ(StateOf(slot), ssConnected);
    }
    // The server data that was announced but not read is stale now; the
    // next request still works.
    EXPECT_EQ(KivClient_Data(&out, tag, slot), 3);

    // A server that closes mid-reply: the failing call already leaves the
    // state saying so, and the next one sends nothing.
    sim.SetFault(Fault::kCloseMidReply, 1);
    EXPECT_EQ(KivClient_Data(&out, tag, slot), -6);
    EXPECT_EQ(StateOf(slot), kivdll::kCodeShutdown);
    EXPECT_EQ(KivClient_Data(&out, tag, slot), -3);
}

TEST_F(ConnectionsTest, DataReturnsWord28AndTheServerData) {
    Scenario scenario = Cameras(5, 9, 4242);
    // Marks the first and the last of the 140 rest bytes, so a copy that is cut short or shifted
    // shows in the comparison below.
    scenario.server.rest[0] = 0x5A;
    scenario.server.rest[139] = 0x7E;
    ServerSim sim(scenario);
    const int slot = OpenConnected(sim);
    ASSERT_EQ(KivClient_Data(&out, tag, slot), 4242);
    EXPECT_EQ(out.firstCamera, 5);
    EXPECT_EQ(out.lastCamera, 9);
    EXPECT_EQ(out.cameraCount, 5);
    EXPECT_EQ(std::memcmp(out.rest, scenario.server.rest.data(), sizeof out.rest), 0);
    // The slot's record keeps its own copy of the server data besides the one handed to the
    // caller.
    EXPECT_EQ(Record(slot).serverData.lastCamera, 9);

    // A reply without server data is a failure (-6, LastError set) that
    // leaves everything but the count alone.
    sim.UpdateScenario([](Scenario& s) { s.server.dataSize = 0; });
    // Every 32-bit field now reads 0x33333333, so any field the failing call touches stands out.
    // cameraCount is the one expected to change.
    std::memset(&out, 0x33, sizeof out);
    ASSERT_EQ(KivClient_Data(&out, tag, slot), -6);
    EXPECT_EQ(KivClient_LastError(slot), KIVDLL_ERR_REPLY);
    EXPECT_EQ(out.cameraCount, 0);
    EXPECT_EQ(out.firstCamera, 0x33333333);
    EXPECT_EQ(out.rest[139], 0x33);
}

TEST_F(ConnectionsTest, RequestHeaderAsTheServerSeesIt) {
    ServerSim sim;
    const int slot = OpenConnected(sim);
    // The two clock readings enclose the call, so the time stamp in the header can be checked
    // without knowing its exact value.
    const double before = platform::ole_now();
    ASSERT_EQ(KivClient_Data(&out, tag, slot), 0);
    const double after = platform::ole_now();

    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The header is examined as 80 raw bytes at fixed offsets, so a moved or resized field fails
    // here even if both sides share the same struct.
    unsigned char raw[80];
    std::memcpy(raw, &requests[0].header, sizeof raw);
    const auto word = [&](int offset) {
        int32_t value;
        std::memcpy(&value, raw + offset, 4);
        return value;
    };
    double time;
    std::memcpy(&time, raw + 16, 8);
    EXPECT_EQ(word(0), 1511830);
    EXPECT_EQ(word(4), 80);  // the length field counts the header alone
    // Two 16-bit fields put together low byte first: the command, 1, and then the version, still 0
    // because nothing has been negotiated.
    EXPECT_EQ(raw[8] | raw[9] << 8, 1);
    EXPECT_EQ(raw[10] | raw[11] << 8, 0);
    EXPECT_EQ(word(24), 0);
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    // The caller's tag fills the last eight bytes of the header, offsets 72 to 79.
    EXPECT_EQ(std::memcmp(raw + 72, tag, 8), 0);
    EXPECT_TRUE(requests[0].payload.empty());
}

TEST_F(ConnectionsTest, DataExAdoptsThePresetVersionAndRepeatsTheRequest) {
    Scenario scenario = Cameras(1, 4);
    scenario.server.offerVersion = true;
    scenario.server.extraSize = 10;
    ServerSim sim(scenario);
    const int slot = OpenConnected(sim, 702);
    const int plain = OpenConnected(sim);

    char extra[10] = {};
    EXPECT_EQ(KivClient_DataEx(&out, tag, slot, extra), 702);
    auto requests = sim.Requests();
    // One call sends two requests. The first goes out with version 0, the reply offers versions,
    // and the client adopts its preset 702 and asks again with it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header.version, 0);
    EXPECT_EQ(requests[1].header.version, 702);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header.command, 1);
        EXPECT_EQ(request.header.word32, 0);
        EXPECT_EQ(request.header.word40, 0);
    }
    // The simulator's extra payload counts up from 0, so each byte is compared with its own index.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(extra[i], i);
    EXPECT_EQ(out.lastCamera, 4);

    // Negotiated once: no repeat, and every later header carries 702.
    EXPECT_EQ(KivClient_DataEx(&out, tag, slot, extra), 702);
    EXPECT_EQ(KivClient_Data(&out, tag, slot), 0);
    requests = sim.Requests();
    // Two requests from the negotiating call plus one each from the DataEx and Data calls after it
    // make four.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].header.version, 702);
    EXPECT_EQ(requests[3].header.version, 702);

    // Without a preset version the offer changes nothing.
    EXPECT_EQ(KivClient_DataEx(&out, tag, plain, nullptr), 0);
    // Four requests so far plus a single one from the plain slot: no preset, hence no repeat.
    EXPECT_EQ(sim.Requests().size(), 5u);
    EXPECT_EQ(KivClient_DataEx(&out, tag, plain + 1, extra), -1);
}

TEST_F(ConnectionsTest, StaleBytesOfAnOversizedAnnouncementAreDiscarded) {
    ServerSim sim(Cameras(2, 3, 7));
    const int slot = OpenConnected(sim);
    sim.SetFault(Fault::kOversized, 1);
    // The reply announces more data than the client's structure holds. The call still succeeds
    // with the part it knows, and the surplus must not stay in the stream.
    ASSERT_EQ(KivClient_Data(&out, tag, slot), 7);
    EXPECT_EQ(out.lastCamera, 3);
    // Read as a header, the 64 extra bytes would fail this request.
    EXPECT_EQ(KivClient_Data(&out, tag, slot), 7);
    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header.length, 80);
}

TEST_F(ConnectionsTest, ExtraPayloadAfterAnOversizedAnnouncementIsReadWhole) {
    // On the wire the 152 bytes of server data come first, then 64 bytes of filler, then the 10
    // extra bytes. The client must skip the filler before it reads the extra payload.
    Scenario scenario = Cameras(2, 3);
    scenario.server.extraSize = 10;
    ServerSim sim(scenario);
    const int slot = OpenConnected(sim);
    sim.SetFault(Fault::kOversized, 1);
    char extra[10] = {};
    ASSERT_EQ(KivClient_DataEx(&out, tag, slot, extra), 0);
    EXPECT_EQ(out.lastCamera, 3);
    // Not the filler that follows the server's 152 bytes.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(extra[i], i);
}

TEST_F(ConnectionsTest, ReplyOneByteAtATimeSucceeds) {
    ServerSim sim(Cameras(3, 6, 9));
    const int slot = OpenConnected(sim);
    // A single receive may now deliver one byte, so the client has to keep reading until the 80
    // header bytes and the 152 data bytes are complete.
    sim.SetFault(Fault::kOneByteAtATime, 1);
    EXPECT_EQ(KivClient_Data(&out, tag, slot), 9);
    EXPECT_EQ(out.firstCamera, 3);
    EXPECT_EQ(out.lastCamera, 6);
}

// The one test that waits out the 10-second receive limit.
TEST_F(ConnectionsTest, SilentServerFailsAfterTheReceiveWait) {
    ServerSim sim(Cameras(1, 2, 11));
    const int slot = OpenConnected(sim);
    sim.SetFault(Fault::kSilent, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KivClient_Data(&out, tag, slot), -5);
    // The bound sits half a second below the 10-second limit to leave room for timer inaccuracy.
    // The steady clock is unaffected by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9500ms);
    // A time-out leaves the connection usable.
    EXPECT_EQ(StateOf(slot), ssConnected);
    EXPECT_EQ(KivClient_Data(&out, tag, slot), 11);
}

TEST_F(ConnectionsTest, CameraNumbersRouteToTheLowestConnectedSlot) {
    // The ranges 1 to 16 and 10 to 30 overlap from 10 to 16, so camera 12 is served by both, while
    // 5 and 20 each have one server.
    ServerSim first(Cameras(1, 16));
    ServerSim second(Cameras(10, 30));
    const int a = OpenConnected(first);
    const int b = OpenConnected(second);
    // Opening a slot does not ask for the camera range. It arrives with the server data, so both
    // slots need a successful exchange before the lookups.
    ASSERT_EQ(KivClient_Data(&out, tag, a), 0);
    ASSERT_EQ(KivClient_Data(&out, tag, b), 0);
    EXPECT_EQ(kivdll::FindServerByCamera(1), a);
    EXPECT_EQ(kivdll::FindServerByCamera(12), a);  // both serve it: lower slot
    EXPECT_EQ(kivdll::FindServerByCamera(20), b);
    EXPECT_EQ(kivdll::FindServerByCamera(31), -1);
    EXPECT_EQ(kivdll::FindServerByCamera(0), -1);
    first.SetFault(Fault::kReset, 1);
    ASSERT_EQ(KivClient_Data(&out, tag, a), -5);
    EXPECT_EQ(kivdll::FindServerByCamera(12), b);  // not connected: skipped
    // Camera 5 was served by the first server alone, so with that connection gone there is no slot
    // left to name.
    EXPECT_EQ(kivdll::FindServerByCamera(5), -1);
}

}  // namespace
