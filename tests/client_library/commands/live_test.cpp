// Live pictures and camera set-up pictures against the simulated server.
#include <cstring>
#include <optional>

#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

using kivsim::MatchesPattern;
using kivsim::PatternSeed;

// Adds camera `number` with the given picture parts to a scenario.
void AddCamera(Scenario& scenario, int number, std::map<int, int32_t> parts) {
    kivsim::CameraConfig camera;
    camera.number = number;
    // The key picks the size field that will report the part and the value is its length in bytes:
    // {20, 100} comes back as size20 = 100.
    camera.commands.pictureParts = std::move(parts);
    scenario.cameras.push_back(std::move(camera));
}

// Works for the short and the long record form alike, since both carry the camera number at the
// start of request. The rest of the record is zeroed, so a size field that is non-zero after a
// call was filled in by that call or set by the test.
template <typename Record>
Record AskFor(int camera) {
    Record record{};
    std::memcpy(record.request, &camera, sizeof camera);
    return record;
}

class LiveTest : public CommandTest {};

TEST_F(LiveTest, BelowVersion702RecordsTravelAs48BytesAndSize64IsZeroed) {
    Scenario scenario = ServerFor(1, 8);
    AddCamera(scenario, 3, {{20, 100}, {36, 10}});
    AddCamera(scenario, 4, {{16, 5}, {44, 7}});
    ServerSim sim(scenario);
    const int slot = Connect(sim, 0, 77);

    TRealCamReqFromServerEX records[2] = {AskFor<TRealCamReqFromServerEX>(3),
                                          AskFor<TRealCamReqFromServerEX>(4)};
    // Preset to a non-zero value so that the zeroes checked below prove the call wrote the field.
    // The shorter wire record has no room for size64, so the value cannot come from the server.
    records[0].size64 = 999;
    records[1].size64 = 999;
    int count = 2;
    unsigned char* data = nullptr;
    ASSERT_EQ(KivClient_GetRealSerialAJPG_Ex(slot, &count, records, &data), 1);

    const auto sent = RequestsOf(sim, kivdll::kCmdLivePictures);
    ASSERT_EQ(sent.size(), 1u);
    // In a live request the camera word carries the number of records, not a camera number, and
    // word 24 their total length: 2 records of 48 bytes make 96.
    EXPECT_EQ(sent[0].header.camera, 2);
    EXPECT_EQ(sent[0].header.word24, 96);
    EXPECT_EQ(sent[0].header.word28, 77);  // the connection's stream parameter
    EXPECT_EQ(sent[0].payload.size(), 96u);

    EXPECT_EQ(count, 2);
    EXPECT_EQ(records[0].size20, 100);
    EXPECT_EQ(records[0].size36, 10);
    EXPECT_EQ(records[1].size16, 5);
    EXPECT_EQ(records[0].size64, 0);
    EXPECT_EQ(records[1].size64, 0);
    // Record by record, each in the order 36, 40, 20, 16, 44.
    ASSERT_NE(data, nullptr);
    // Absent parts take no space, so the offsets are running sums: camera 3 fills 0 to 9 with part
    // 36 and 10 to 109 with part 20, then camera 4 starts at 110 with 5 bytes of part 16, and part
    // 44 follows at 115.
    EXPECT_TRUE(MatchesPattern(data, PatternSeed(3, 36), 10));
    EXPECT_TRUE(MatchesPattern(data + 10, PatternSeed(3, 20), 100));
    EXPECT_TRUE(MatchesPattern(data + 110, PatternSeed(4, 16), 5));
    EXPECT_TRUE(MatchesPattern(data + 115, PatternSeed(4, 44), 7));
}

TEST_F(LiveTest, FromVersion702LongRecordsCarryPart64AndTheResultIsWord52PlusOne) {
    Scenario scenario = ServerFor(1, 8, true);
    AddCamera(scenario, 2, {{64, 30}, {40, 20}});
    scenario.commands.liveWord52 = 4;
    ServerSim sim(scenario);
    const int slot = Connect(sim);

    TRealCamReqFromServerEX record = AskFor<TRealCamReqFromServerEX>(2);
    int count = 1;
    unsigned char* data = nullptr;
    // Word 52 is 4 here, so the call returns 4 + 1 = 5.
    ASSERT_EQ(KivClient_GetRealSerialAJPG_Ex(slot, &count, &record, &data), 5);
    // One long record travels as 72 bytes, against 48 for the short form.
    EXPECT_EQ(RequestsOf(sim, kivdll::kCmdLivePictures).at(0).header.word24, 72);
    EXPECT_EQ(record.size64, 30);
    EXPECT_TRUE(MatchesPattern(data, PatternSeed(2, 40), 20));
    // Part 64 follows part 40 in the buffer although the scenario lists it first, so it starts
    // after the 20 bytes of part 40.
    EXPECT_TRUE(MatchesPattern(data + 20, PatternSeed(2, 64), 30));
}

// Word 28 = -1 takes part 20 of the first record away, also when the reply
// carried no records at all.
TEST_F(LiveTest, Word28MinusOneZeroesSize20OfTheFirstRecord) {
    Scenario scenario = ServerFor(1, 8);
    AddCamera(scenario, 1, {{20, 50}});
    scenario.commands.liveWord28 = -1;
    ServerSim sim(scenario);
    const int slot = Connect(sim);

    TRealCamReqFromServerEX record = AskFor<TRealCamReqFromServerEX>(1);
    int count = 1;
    unsigned char* data = nullptr;
    ASSERT_EQ(KivClient_GetRealSerialAJPG_Ex(slot, &count, &record, &data), 1);
    EXPECT_EQ(record.size20, 0);
    EXPECT_TRUE(MatchesPattern(data, PatternSeed(1, 20), 50));  // the part still came

    // From here on the server answers with a bare header: no records and no picture data, just
    // word 28 set to -1.
    sim.SetHandler(kivdll::kCmdLivePictures, [](Session& session, const Request& request) {
        MessageHeader reply = ReplyTo(request);
        reply.word28 = -1;
        session.Reply(reply);
    });
    // A fresh non-zero value, because the first call already left size20 at 0 and the check below
    // would otherwise pass without any write.
    record.size20 = 123;
    EXPECT_EQ(KivClient_GetRealSerialAJPG_Ex(slot, &count, &record, &data), -1);
    EXPECT_EQ(record.size20, 0);
}

TEST_F(LiveTest, OlderFormPutsEachPart20AtTheStartOfTheCallersBuffer) {
    Scenario scenario = ServerFor(1, 8);
    AddCamera(scenario, 5, {{20, 40}, {36, 3}});
    AddCamera(scenario, 6, {{20, 20}});
    ServerSim sim(scenario);
    const int slot = Connect(sim);

    TRealCamReqFromServer records[2] = {AskFor<TRealCamReqFromServer>(5),
                                        AskFor<TRealCamReqFromServer>(6)};
    int count = 2;
    unsigned char data[64];
    // The filler marks bytes the call never wrote. The largest part is 40 bytes, so everything
    // from byte 40 on must still hold 0xEE.
    std::memset(data, 0xEE, sizeof data);
    ASSERT_EQ(KivClient_GetRealSerialAJPG(slot, &count, records, data), 1);
    EXPECT_EQ(count, 2);
    // The second camera's part replaced the first camera's 20 bytes; the
    // rest of the first camera's part stays behind it.
    EXPECT_TRUE(MatchesPattern(data, PatternSeed(6, 20), 20));
    // Bytes 20 and 39 are the two ends of what is left of camera 5's part. Had the second part
    // been appended instead, it would have begun at byte 40 and overwritten the filler checked
    // next.
    EXPECT_EQ(data[20], kivsim::PatternByte(PatternSeed(5, 20), 20));
    EXPECT_EQ(data[39], kivsim::PatternByte(PatternSeed(5, 20), 39));
    EXPECT_EQ(data[40], 0xEE);
}

// A window in which 200 kilobytes arrived within one second, against a limit
// of 1 kilobyte per second. The window is measured on the library's clock,
// which the tests move: the refusal must not depend on how fast the first
// exchange ran.
class RateLimitLiveTest : public LiveTest {
  protected:
    void SetUp() override {
        LiveTest::SetUp();
        // The clock is replaced before connecting, so that the first exchange is already timed on
        // the clock the tests move.
        UseManualClock();
        Scenario scenario = ServerFor(1, 8);
        AddCamera(scenario, 1, {{20, 200000}});
        sim_.emplace(scenario);
        slot_ = Connect(*sim_);
        // This exchange fills the window with 200000 bytes. It has to run before the limit is
        // lowered below, as later requests in the same window are refused.
        ASSERT_EQ(AskLive(), 1);
        clock_.advance(std::chrono::seconds(1));
        Record(slot_).maxRateKB = 1;
    }

    int AskLive() {
        TRealCamReqFromServerEX record = AskFor<TRealCamReqFromServerEX>(1);
        int count = 1;
        unsigned char* data = nullptr;
        return KivClient_GetRealSerialAJPG_Ex(slot_, &count, &record, &data);
    }

    std::optional<ServerSim> sim_;
    int slot_ = 0;
};

TEST_F(RateLimitLiveTest, RefusalSendsNothingAndKeepsTheCount) {
    // Taken after the exchange in SetUp, so an unchanged number at the end shows that neither
    // refused call, long form or short form, reached the server.
    const size_t before = sim_->Requests().size();
    TRealCamReqFromServerEX record = AskFor<TRealCamReqFromServerEX>(1);
    int count = 1;
    unsigned char* data = nullptr;
    EXPECT_EQ(KivClient_GetRealSerialAJPG_Ex(slot_, &count, &record, &data), -1);
    EXPECT_EQ(count, 1);
    // Room for the whole picture, so that a limiter that let the request
    // through fails the comparison below rather than overrunning a buffer.
    TRealCamReqFromServer shortRecord = AskFor<TRealCamReqFromServer>(1);
    std::vector<unsigned char> buffer(200000);
    EXPECT_EQ(KivClient_GetRealSerialAJPG(slot_, &count, &shortRecord, buffer.data()), -1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sim_->Requests().size(), before);

    // Once the window has run out, the same request goes through again.
    clock_.advance(std::chrono::milliseconds(10001));
    EXPECT_EQ(AskLive(), 1);
}

// A step of the wall clock does not touch the rate window.
TEST_F(RateLimitLiveTest, WindowIgnoresWallClockSteps) {
    // The steps go both ways. Two hours forward is far more than the time that ends the window in
    // the test above, so a limiter reading the wall clock would let that request through.
    for (const auto step : {std::chrono::hours(-1), std::chrono::hours(2)}) {
        clock_.step_wall(step);
        EXPECT_EQ(AskLive(), -1);
    }
}

// A part announced above 64 MiB fails without allocating; the connection
// stays usable for the next request.
TEST_F(LiveTest, OversizedPartFailsWithoutAllocatingAndTheConnectionStaysUsable) {
    Scenario scenario = ServerFor(1, 8);
    AddCamera(scenario, 1, {{20, 10}});
    ServerSim sim(scenario);
    const int slot = Connect(sim);
    sim.SetHandler(kivdll::kCmdLivePictures, [](Session& session, const Request& request) {
        MessageHeader reply = ReplyTo(request);
        TRealCamReqFromServer record{};
        // The record announces 104857600 bytes, but only the 1000 bytes of some follow it. The
        // library has to decide on the announced size, not on what arrives.
        record.size20 = 100 * 1024 * 1024;
        reply.camera = 1;
        reply.word24 = sizeof record;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
        const std::vector<unsigned char> some(1000, 1);
        session.Reply(reply, {{bytes, sizeof record}, some});
    });
    TRealCamReqFromServerEX record = AskFor<TRealCamReqFromServerEX>(1);
    int count = 1;
    unsigned char* data = nullptr;
    EXPECT_EQ(KivClient_GetRealSerialAJPG_Ex(slot, &count, &record, &data), -1);
    // Staying under 1 MiB shows that the buffer was never grown to the announced 100 MiB.
    EXPECT_LT(kivdll::Library().ServerTable.At(slot)->liveBuffer.size(), 1024u * 1024u);
    EXPECT_EQ(StateOf(slot), ssConnected);

    // With the normal handler back, a good answer shows that the 1000 stray bytes of the failed
    // reply are not taken for the start of the next one.
    sim.SetHandler(kivdll::kCmdLivePictures,
                   kivsim::DefaultHandlers().at(kivdll::kCmdLivePictures));
    count = 1;
    record = AskFor<TRealCamReqFromServerEX>(1);
    ASSERT_EQ(KivClient_GetRealSerialAJPG_Ex(slot, &count, &record, &data), 1);
    EXPECT_TRUE(MatchesPattern(data, PatternSeed(1, 20), 10));
}

// One server with camera 12 set up. The call under test takes a camera number and no slot, so the
// library finds the connection itself and the slot returned by Connect is not kept.
class CamSetDataTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        Scenario scenario = ServerFor(10, 19);
        kivsim::CameraConfig camera;
        camera.number = 12;
        camera.commands.setupFirst = 30;
        camera.commands.setupSecond = 20;
        camera.commands.setupBlock = 16;
        camera.commands.setupArrays = 8;
        camera.commands.setupInfo = {7, 8, 9};
        scenario.cameras.push_back(camera);
        scenario.commands.setupWord52 = 5;
        sim_ = std::make_unique<ServerSim>(scenario);
        Connect(*sim_);
    }

    // The rooms are the capacities told to the library and may be smaller than the real arrays,
    // but must not exceed 32 for block_ and 8 for each of arrays_. Note that the call takes size2_
    // before size1_, while the data holds the size1_ bytes first.
    int Ask(int blockRoom, int arrayRoom) {
        return KivClient_GetCamSetData(12, &time_, &data_, &size2_, &size1_, block_, blockRoom,
                                       arrays_[0], arrays_[1], arrays_[2], arrayRoom, &info_[0],
                                       &info_[1], &info_[2]);
    }

    std::unique_ptr<ServerSim> sim_;
    double time_ = 0.0;
    unsigned char* data_ = nullptr;
    int size1_ = -1;
    int size2_ = 64;  // sent in word 24
    unsigned char block_[32] = {};
    unsigned char arrays_[3][8] = {};
    int info_[3] = {};
};

TEST_F(CamSetDataTest, PartsComeInWordOrderAndTheSmallPiecesGoToTheCaller) {
    ASSERT_EQ(Ask(32, 8), 15);  // word 52 + 10
    EXPECT_EQ(RequestsOf(*sim_, kivdll::kCmdCamSetData).at(0).header.word24, 64);
    EXPECT_EQ(size1_, 30);
    EXPECT_EQ(size2_, 20);
    EXPECT_GT(time_, 40000.0);
    // The two large parts lie back to back in data_, 30 bytes and then 20. The block, whose word
    // 28 falls between their words 24 and 32, goes to block_ and leaves no gap here.
    EXPECT_TRUE(MatchesPattern(data_, PatternSeed(12, 24), 30));
    EXPECT_TRUE(MatchesPattern(data_ + 30, PatternSeed(12, 32), 20));
    EXPECT_TRUE(MatchesPattern(block_, PatternSeed(12, 28), 16));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(MatchesPattern(arrays_[i], PatternSeed(12, 36 + i), 8)) << i;
    }
    EXPECT_EQ(info_[0], 7);
    EXPECT_EQ(info_[1], 8);
    EXPECT_EQ(info_[2], 9);
}

TEST_F(CamSetDataTest, BlockAndArraysLargerThanTheirRoomAreKeptFromTheCaller) {
    // Each room is one byte short: the block has 16 bytes and each array 8. The call still
    // succeeds with 5 + 10 = 15, and nothing is copied in part.
    ASSERT_EQ(Ask(15, 7), 15);
    for (const unsigned char byte : block_) EXPECT_EQ(byte, 0);
    for (const auto& array : arrays_) {
        for (const unsigned char byte : array) EXPECT_EQ(byte, 0);
    }
    EXPECT_TRUE(MatchesPattern(data_, PatternSeed(12, 24), 30));
    // The next request finds the connection in step.
    size2_ = 0;
    EXPECT_EQ(Ask(32, 8), 15);
    EXPECT_TRUE(MatchesPattern(arrays_[2], PatternSeed(12, 38), 8));
}

TEST_F(CamSetDataTest, CameraOfNoServerFailsWithoutTraffic) {
    const size_t before = sim_->Requests().size();
    EXPECT_EQ(KivClient_GetCamSetData(99, &time_, &data_, &size2_, &size1_, block_, 32, arrays_[0],
                                      arrays_[1], arrays_[2], 8, &info_[0], &info_[1], &info_[2]),
              -1);
    // On failure the caller's size is left as it was, neither zeroed nor replaced.
    EXPECT_EQ(size2_, 64);
    EXPECT_EQ(sim_->Requests().size(), before);
}

}  // namespace
}  // namespace kivtest
