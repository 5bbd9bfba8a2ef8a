// The event journal against the simulated server.
#include <cstring>
#include <memory>
#include <string>

#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

// Times are counted in days, so a second is 1/86400. A quarter of a day in kStart is 06:00 and is
// exact in binary.
constexpr double kSecond = 1.0 / 86400.0;
constexpr double kStart = 45000.25;

class JournalTest : public CommandTest {
  protected:
    // The base runs first and closes whatever is open, so the server connected here is the sole
    // one. Its entries are numbered 100, 101 and 102 and lie one second apart.
    void SetUp() override {
        CommandTest::SetUp();
        Scenario scenario = ServerFor(1, 8);
        auto& journal = scenario.commands.journal;
        journal.startItem = 100;
        for (int i = 0; i < 3; ++i) {
            journal.entries.push_back({kStart + i * kSecond, "event " + std::to_string(i)});
        }
        sim_ = std::make_unique<ServerSim>(scenario);
        slot_ = Connect(*sim_);
    }

    // Replies to `command` with `size` bytes of data announced in word 24
    // and the given word 28 and word 32.
    void AnswerWithData(uint16_t command, int size, int word28, int word32 = 0) {
        // The handler captures by value because it runs later, when this function's parameters are
        // gone. The data is pattern 1, which the tests check with MatchesPattern.
        sim_->SetHandler(command, [=](Session& s, const Request& r) {
            MessageHeader reply = ReplyTo(r);
            reply.word24 = size;
            reply.word28 = word28;
            reply.word32 = word32;
            s.Reply(reply, {kivsim::Pattern(1, static_cast<size_t>(size))});
        });
    }

    std::unique_ptr<ServerSim> sim_;
    int slot_ = 0;
};

TEST_F(JournalTest, CountsNumbersAndEntries) {
    EXPECT_EQ(KivClient_ProtocolItemCount(slot_), 3);
    EXPECT_EQ(KivClient_ProtocolGetStartItem(slot_), 100);
    // The time asked for lies halfway between entries 101 and 102: true finds the later one, false
    // the earlier one.
    EXPECT_EQ(KivClient_ProtocolFindItem(slot_, kStart + 1.5 * kSecond, true), 102);
    EXPECT_EQ(KivClient_ProtocolFindItem(slot_, kStart + 1.5 * kSecond, false), 101);

    int item = 101;
    unsigned char entry[64] = {};
    ASSERT_EQ(KivClient_ProtocolRead(slot_, &item, entry, sizeof entry), 102);
    EXPECT_EQ(item, 101);  // only read
    double time = 0.0;
    // An entry is an 8-byte time followed by the text. memcpy reads the number without needing the
    // byte buffer to be aligned for a double.
    std::memcpy(&time, entry, sizeof time);
    EXPECT_DOUBLE_EQ(time, kStart + kSecond);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entry) + 8, 7), "event 1");

    // The cursor counts from the start of the journal, not by entry number: 1 stands for entry
    // 101. Two records are read, 101 and 102, and the cursor moves to 3, just past the last one.
    int cursor = 1;
    unsigned char records[200] = {};
    ASSERT_EQ(KivClient_ProtocolReadEx(slot_, 0, 0, 0.0, &cursor, records, sizeof records), 2);
    EXPECT_EQ(cursor, 3);
    int32_t number = 0;
    std::memcpy(&number, records, sizeof number);
    EXPECT_EQ(number, 101);
}

// Fields a command does not set go out as the previous exchange left them.
TEST_F(JournalTest, RequestsCarryTheTimeLeftByThePreviousExchange) {
    ASSERT_EQ(KivClient_ProtocolFindItem(slot_, kStart + 2 * kSecond, true), 102);
    ASSERT_EQ(KivClient_ProtocolItemCount(slot_), 3);
    const auto counts = RequestsOf(*sim_, kivdll::kCmdProtocolItemCount);
    ASSERT_EQ(counts.size(), 1u);
    // ItemCount sets no time of its own, so the request repeats the time that the find had sent.
    EXPECT_EQ(Field(counts[0].header.time), kStart + 2 * kSecond);
    EXPECT_EQ(counts[0].header.word24, 102);  // word 24 of the find's reply
}

TEST_F(JournalTest, LongEventTextIsCutTo511CharactersAndTheRestDropped) {
    sim_->UpdateScenario(
        [](Scenario& scenario) { scenario.commands.journal.eventText = std::string(600, 'x'); });
    char text[520];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(KivClient_GetProtocolEvent(slot_, text), 102);
    // 511 characters and the terminator fill text[0..511], so a caller needs 512 bytes; text[512]
    // must keep its filler.
    EXPECT_EQ(std::strlen(text), 511u);
    EXPECT_EQ(text[512], '#');
    // The 89 bytes left over do not disturb the next exchange.
    EXPECT_EQ(KivClient_ProtocolItemCount(slot_), 3);
    EXPECT_EQ(StateOf(slot_), ssConnected);
}

TEST_F(JournalTest, ReadIsCappedAtTheRoomAndReturnsWord28) {
    AnswerWithData(kivdll::kCmdProtocolRead, 250, 77);
    int item = 100;
    unsigned char buf[128];
    std::memset(buf, 0xEE, sizeof buf);
    // The server announces 250 bytes for a room of 100. The result is word 28 of the reply, not a
    // byte count, so it does not show the cut.
    ASSERT_EQ(KivClient_ProtocolRead(slot_, &item, buf, 100), 77);
    EXPECT_TRUE(kivsim::MatchesPattern(buf, 1, 100));
    EXPECT_EQ(buf[100], 0xEE);
    // The other 150 bytes must have been read off the connection, or they would be taken for the
    // start of this reply.
    EXPECT_EQ(KivClient_ProtocolGetStartItem(slot_), 100);
}

// The filtered read receives into the caller's buffer, at most its length.
TEST_F(JournalTest, FilteredReadSendsTheBufferAndIsCutToItsLength) {
    AnswerWithData(kivdll::kCmdProtocolReadEx, 300, 9, 4);
    unsigned char buf[128];
    std::memset(buf, 0xAB, sizeof buf);
    int cursor = 5;
    // The upper and lower halves differ, 7 and 3, so swapping the two words would show.
    const int64_t position = 0x0000000700000003LL;
    // Word 32 of the reply, 4, is the result and word 28, 9, the new cursor.
    ASSERT_EQ(KivClient_ProtocolReadEx(slot_, 2, position, 45001.0, &cursor, buf, 100), 4);
    EXPECT_EQ(cursor, 9);
    EXPECT_TRUE(kivsim::MatchesPattern(buf, 1, 100));
    EXPECT_EQ(buf[100], 0xAB);

    const auto sent = RequestsOf(*sim_, kivdll::kCmdProtocolReadEx);
    ASSERT_EQ(sent.size(), 1u);
    const MessageHeader& h = sent[0].header;
    EXPECT_EQ(h.word24, 2);
    EXPECT_EQ(h.word28, 5);
    EXPECT_EQ(h.word32, 3);  // low half of the position
    EXPECT_EQ(h.word36, 7);
    EXPECT_EQ(h.word40, 100);
    EXPECT_EQ(Field(h.time), 45001.0);
    // The whole buffer goes out with the request, so its 100 bytes must be readable before the
    // call, not just writable.
    EXPECT_EQ(sent[0].payload.size(), 100u);
    // The 200 bytes beyond the buffer are dropped, and the connection stays usable.
    EXPECT_EQ(KivClient_ProtocolItemCount(slot_), 3);
}

TEST_F(JournalTest, RepliesWithoutDataFailAsZeroLengthReceives) {
    int item = 999;  // no such entry: the server announces nothing
    unsigned char buf[64];
    EXPECT_EQ(KivClient_ProtocolRead(slot_, &item, buf, sizeof buf), -1);
    AnswerWithData(kivdll::kCmdGetProtocolEvent, 0, 5);
    char text[512];
    EXPECT_EQ(KivClient_GetProtocolEvent(slot_, text), -1);
    // The three entries have positions 0..2.
    int cursor = 3;  // past the last entry
    EXPECT_EQ(KivClient_ProtocolReadEx(slot_, 0, 0, 0.0, &cursor, buf, sizeof buf), -1);

    const size_t before = sim_->Requests().size();
    // A null text is refused before anything is sent, hence the unchanged request count.
    EXPECT_EQ(KivClient_GetProtocolEvent(slot_, nullptr), -1);
    EXPECT_EQ(sim_->Requests().size(), before);
    EXPECT_EQ(StateOf(slot_), ssConnected);
}

// The fourth parameter goes to time 64, the fifth to time 56.
TEST_F(JournalTest, IndexDiagramTakesItsTimesInReverseOrder) {
    unsigned short diagram[4] = {9, 9, 9, 9};
    const double from = kStart;
    const double to = kStart + 4 * kSecond;
    ASSERT_EQ(KivClient_ReadIndexDia(slot_, 11, 22, from, to, diagram, 4), 3);
    const auto sent = RequestsOf(*sim_, kivdll::kCmdReadIndexDia);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Field(sent[0].header.time64), from);
    EXPECT_EQ(Field(sent[0].header.time56), to);
    EXPECT_EQ(sent[0].header.word28, 4);
    EXPECT_EQ(sent[0].header.word32, 11);
    EXPECT_EQ(sent[0].header.word36, 22);
    // Four cells over four seconds: the events at 0, 1 and 2 seconds add up to 3 and leave the
    // last cell at 0. The cells started at 9, so the zero was written by the call.
    EXPECT_EQ(diagram[0] + diagram[1] + diagram[2] + diagram[3], 3);
    EXPECT_EQ(diagram[3], 0);
}

TEST_F(JournalTest, UnusableIndexFailsWithoutTraffic) {
    const size_t before = sim_->Requests().size();
    // Slots count from 1 and one server is open, so 2 and 0 are the indexes on either side of the
    // usable one.
    EXPECT_EQ(KivClient_ProtocolItemCount(2), -1);
    EXPECT_EQ(KivClient_ProtocolGetStartItem(0), -1);
    EXPECT_EQ(sim_->Requests().size(), before);
}

}  // namespace
}  // namespace kivtest
