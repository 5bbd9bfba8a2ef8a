// Server configuration and camera set-up against the simulated server.
#include <cstring>
#include <memory>
#include <string>

#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

// Start must run first in each test: until then sim_ is null and slot_ is 0. The server lives in
// sim_ until the fixture is destroyed, which is after TearDown has closed the slots.
class ConfigTest : public CommandTest {
  protected:
    void Start(bool v702 = false) {
        Scenario scenario = ServerFor(1, 8, v702);
        auto& commands = scenario.commands;
        commands.runConfig = "configuration-name-1";  // 20 characters
        commands.configs["Day"] = "day settings";
        commands.masks["Gate"] = "mask bytes";
        commands.programs["Patrol"] = "program";
        // The three blocks have 40, 2 and 0 bytes, so a read can meet a full, a short and an empty
        // part in one reply.
        commands.schedule.blocks = {std::string(40, 'a'), "bb", ""};
        commands.schedule.texts = {"first", "second text", "third"};
        commands.dio.push_back({3, 4, 55, "door contact"});
        // Camera 2 is the one camera with a name and parameters; the others of 1..8 are served
        // without any.
        kivsim::CameraConfig camera;
        camera.number = 2;
        camera.name = "North gate";
        camera.commands.params = "exposure=5";
        scenario.cameras.push_back(camera);
        sim_ = std::make_unique<ServerSim>(scenario);
        slot_ = Connect(*sim_);
    }

    std::unique_ptr<ServerSim> sim_;
    int slot_ = 0;
};

TEST_F(ConfigTest, RunConfigIsCappedAtTheRoomPlusTerminator) {
    Start();
    char text[16];
    // The filler shows how far a call wrote: room 8 means 8 characters in text[0..7] and a
    // terminator in text[8], so text[9] must still be '#'.
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(KivClient_GetRunConfig(slot_, text, 8), 1);
    EXPECT_STREQ(text, "configur");
    EXPECT_EQ(text[9], '#');
    EXPECT_EQ(Field(RequestsOf(*sim_, kivdll::kCmdGetRunConfig).at(0).header.time), 0.0);
    // The rest of the name was dropped before this request.
    ASSERT_EQ(KivClient_GetRunConfig(slot_, text, 15), 1);
    // Fifteen characters and the terminator fill the 16 bytes exactly. The text starts at the
    // name's first letter again, not with the 12 characters the first call left unread.
    EXPECT_STREQ(text, "configuration-n");
}

// A room of 0 asks for the size: nothing is written, the name is read away.
TEST_F(ConfigTest, RunConfigRoomZeroAsksForTheLength) {
    Start();
    int len = -1;
    ASSERT_EQ(KivClient_GetRunConfigN(slot_, nullptr, 0, &len), 1);
    // The second call, now with room for the whole name, must report this same length, and the
    // text it writes must be that long.
    EXPECT_GT(len, 15);
    char text[64];
    int again = -1;
    ASSERT_EQ(KivClient_GetRunConfigN(slot_, text, sizeof text, &again), 1);
    EXPECT_EQ(again, len);
    EXPECT_EQ(static_cast<int>(std::strlen(text)), len);
}

TEST_F(ConfigTest, NamedItemsRoundTripAndAnEmptyOneFails) {
    Start();
    char buf[32] = {};
    ASSERT_EQ(KivClient_ReadConfig(slot_, "Day", 3, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "day settings");
    const auto asked = RequestsOf(*sim_, kivdll::kCmdReadConfig);
    // The length of the name travels in word 24; the name itself is the payload.
    EXPECT_EQ(asked.at(0).header.word24, 3);
    EXPECT_EQ(asked.at(0).payload, std::vector<unsigned char>({'D', 'a', 'y'}));  // no terminator

    // Night does not exist yet, so the read fails. It succeeds after the write and fails again
    // after the delete.
    EXPECT_EQ(KivClient_ReadConfig(slot_, "Night", 5, buf, sizeof buf), -1);
    EXPECT_EQ(KivClient_WriteConfig(slot_, "Night", 5, "dark", 4), 1);
    // With the buffer cleared, the comparison below finds an end after "dar" whether or not the
    // read writes a terminator of its own.
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(KivClient_ReadConfig(slot_, "Night", 5, buf, 3), 1);  // capped at the room
    EXPECT_STREQ(buf, "dar");
    EXPECT_EQ(KivClient_DeleteConfig(slot_, "Night", 5), 1);
    EXPECT_EQ(KivClient_ReadConfig(slot_, "Night", 5, buf, sizeof buf), -1);

    ASSERT_EQ(KivClient_ReadMask(slot_, "Gate", 4, buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf, 10), "mask bytes");
    EXPECT_EQ(KivClient_WriteMask(slot_, "Gate", 4, "m2", 2), 1);
    const auto written = RequestsOf(*sim_, kivdll::kCmdWriteMask);
    EXPECT_EQ(written.at(0).header.word24, 4);
    EXPECT_EQ(written.at(0).header.word28, 2);
    // Name and data follow each other without a gap: "Gate" (4, in word 24) and "m2" (2, in word
    // 28) make 6 bytes.
    EXPECT_EQ(written.at(0).payload.size(), 6u);
}

TEST_F(ConfigTest, CamProgramLengthIsRoomInAndFullSizeOut) {
    Start();
    char buf[32] = {};
    // The length works both ways: on entry it is the room in buf, on return the full size of the
    // program. It must be set again before every call, or the size from the last reply would be
    // taken as the room.
    int len = sizeof buf;
    ASSERT_EQ(KivClient_ReadCamProgram(slot_, "Patrol", 6, buf, &len), 1);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(std::string(buf, 7), "program");
    len = 0;  // no room: asks for the size
    EXPECT_EQ(KivClient_ReadCamProgram(slot_, "Patrol", 6, nullptr, &len), 1);
    EXPECT_EQ(len, 7);
    std::memset(buf, '#', sizeof buf);
    len = 3;  // cut to the room, the full size reported
    EXPECT_EQ(KivClient_ReadCamProgram(slot_, "Patrol", 6, buf, &len), 1);
    EXPECT_EQ(len, 7);
    // Three bytes are copied and the fourth keeps its filler: no terminator is written, so callers
    // must go by the length.
    EXPECT_EQ(std::string(buf, 4), "pro#");
    len = 10;
    // An unknown program is no failure here: the call returns 1 with length 0, whereas ReadConfig
    // returns -1 for an unknown name.
    ASSERT_EQ(KivClient_ReadCamProgram(slot_, "None", 4, buf, &len), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(KivClient_WriteCamProgram(slot_, "Patrol", 6, "p2", 2), 1);
}

TEST_F(ConfigTest, WriteScheduleWithNothingSendsTheHeaderAlone) {
    Start();
    ASSERT_EQ(KivClient_WriteShedule(slot_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                     0, nullptr, 0),
              1);
    const auto sent = RequestsOf(*sim_, kivdll::kCmdWriteSchedule);
    ASSERT_EQ(sent.size(), 1u);
    // The length in the header counts the header itself, so a message without payload announces
    // 80.
    EXPECT_EQ(sent[0].header.length, 80);
    EXPECT_TRUE(sent[0].payload.empty());
}

// Block 1 (40 bytes) fits its room of 100 and reports 40; block 2 is longer
// than its room of 1 and is cut (its full size reported), and the texts
// after it stay in place.
TEST_F(ConfigTest, ScheduleReportsCountsAndKeepsPartsAlignedWhenCut) {
    Start();
    char blocks[3][100] = {};
    // Rooms on entry, full sizes on return. A returned size above the room, such as 2 against 1
    // for the second block, tells the caller that the block was cut.
    int lens[3] = {100, 1, 100};
    char texts[3][16];
    std::memset(texts, '#', sizeof texts);
    ASSERT_EQ(KivClient_ReadShedule(slot_, blocks[0], &lens[0], blocks[1], &lens[1], blocks[2],
                                    &lens[2], texts[0], 10, texts[1], 6, texts[2], 10),
              1);
    EXPECT_EQ(lens[0], 40);
    EXPECT_EQ(lens[1], 2);
    EXPECT_EQ(blocks[1][0], 'b');
    EXPECT_EQ(blocks[1][1], '\0');
    EXPECT_EQ(lens[2], 0);
    EXPECT_STREQ(texts[0], "first");
    // "second text" has 11 characters and a room of 6. The array was filled with '#', so the end
    // of the string after "second" was written by the call.
    EXPECT_STREQ(texts[1], "second");
    EXPECT_STREQ(texts[2], "third");

    const std::string block = "xyz";
    ASSERT_EQ(KivClient_WriteShedule(slot_, block.data(), 3, nullptr, 0, nullptr, 0, "t1", 2,
                                     nullptr, 0, "t3", 2),
              1);
    // Sizes 3, 2 and 2 go in words 24, 36 and 44. Parts that were not given take no bytes in the
    // payload, so the server can split "xyzt1t3" by these sizes alone.
    const auto sent = RequestsOf(*sim_, kivdll::kCmdWriteSchedule);
    EXPECT_EQ(sent.at(0).header.word24, 3);
    EXPECT_EQ(sent.at(0).header.word36, 2);
    EXPECT_EQ(sent.at(0).header.word44, 2);
    EXPECT_EQ(std::string(sent.at(0).payload.begin(), sent.at(0).payload.end()), "xyzt1t3");
}

TEST_F(ConfigTest, DioParamNeedsVersion702AndClearsItsOutputsFirst) {
    Start(false);
    // The outputs start with stale values, so the zeros and the empty text below must come from
    // the call, even though it fails.
    int value = 9;
    char text[32] = "old";
    int textLen = 9;
    // Counted after Start, whose Connect sends requests of its own; an equal count afterwards
    // means that the refused call sent nothing.
    const size_t before = sim_->Requests().size();
    EXPECT_EQ(KivClient_ReadDIOParam(slot_, 3, 4, &value, text, &textLen), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(textLen, 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(sim_->Requests().size(), before);
}

TEST_F(ConfigTest, DioParamFromVersion702) {
    Start(true);
    int value = 0;
    char text[32];
    int textLen = 0;
    ASSERT_EQ(KivClient_ReadDIOParam(slot_, 3, 4, &value, text, &textLen), 1);
    EXPECT_EQ(value, 55);
    EXPECT_EQ(textLen, 12);
    EXPECT_STREQ(text, "door contact");
    const auto sent = RequestsOf(*sim_, kivdll::kCmdReadDioParam);
    EXPECT_EQ(sent.at(0).header.camera, 3);
    EXPECT_EQ(sent.at(0).header.word28, 4);
    // No entry is configured for the pair 5, 5. The call still succeeds, and the length of 0 is
    // what tells the caller so.
    ASSERT_EQ(KivClient_ReadDIOParam(slot_, 5, 5, &value, text, &textLen), 1);
    EXPECT_EQ(textLen, 0);
}

TEST_F(ConfigTest, CameraNameAndParametersInSetUpMode) {
    Start();
    ASSERT_EQ(KivClient_BeginCamSet(slot_), 1);
    char name[32] = {};
    int len = -1;
    ASSERT_EQ(KivClient_ReadCamName(slot_, 2, name, &len), 1);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(std::string(name, 10), "North gate");
    // Camera 7 belongs to the server but has no name: success with length 0, not an error.
    ASSERT_EQ(KivClient_ReadCamName(slot_, 7, name, &len), 1);
    EXPECT_EQ(len, 0);

    char params[32] = {};
    ASSERT_EQ(KivClient_ReadCamCurrentParam(slot_, 2, params, 8), 1);
    EXPECT_EQ(std::string(params, 8), "exposure");
    // The room is sent along in word 24, and "exposure=5" comes back cut to its first 8
    // characters.
    EXPECT_EQ(RequestsOf(*sim_, kivdll::kCmdReadCamCurrentParam).at(0).header.word24, 8);
    EXPECT_EQ(KivClient_WriteCamParamToCurrentConfig(slot_, 2, "gain=1", 6), 1);
    std::memset(params, 0, sizeof params);
    ASSERT_EQ(KivClient_ReadCamCurrentParam(slot_, 2, params, sizeof params), 1);
    EXPECT_STREQ(params, "gain=1");
    ASSERT_EQ(KivClient_EndCamSet(slot_), 1);

    // The running server changes its behaviour from here on and refuses set-up mode, which the
    // caller sees as -1.
    sim_->UpdateScenario([](Scenario& s) { s.commands.camSetAccept = false; });
    EXPECT_EQ(KivClient_BeginCamSet(slot_), -1);
}

// A reply of another command fails every read, with its cause, and writes
// nothing; writes and deletes do not examine the reply.
TEST_F(ConfigTest, ReplyOfAnotherCommand) {
    Start();
    // The fault is set after Start because Connect itself needs a proper reply to its request for
    // the server data.
    sim_->SetFault(Fault::kWrongCommand);
    char text[16] = "keep";
    EXPECT_EQ(KivClient_GetRunConfig(slot_, text, 8), -1);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(KivClient_LastError(slot_), KIVDLL_ERR_REPLY);
    int len = 10;
    EXPECT_EQ(KivClient_ReadCamNameN(slot_, 2, text, sizeof text, &len), -1);
    // The length is cleared on failure although the text is kept, so a caller that looks at the
    // length alone sees no name.
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(KivClient_LastError(slot_), KIVDLL_ERR_REPLY);
    EXPECT_EQ(KivClient_ReadConfig(slot_, "Day", 3, text, 8), -1);
    EXPECT_EQ(KivClient_BeginCamSet(slot_), -1);
    EXPECT_EQ(KivClient_WriteConfig(slot_, "Day", 3, "x", 1), 1);  // not examined
}

TEST_F(ConfigTest, UnusableIndexFailsWithoutTraffic) {
    Start();
    const size_t before = sim_->Requests().size();
    char buf[8];
    int len = 8;
    // Slot 5 was never opened; Start opened a single server.
    EXPECT_EQ(KivClient_ReadConfig(5, "Day", 3, buf, 8), -1);
    EXPECT_EQ(KivClient_WriteConfig(5, "Day", 3, "x", 1), -1);
    EXPECT_EQ(KivClient_ReadCamProgram(5, "Day", 3, buf, &len), -1);
    // The room passed in is left as it was, unlike the length ReadCamNameN clears when a reply is
    // wrong.
    EXPECT_EQ(len, 8);
    EXPECT_EQ(sim_->Requests().size(), before);
}

}  // namespace
}  // namespace kivtest
