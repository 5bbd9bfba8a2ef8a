// One connection on its own: the cause of a failure on the slot where it
// happened, a state that answers while another request waits, time limits
// the caller sets, a slot closed and reused alone, ports outside the TCP
// range refused, and texts for every code.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "client_library/transport/socket_codes.h"
#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

// Drives the client library against simulated servers and refusing ports, and checks what each
// slot reports afterwards. The tests break a connection, falsify a reply or keep a server silent,
// then read the last error and the state of the slot concerned. Others fill, free and reopen slots
// or try bad port numbers. Time limits are set for the whole library, not for a slot, so the
// fixture puts them back after each test; a last test without the fixture checks the version and
// the error texts.
class SlotTest : public CommandTest {
  protected:
    void TearDown() override {
        // A short limit left behind by one test would make waits in the following tests end too
        // early.
        KivClient_SetTimeouts(20000, 10000);
        CommandTest::TearDown();
    }
};

TEST_F(SlotTest, ALostServerShowsInTheStateAndTheLastErrorOfTheFailingCall) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        // Held by pointer so that the "closed" round can destroy the server in the middle of the
        // test while the slot stays open.
        auto sim = std::make_unique<ServerSim>(ServerFor(1, 8, true));
        const int slot = Connect(*sim);
        // Shows that the connection works first, so the failure below comes from the lost server.
        ASSERT_GE(KivClient_ProtocolItemCount(slot), 0);
        EXPECT_EQ(KivClient_LastError(slot), 0);
        if (reset) {
            sim->SetFault(Fault::kReset);
        } else {
            sim.reset();
        }
        EXPECT_EQ(KivClient_ProtocolItemCount(slot), -1);
        // Already the failing call leaves the state saying why.
        const int error = KivClient_LastError(slot);
        // Either code is accepted in both rounds; what matters is that the state then gives the
        // same one.
        EXPECT_TRUE(error == kivdll::kCodeShutdown || error == kivdll::kCodeConnectionReset)
            << error;
        EXPECT_EQ(StateOf(slot), error);
        KivClient_CloseAll();
    }
}

TEST_F(SlotTest, RefusedRepliesHaveTheirOwnCodes) {
    ServerSim sim(ServerFor(1, 8, true));
    const int slot = Connect(sim);
    // The fault covers one reply only: the oversized reply further down gets its own code without
    // the fault being cleared.
    sim.SetFault(Fault::kWrongCommand, 1);
    EXPECT_EQ(KivClient_ProtocolItemCount(slot), -1);
    EXPECT_EQ(KivClient_LastError(slot), KIVDLL_ERR_REPLY);
    // A refused reply is the failure of one request, and the slot still counts as connected.
    EXPECT_EQ(StateOf(slot), ssConnected);
    sim.SetHandler(kivdll::kCmdReadCamName, [](Session& session, const Request& request) {
        MessageHeader reply = ReplyTo(request);
        // One byte over the largest part accepted, and no payload follows. The client has to
        // refuse on the header alone, as waiting for the announced bytes would end in a timeout
        // instead.
        reply.word24 = KIVDLL_MAX_PART + 1;
        session.Reply(reply, {});
    });
    char name[16];
    int len = 0;
    EXPECT_EQ(KivClient_ReadCamNameN(slot, 1, name, sizeof name, &len), -1);
    EXPECT_EQ(KivClient_LastError(slot), KIVDLL_ERR_SIZE);
    EXPECT_GE(KivClient_ProtocolItemCount(slot), 0);
    // A successful call clears the error left by the one before it.
    EXPECT_EQ(KivClient_LastError(slot), 0);
}

TEST_F(SlotTest, StateAnswersWhileAnotherThreadWaitsOnASilentServer) {
    ServerSim silent(ServerFor(1, 8, true));
    ServerSim healthy(ServerFor(9, 16, true));
    const int silentSlot = Connect(silent);
    const int healthySlot = Connect(healthy);
    // Set only after both slots are connected, so just the later requests go unanswered.
    silent.SetFault(Fault::kSilent);
    const size_t before = silent.Requests().size();
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        KivClient_ProtocolItemCount(silentSlot);
        returned = true;
    });
    // Once the request has reached the server, the other thread is known to be inside its call;
    // without this the state might be read before the wait began.
    ASSERT_TRUE(silent.WaitForRequests(before + 1, 10s));
    // The waiter holds the request lock for up to 10 s; the state does not
    // wait for it.
    TSocketState state = ssClosed;
    // Starts at 0, as state starts at ssClosed, so the values checked below must have been written
    // by the call.
    int sent = 0;
    EXPECT_EQ(KivClient_StateEx(&state, healthySlot, &sent, nullptr), healthySlot);
    EXPECT_EQ(state, ssConnected);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(StateOf(silentSlot), ssConnected);
    EXPECT_EQ(KivClient_LastError(healthySlot), 0);
    // Proves that the answers above came during the wait and not after it.
    EXPECT_FALSE(returned.load());
    // Breaks the connection so the waiting call ends now and join need not sit out the time limit.
    silent.ResetConnections();
    waiter.join();
}

TEST_F(SlotTest, ShorterTimeLimitsEndAWaitOnASilentServerSooner) {
    // Either argument out of range refuses the call: here a negative first one, then a second one
    // just above 3600000.
    EXPECT_EQ(KivClient_SetTimeouts(-1, 2000), -1);
    EXPECT_EQ(KivClient_SetTimeouts(2000, 3600001), -1);
    ASSERT_EQ(KivClient_SetTimeouts(2000, 2000), 1);
    ServerSim sim(ServerFor(1, 8, true));
    const int slot = Connect(sim);
    sim.SetFault(Fault::kSilent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KivClient_ProtocolItemCount(slot), -1);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::printf("request to a silent server with a 2000 ms limit gave up after %.2f s\n",
                took.count());
    // Slightly below the 2 s limit, to allow for timer inaccuracy.
    EXPECT_GE(took.count(), 1.9);
    EXPECT_LT(took.count(), 9.5);  // the default limit would take 10 s
    EXPECT_EQ(KivClient_LastError(slot), kivdll::kCodeTimedOut);
    EXPECT_EQ(StateOf(slot), ssConnected);  // a silent server may still be there
}

TEST_F(SlotTest, AClosedSlotIsFreedAndReusedByTheNextOpen) {
    RefusingPort refusing;
    for (int slot = 1; slot <= 63; ++slot) {
        // An open returns its slot even though the port refuses the connection, so all 63 slots
        // can be filled without a server.
        ASSERT_EQ(KivClient_OpenServer("", "127.0.0.1", refusing.port(), 0, 0), slot);
    }
    EXPECT_EQ(KivClient_OpenServer("", "127.0.0.1", refusing.port(), 0, 0), -1);
    EXPECT_EQ(KivClient_CloseServer(10), 1);
    // The slot is already free, so closing it again fails; 64 fails because the slots end at 63.
    EXPECT_EQ(KivClient_CloseServer(10), -1);
    EXPECT_EQ(KivClient_CloseServer(64), -1);
    TServerData out{};
    EXPECT_EQ(KivClient_Data(&out, nullptr, 10), -2);

    ServerSim sim(ServerFor(1, 8, true));
    // Slot 10 is the only free one at this point, so the new connection has to land there.
    EXPECT_EQ(Connect(sim), 10);
    EXPECT_GE(KivClient_ProtocolItemCount(10), 0);
    // The neighbour keeps its own state while slot 10 is freed and reused.
    EXPECT_EQ(StateOf(9), ssRefused);
    // Freeing the highest slots lowers the count of slots in use.
    for (int slot = 63; slot >= 11; --slot) ASSERT_EQ(KivClient_CloseServer(slot), 1);
    // Slots 1 to 10 remain, so the count falls from 63 to 10 and the next open gets 11.
    EXPECT_EQ(kivdll::Library().ServerCount, 10);
    EXPECT_EQ(KivClient_OpenServer("", "127.0.0.1", refusing.port(), 0, 0), 11);
}

TEST_F(SlotTest, PortsOutsideTheTcpRangeAreRefused) {
    // 70537 cut to 16 bits would be 5001, an ordinary port, so the range has to be checked on the
    // full int.
    for (const int port : {0, -1, 65536, 70537}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(KivClient_OpenServer("", "127.0.0.1", port, 0, 0), -1);
        EXPECT_EQ(KivClient_OpenServerEx("", "127.0.0.1", port, 0, 0, 702), -1);
    }
    // A refused port must not use up a slot, which is why the open below gets slot 1.
    EXPECT_EQ(kivdll::Library().ServerCount, 0);
    EXPECT_EQ(KivClient_OpenServer("", "127.0.0.1", 65535, 0, 0), 1);
}

TEST(LibraryTextTest, EveryCodeTheLibraryGivesHasItsOwnText) {
    const std::string version = std::to_string(KIVDLL_VERSION_MAJOR) + "." +
                                std::to_string(KIVDLL_VERSION_MINOR) + "." +
                                std::to_string(KIVDLL_VERSION_PATCH);
    EXPECT_EQ(std::string(KivClient_Version()), version);
    using namespace kivdll;
    const int codes[] = {ssClosed,
                         ssConnecting,
                         ssClosing,
                         ssConnected,
                         ssHostNotFound,
                         ssRefused,
                         -1,
                         -2,
                         -3,
                         -4,
                         -5,
                         -6,
                         KIVDLL_ERR_REPLY,
                         KIVDLL_ERR_SIZE,
                         kCodeIoPending,
                         kCodeInterrupted,
                         kCodeBadDescriptor,
                         kCodeAccessDenied,
                         kCodeBadAddress,
                         kCodeInvalidArgument,
                         kCodeTooManySockets,
                         kCodeWouldBlock,
                         kCodeInProgress,
                         kCodeAlready,
                         kCodeNotSocket,
                         kCodeMessageSize,
                         kCodeProtocolOption,
                         kCodeProtocolNotSupported,
                         kCodeOperationNotSupported,
                         kCodeFamilyNotSupported,
                         kCodeAddressInUse,
                         kCodeAddressNotAvailable,
                         kCodeNetworkDown,
                         kCodeNetworkUnreachable,
                         kCodeNetworkReset,
                         kCodeConnectionAborted,
                         kCodeConnectionReset,
                         kCodeNoBuffers,
                         kCodeAlreadyConnected,
                         kCodeNotConnected,
                         kCodeShutdown,
                         kCodeTimedOut,
                         kCodeConnectionRefused,
                         kCodeNameTooLong,
                         kCodeHostDown,
                         kCodeHostUnreachable,
                         kCodeSystemCallFailure,
                         kCodeHostNotFound};
    // 4 stands for a code without a text of its own, so it must not be added to the list above.
    const std::string unknown = KivClient_StrError(4);
    for (const int code : codes) {
        SCOPED_TRACE(code);
        // Ends the test on NULL, since building a std::string from it below would be undefined.
        ASSERT_NE(KivClient_StrError(code), nullptr);
        EXPECT_NE(std::string(KivClient_StrError(code)), unknown);
        EXPECT_NE(std::string(KivClient_StrError(code)), KivClient_StrError(-99));
    }
}

}  // namespace
}  // namespace kivtest
