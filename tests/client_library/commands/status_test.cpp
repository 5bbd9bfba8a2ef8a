// Watchdog polls, the alarm table, status queries and external events
// against simulated servers.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "client_library/commands/request.h"
#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

constexpr int32_t kEventMarker = 1279828;

// Answers watchdog polls with `count` alarm records from entry `first`,
// record i having detector status first + i, and with the newest event
// (number, time) when number is not 0.
kivsim::Handler Watchdog(int first, int count, int number = 0, double time = 0.0) {
    return [=](Session& s, const Request& r) {
        MessageHeader reply = ReplyTo(r);
        reply.camera = first;
        reply.word52 = count;
        if (number != 0) {
            reply.word36 = kEventMarker;
            reply.word40 = number;
            reply.time = time;
        }
        std::vector<unsigned char> records(static_cast<size_t>(count) * 40, 0);
        for (int i = 0; i < count; ++i) records[static_cast<size_t>(i) * 40] = (first + i) & 0xFF;
        s.Reply(reply, {records});
    };
}

class StatusTest : public CommandTest {};

TEST_F(StatusTest, WatchdogWithoutServersReportsNothing) {
    int bytes = 99;
    EXPECT_EQ(KivClient_WD(&bytes), 0);
    EXPECT_EQ(bytes, 0);
}

TEST_F(StatusTest, WatchdogFillsTheAlarmTableFromTheReplysCamera) {
    ServerSim sim(ServerFor(100, 110));
    sim.SetHandler(kivdll::kCmdWatchdog, Watchdog(100, 3));
    Connect(sim);
    int bytes = 0;
    ASSERT_EQ(KivClient_WD(&bytes), 0);
    EXPECT_GT(bytes, 0);  // the connection's traffic since it was opened
    for (int camera = 100; camera <= 102; ++camera) {
        EXPECT_EQ(KivClient_GetDMCamStatus(camera), camera) << camera;
        TCamAlarmData record{};
        ASSERT_EQ(KivClient_GetAlarmInfo(camera, &record), 1);
        EXPECT_EQ(record.detectorStatus, camera);
    }
    EXPECT_EQ(KivClient_GetDMCamStatus(103), 0);
    // The traffic counter starts again with every poll.
    ASSERT_EQ(KivClient_WD(&bytes), 0);
    EXPECT_EQ(bytes, 80 + 80 + 120);
}

// Records for entries past 2047 are read and dropped; cameras outside the
// table read as 0 and are not written.
TEST_F(StatusTest, AlarmRecordsOutsideTheTableAreDropped) {
    ServerSim sim(ServerFor(2040, 2050));
    sim.SetHandler(kivdll::kCmdWatchdog, Watchdog(2046, 4));
    const int slot = Connect(sim);
    int bytes = 0;
    ASSERT_EQ(KivClient_WD(&bytes), 0);
    EXPECT_EQ(KivClient_GetDMCamStatus(2046), 2046 & 0xFF);
    EXPECT_EQ(KivClient_GetDMCamStatus(2047), 2047 & 0xFF);
    EXPECT_EQ(KivClient_GetDMCamStatus(2048), 0);
    EXPECT_EQ(KivClient_GetDMCamStatus(-1), 0);
    TCamAlarmData record;
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_EQ(KivClient_GetAlarmInfo(2048, &record), 0);
    EXPECT_EQ(KivClient_GetAlarmInfo(-5, &record), 0);
    EXPECT_EQ(record.detectorStatus, 0x5A);
    EXPECT_EQ(StateOf(slot), ssConnected);
    EXPECT_EQ(KivClient_WD(&bytes), 0);  // still in step
}

// Events 17 and 12 from two servers: the first server's event wins and the
// second server is already asked with it.
TEST_F(StatusTest, ExtendedWatchdogTracksTheNewestEventOverServers) {
    ServerSim first(ServerFor(1, 8));
    ServerSim second(ServerFor(9, 16));
    first.SetHandler(kivdll::kCmdWatchdog, Watchdog(1, 0, 17, 45000.5));
    second.SetHandler(kivdll::kCmdWatchdog, Watchdog(9, 0, 12, 45000.75));
    Connect(first);
    Connect(second);
    int bytes = 0;
    int number = 0;
    double time = 0.0;
    ASSERT_EQ(KivClient_WD_Ex(&bytes, &number, &time), 0);
    EXPECT_EQ(number, 17);
    EXPECT_EQ(time, 45000.5);
    const auto asked = RequestsOf(second, kivdll::kCmdWatchdog);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header.word40, 17);
    EXPECT_EQ(Field(asked[0].header.time), 45000.5);
    EXPECT_EQ(asked[0].header.word52, 0);

    // A server without the marker resets both, also after an earlier one set
    // them.
    second.SetHandler(kivdll::kCmdWatchdog, Watchdog(9, 0));
    number = 0;
    ASSERT_EQ(KivClient_WD_Ex(&bytes, &number, &time), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(time, 0.0);
}

TEST_F(StatusTest, FailedExchangesCountAndTheOthersTrafficIsCollected) {
    ServerSim first(ServerFor(1, 8));
    ServerSim second(ServerFor(9, 16));
    Connect(first);
    Connect(second);
    int bytes = 0;
    // A reply of another command brings no alarms but is no failure.
    second.SetFault(Fault::kWrongMagic, 1);
    EXPECT_EQ(KivClient_WD(&bytes), 0);
    first.SetFault(Fault::kCloseMidReply, 1);
    EXPECT_EQ(KivClient_WD(&bytes), -1);
    EXPECT_EQ(bytes, 80 + 80);  // the second server's poll alone
}

TEST_F(StatusTest, DigitalIoStatusIsZeroFilledWhenTheServerSendsNone) {
    Scenario scenario = ServerFor(1, 8, true);
    scenario.commands.dgio = false;
    ServerSim sim(scenario);
    const int slot = Connect(sim);
    TNetDIOinfo info;
    std::memset(&info, 0x77, sizeof info);
    ASSERT_EQ(KivClient_GetDGIOStatus(slot, &info), 1);
    for (const unsigned char byte : info.data) ASSERT_EQ(byte, 0);

    sim.UpdateScenario([](Scenario& s) { s.commands.dgio = true; });
    ASSERT_EQ(KivClient_GetDGIOStatus(slot, &info), 1);
    EXPECT_TRUE(kivsim::MatchesPattern(info.data, kivsim::PatternSeed(0, 32), sizeof info.data));
}

// A longer block than TNetDIOinfo is cut to it; below version 702 nothing
// is asked.
TEST_F(StatusTest, DigitalIoStatusIsCutToItsRecordAndNeedsVersion702) {
    ServerSim old(ServerFor(1, 8));
    const int oldSlot = Connect(old);
    TNetDIOinfo info;
    std::memset(&info, 0x77, sizeof info);
    EXPECT_EQ(KivClient_GetDGIOStatus(oldSlot, &info), 0);
    EXPECT_EQ(info.data[0], 0x77);
    EXPECT_TRUE(RequestsOf(old, kivdll::kCmdDgioStatus).empty());

    ServerSim sim(ServerFor(9, 16, true));
    const int slot = Connect(sim);
    sim.SetHandler(kivdll::kCmdDgioStatus, [](Session& s, const Request& r) {
        MessageHeader reply = ReplyTo(r);
        reply.word32 = 4000;
        s.Reply(reply, {kivsim::Pattern(3, 4000)});
    });
    std::vector<unsigned char> guarded(sizeof(TNetDIOinfo) + 64, 0xCC);
    ASSERT_EQ(KivClient_GetDGIOStatus(slot, reinterpret_cast<TNetDIOinfo*>(guarded.data())), 1);
    EXPECT_TRUE(kivsim::MatchesPattern(guarded.data(), 3, sizeof(TNetDIOinfo)));
    EXPECT_EQ(guarded[sizeof(TNetDIOinfo)], 0xCC);
    EXPECT_EQ(StateOf(slot), ssConnected);
}

TEST_F(StatusTest, CameraStatusDetectorSwitchAndExternalEvents) {
    Scenario scenario = ServerFor(1, 8);
    scenario.commands.camsStatusSize = 64;
    scenario.commands.camsExtraSize = 16;
    scenario.commands.externalEventResult = 31;
    ServerSim sim(scenario);
    const int slot = Connect(sim);

    std::vector<unsigned char> status(64);
    unsigned char extra[16] = {};
    ASSERT_EQ(
        KivClient_GetCamsStatus(slot, reinterpret_cast<TCamStatusData*>(status.data()), extra), 1);
    EXPECT_TRUE(kivsim::MatchesPattern(status.data(), kivsim::PatternSeed(0, 24), 64));
    EXPECT_TRUE(kivsim::MatchesPattern(extra, kivsim::PatternSeed(0, 36), 16));

    // The detector switch shows in the next watchdog poll.
    ASSERT_EQ(KivClient_SetDMCamStatus(4, true), 1);
    int bytes = 0;
    ASSERT_EQ(KivClient_WD(&bytes), 0);
    EXPECT_EQ(KivClient_GetDMCamStatus(4), 1);
    EXPECT_EQ(KivClient_SetDMCamStatus(40, true), -1);

    EXPECT_EQ(KivClient_SetExternalEvent(3, true, false, 7, 8), 31);
    const auto event = RequestsOf(sim, kivdll::kCmdExternalEvent);
    EXPECT_EQ(event.at(0).header.camera, 3);
    EXPECT_EQ(event.at(0).header.word24, 1);
    EXPECT_EQ(event.at(0).header.word28, 0);
    EXPECT_EQ(event.at(0).header.word36, 8);
    EXPECT_EQ(KivClient_SetExternalEvent_X(slot, 12), 1);
    EXPECT_EQ(RequestsOf(sim, kivdll::kCmdExternalEventX).at(0).header.word28, 12);
    sim.SetFault(Fault::kWrongCommand, 2);
    EXPECT_EQ(KivClient_SetExternalEvent(3, true, false, 7, 8), -1);
    EXPECT_EQ(KivClient_SetExternalEvent_X(slot, 12), -1);
}

// The alarm table, the archive position and the archive spans are read
// without the slot's lock: they answer while a call holds it, and they may
// be read while polls write them.
TEST_F(StatusTest, TablesAreReadWithoutTheSlotLock) {
    ServerSim sim(ServerFor(100, 110));
    sim.SetHandler(kivdll::kCmdWatchdog, Watchdog(100, 3));
    const int slot = Connect(sim);
    int bytes = 0;
    ASSERT_EQ(KivClient_WD(&bytes), 0);

    // Alarm info, detector status and server span; the position is read too.
    const auto readAll = [slot] {
        TCamAlarmData record{};
        double first = 0.0;
        double last = 0.0;
        (void)KivClient_Arch_GetCurrent(0);
        return KivClient_GetAlarmInfo(101, &record) * 1000 + KivClient_GetDMCamStatus(101) * 10 +
               KivClient_Arch_GetServerInfo(0, &first, &last, slot);
    };
    {
        kivdll::TRequest held;
        ASSERT_TRUE(held.Take(*kivdll::Library().ServerTable.At(slot)));
        auto reader = std::async(std::launch::async, readAll);
        ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(reader.get(), 1000 + 1010 + 1);
    }

    std::atomic<bool> polling{true};
    std::thread poller([&] {
        double first = 0.0;
        double last = 0.0;
        for (int i = 0; i < 20; ++i) {
            int polled = 0;
            EXPECT_EQ(KivClient_WD(&polled), 0);
            KivClient_Arch_GetInfo(0, &first, &last);
            KivClient_Arch_FindData(0, 45000.0, true);
        }
        polling = false;
    });
    while (polling) {
        EXPECT_EQ(readAll(), 1000 + 1010 + 1);
        std::this_thread::yield();
    }
    poller.join();
}

TEST_F(StatusTest, VehicleDetectionSendsDataThenList) {
    ServerSim sim(ServerFor(1, 8));
    Connect(sim);
    const int list[2] = {0x01020304, 5};
    ASSERT_EQ(KivClient_AvtoDetect("abc", 3, list, 2, 2), 1);
    ASSERT_EQ(KivClient_AvtoDetect(nullptr, 3, nullptr, 2, 2), 1);
    const auto sent = RequestsOf(sim, kivdll::kCmdAvtoDetect);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.word24, 3);
    EXPECT_EQ(sent[0].header.word28, 2);
    EXPECT_EQ(sent[0].payload.size(), 11u);
    EXPECT_EQ(sent[0].payload[3], 0x04);
    EXPECT_GT(Field(sent[0].header.time), 40000.0);
    EXPECT_EQ(sent[1].header.word24, 0);
    EXPECT_EQ(sent[1].header.word28, 0);
    EXPECT_TRUE(sent[1].payload.empty());
}

}  // namespace
}  // namespace kivtest
