// Archive playback merged across simulated servers.
#include <algorithm>
#include <array>
#include <memory>

#include "tests/client_library/commands/archive_loop.h"
#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

using kivdll::ArchiveCommand;
using kivsim::MatchesPattern;
using kivsim::PatternSeed;

// Times are counted in days, with the time of day as the fraction, so a second is 1/86400.
constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMs = kSecond / 1000.0;
constexpr double kStart = 45000.5;  // 15 March 2023, noon

// A server for cameras first..last whose kind-0 archive holds frames of
// camera `first` at the given times.
Scenario WithFrames(int first, int last, std::initializer_list<double> times, int size1 = 100,
                    int size2 = 10) {
    Scenario scenario = ServerFor(first, last);
    for (const double time : times) {
        // The default sizes of 100 and 10 bytes are the lengths the playback tests expect back.
        scenario.commands.archives[0].frames.push_back({time, first, size1, size2});
    }
    return scenario;
}

// The caller's side of a read.
struct ReadArgs {
    // These values are passed by pointer and stay between calls, so a second read with the same
    // object starts from what the first one left. That matters for len1 and len2: they go in as
    // the room of the buffers and come back as the sizes of the parts.
    int io1 = 0;
    int io2 = 0;
    double time = 0.0;
    std::array<bool, 2048> mask{};
    unsigned char buf1[256] = {};
    unsigned char buf2[256] = {};
    int len1 = 256;
    int len2 = 256;
    // Set by the alloc reads to memory that the tests read but do not free.
    void* alloc1 = nullptr;
    void* alloc2 = nullptr;

    // Selects every camera; with none selected that a server has, a read fails without asking any
    // server.
    ReadArgs() { mask.fill(true); }
    int Next(int kind = 0) {
        return KivClient_Arch_ReadNextAJPG(kind, 0, &io1, mask.data(), &io2, &time, buf1, &len1,
                                           buf2, &len2);
    }
    int Prev(int kind = 0) {
        return KivClient_Arch_ReadPrevAJPG(kind, 0, &io1, mask.data(), &io2, &time, buf1, &len1,
                                           buf2, &len2);
    }
    int NextAlloc(int kind = 0) {
        return KivClient_Arch_ReadNextAJPGAlloc(kind, 0, &io1, mask.data(), &io2, &time, &alloc1,
                                                &len1, &alloc2, &len2);
    }
    int PrevAlloc(int kind = 0) {
        return KivClient_Arch_ReadPrevAJPGAlloc(kind, 0, &io1, mask.data(), &io2, &time, &alloc1,
                                                &len1, &alloc2, &len2);
    }
};

class ArchiveTest : public CommandTest {
  protected:
    // Starts `count` servers of 8 cameras each (1..8, 9..16, ...), each with
    // the frames given for it, and connects them in order.
    void StartServers(std::initializer_list<std::initializer_list<double>> frames) {
        // Connecting in order gives server index i the slot i + 1. The tests rely on this when
        // they pair sims_[0] with Record(1).
        int first = 1;
        for (const auto& times : frames) {
            sims_.push_back(std::make_unique<ServerSim>(WithFrames(first, first + 7, times)));
            Connect(*sims_.back());
            first += 8;
        }
    }
    // Counts the requests of one operation that a server received for kind 0.
    size_t ReadsAt(size_t sim, uint16_t operation) const {
        return RequestsOf(*sims_[sim],
                          ArchiveCommand(0, static_cast<kivdll::ArchiveOperation>(operation)))
            .size();
    }
    // Includes the traffic of connecting, so compare it with an earlier count and not with zero.
    size_t TrafficAt(size_t sim) const { return sims_[sim]->Requests().size(); }

    // Held by pointer so that a server keeps its address while the vector grows.
    std::vector<std::unique_ptr<ServerSim>> sims_;
};

TEST_F(ArchiveTest, MergedPlaybackComesOutInTimeOrderAcrossServers) {
    StartServers({{kStart + 1 * kSecond, kStart + 3 * kSecond},
                  {kStart + 2 * kSecond, kStart + 4 * kSecond}});
    ASSERT_EQ(KivClient_Arch_Open(0), 1);
    // The result is 2 although the servers hold 4 frames together; with 4 and 3 frames, as in the
    // last test, it is 4. It is not the sum over the servers.
    ASSERT_EQ(KivClient_Arch_FindData(0, kStart, true), 2);
    EXPECT_DOUBLE_EQ(KivClient_Arch_GetCurrent(0), kStart + kSecond);

    ReadArgs args;
    std::vector<double> played;
    while (args.NextAlloc() == 1) {
        // Ends the loop at a sixth frame, should the reads never report the end.
        ASSERT_LT(played.size(), 5u);
        played.push_back(KivClient_Arch_GetCurrent(0));
        ASSERT_EQ(args.len1, 100);
        ASSERT_EQ(args.len2, 10);
        // io2 is the frame's number on its server.
        EXPECT_TRUE(MatchesPattern(static_cast<unsigned char*>(args.alloc1),
                                   PatternSeed(args.io2, 40), 100));
        // The seed joins the frame's number with 40 or 44, after the header fields word40 and
        // word44 that carry the sizes of parts 1 and 2.
        EXPECT_TRUE(MatchesPattern(static_cast<unsigned char*>(args.alloc2),
                                   PatternSeed(args.io2, 44), 10));
    }
    ASSERT_EQ(played.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(played[i], kStart + (i + 1) * kSecond, kMs) << i;
    // Four requests for five calls: each read asks only the server whose frame is next, and the
    // last call finds the end without asking.
    EXPECT_EQ(ReadsAt(0, kivdll::kArchReadNext), 2u);
    EXPECT_EQ(ReadsAt(1, kivdll::kArchReadNext), 2u);
    EXPECT_EQ(KivClient_Arch_Close(0), 1);
}

// Candidates 10.5, 10.2, 10.2 in slot order: forwards the first of the two
// earliest (slot 2), backwards the latest (slot 1).
TEST_F(ArchiveTest, ReadChoosesTheFirstCandidateInItsDirectionTiesToTheLowerSlot) {
    StartServers({{}, {}, {}});
    // Puts the merge state in place by hand, without a find. It runs again before the second read
    // because a read changes the candidates and flags.
    const auto setCandidates = [] {
        const double candidates[3] = {10.5, 10.2, 10.2};
        for (int slot = 1; slot <= 3; ++slot) {
            Record(slot).archCandidate[0] = candidates[slot - 1];
            Record(slot).archHasData[0] = true;
        }
    };
    ReadArgs args;
    setCandidates();
    EXPECT_EQ(args.Next(), 1);
    // The position is the chosen candidate's time, even though the empty server had no frame to
    // give.
    EXPECT_DOUBLE_EQ(KivClient_Arch_GetCurrent(0), 10.2);
    EXPECT_EQ(ReadsAt(0, kivdll::kArchReadNext), 0u);
    // Index 1 is slot 2, the lower of the two slots tied at 10.2.
    EXPECT_EQ(ReadsAt(1, kivdll::kArchReadNext), 1u);
    EXPECT_EQ(ReadsAt(2, kivdll::kArchReadNext), 0u);

    setCandidates();
    EXPECT_EQ(args.Prev(), 1);
    EXPECT_EQ(ReadsAt(0, kivdll::kArchReadPrev), 1u);
    EXPECT_EQ(ReadsAt(1, kivdll::kArchReadPrev), 0u);
    // The server had no frame: it leaves the merge.
    EXPECT_EQ(args.len1, 0);
    EXPECT_FALSE(Record(1).archHasData[0]);
}

TEST_F(ArchiveTest, FindWithoutServersFailsAndSetsThePositionToTheBound) {
    // A failed search forwards leaves the upper bound 99999.0 as the position, one backwards the
    // lower bound 0.0.
    EXPECT_EQ(KivClient_Arch_FindData(1, 45000.0, true), -1);
    EXPECT_EQ(KivClient_Arch_GetCurrent(1), 99999.0);
    EXPECT_EQ(KivClient_Arch_FindData(1, 45000.0, false), -1);
    EXPECT_EQ(KivClient_Arch_GetCurrent(1), 0.0);
}

TEST_F(ArchiveTest, InfoSpansAllServersAndKeepsEachServersOwnSpan) {
    StartServers({{10.0, 11.0, 12.0}, {11.0, 13.0}});
    double first = 0.0;
    double last = 0.0;
    ASSERT_EQ(KivClient_Arch_GetInfo(0, &first, &last), 1);
    EXPECT_EQ(first, 10.0);
    EXPECT_EQ(last, 13.0);
    // The second server is asked with the span found so far.
    const auto asked = RequestsOf(*sims_[1], ArchiveCommand(0, kivdll::kArchInfo));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(Field(asked[0].header.time56), 10.0);
    EXPECT_EQ(Field(asked[0].header.time64), 12.0);

    // Servers are numbered from 1, so index 3 has none here. Kind 5 is accepted and gives an empty
    // span of zeros, whereas kind 8 fails and leaves the caller's values alone.
    const struct {
        int kind, index, result;
        double first, last;
    } cases[] = {
        {0, 1, 1, 10.0, 12.0}, {0, 2, 1, 11.0, 13.0}, {5, 1, 1, 0.0, 0.0},
        {8, 1, 0, -1.0, -1.0}, {0, 3, 0, -1.0, -1.0},
    };
    for (const auto& c : cases) {
        // Reset before each call to a value no archive here holds, so that an untouched output can
        // be told from a written one.
        first = last = -1.0;
        EXPECT_EQ(KivClient_Arch_GetServerInfo(c.kind, &first, &last, c.index), c.result) << c.kind;
        EXPECT_EQ(first, c.first) << c.kind << "/" << c.index;
        EXPECT_EQ(last, c.last) << c.kind << "/" << c.index;
    }
}

TEST_F(ArchiveTest, KindOutsideZeroToThreeFailsWithoutTraffic) {
    StartServers({{10.0}});
    // Taken after connecting, so that anything sent by the calls below shows as a difference.
    const size_t before = TrafficAt(0);
    double first = 1.0;
    double last = 1.0;
    ReadArgs args;
    for (const int kind : {4, -1}) {
        // The failure value depends on the export: 0 for open, close and info, -1 for find and the
        // reads, and 0.0 for the position.
        EXPECT_EQ(KivClient_Arch_Open(kind), 0);
        EXPECT_EQ(KivClient_Arch_Close(kind), 0);
        EXPECT_EQ(KivClient_Arch_GetInfo(kind, &first, &last), 0);
        EXPECT_EQ(KivClient_Arch_FindData(kind, 10.0, true), -1);
        EXPECT_EQ(KivClient_Arch_GetCurrent(kind), 0.0);
        EXPECT_EQ(args.Next(kind), -1);
        EXPECT_EQ(args.PrevAlloc(kind), -1);
    }
    EXPECT_EQ(first, 1.0);
    EXPECT_EQ(TrafficAt(0), before);
}

TEST_F(ArchiveTest, AllocReadWithoutSelectedCamerasClearsEveryServerAndFails) {
    StartServers({{10.0}, {10.1}});
    ASSERT_EQ(KivClient_Arch_FindData(0, 9.0, true), 1);
    // Makes sure the find had set the flag, so that its clearing below is the work of the read.
    ASSERT_TRUE(Record(1).archHasData[0]);
    ReadArgs args;
    args.mask.fill(false);
    args.mask[100] = true;  // no server has camera 100
    EXPECT_EQ(args.NextAlloc(), -1);
    EXPECT_FALSE(Record(1).archHasData[0]);
    EXPECT_FALSE(Record(2).archHasData[0]);
    EXPECT_EQ(ReadsAt(0, kivdll::kArchReadNext) + ReadsAt(1, kivdll::kArchReadNext), 0u);
}

// The position after a read, from the reply's frame time 10.0, when the
// chosen candidate was a bound.
TEST_F(ArchiveTest, PositionRulesAfterAFrame) {
    StartServers({{}});
    sims_[0]->SetHandler(ArchiveCommand(0, kivdll::kArchReadNext),
                         [](Session& s, const Request& r) {
                             // Announces a frame (word24 is 1) with its time but no parts, since
                             // only the position matters here.
                             MessageHeader reply = ReplyTo(r);
                             reply.word24 = 1;
                             reply.time = 10.0;
                             s.Reply(reply);
                         });
    sims_[0]->SetHandler(ArchiveCommand(0, kivdll::kArchReadPrev),
                         [](Session& s, const Request& r) {
                             MessageHeader reply = ReplyTo(r);
                             reply.word24 = 1;
                             reply.time = 10.0;
                             s.Reply(reply);
                         });
    // When the candidate is a bound, the position comes from the frame time 10.0: 1 ms before it
    // for next, 1 ms after it for next-alloc and prev, while prev-alloc stays at 99999.0. The last
    // row has a real candidate, 5.0, which stays the position although the frame says 10.0.
    const struct {
        const char* read;
        double candidate;
        double position;
    } cases[] = {
        {"next", 0.0, 10.0 - kMs},
        {"next-alloc", 0.0, 10.0 + kMs},
        {"prev", 99999.0, 10.0 + kMs},
        {"prev-alloc", 99999.0, 99999.0},
        {"next", 5.0, 5.0},
    };
    for (const auto& c : cases) {
        // Set anew for each row, because the read before has replaced the candidate by the frame's
        // time.
        Record(1).archCandidate[0] = c.candidate;
        Record(1).archHasData[0] = true;
        ReadArgs args;
        const std::string read = c.read;
        const int result = read == "next"         ? args.Next()
                           : read == "next-alloc" ? args.NextAlloc()
                           : read == "prev"       ? args.Prev()
                                                  : args.PrevAlloc();
        EXPECT_EQ(result, 1) << read;
        // A hundredth of a millisecond is fine enough to tell the positions 1 ms before and after
        // the frame apart.
        EXPECT_NEAR(KivClient_Arch_GetCurrent(0), c.position, kMs / 100) << read;
        EXPECT_EQ(args.time, 10.0) << read;
        // Whatever the position, the server's next candidate is the time of the frame it just
        // gave.
        EXPECT_EQ(Record(1).archCandidate[0], 10.0) << read;
    }
}

// A part larger than the room the request announced is cut to the room and
// its rest dropped; the caller still learns the full size.
TEST_F(ArchiveTest, PartLargerThanTheCallersRoomIsCut) {
    StartServers({{}});
    sims_[0]->SetHandler(ArchiveCommand(0, kivdll::kArchReadNext),
                         [](Session& s, const Request& r) {
                             MessageHeader reply = ReplyTo(r);
                             reply.word24 = 1;
                             reply.word40 = 300;  // part 1, for a room of 256
                             reply.word44 = 20;
                             reply.time = 11.0;
                             const auto part2 = kivsim::Pattern(PatternSeed(0, 44), 20);
                             const auto part1 = kivsim::Pattern(PatternSeed(0, 40), 300);
                             // On the wire part 2 goes before part 1, so the cut of part 1 falls
                             // at the end of the reply.
                             s.Reply(reply, {part2, part1});
                         });
    Record(1).archCandidate[0] = 10.0;
    Record(1).archHasData[0] = true;
    ReadArgs args;
    args.len2 = 256;
    ASSERT_EQ(args.Next(), 1);
    // The length is the full 300 bytes while buf1 holds only the first 256, so a caller must not
    // read len1 bytes from it.
    EXPECT_EQ(args.len1, 300);
    EXPECT_TRUE(MatchesPattern(args.buf1, PatternSeed(0, 40), 256));
    EXPECT_TRUE(MatchesPattern(args.buf2, PatternSeed(0, 44), 20));
    EXPECT_EQ(StateOf(1), ssConnected);
    // The connection is in step for the next exchange.
    double first = 0.0;
    double last = 0.0;
    EXPECT_EQ(KivClient_Arch_GetInfo(0, &first, &last), 1);
}

TEST_F(ArchiveTest, OversizedAllocPartFailsWithoutGrowingTheBuffers) {
    StartServers({{10.0, 10.5}});
    ASSERT_EQ(KivClient_Arch_FindData(0, 9.0, true), 2);
    const uint16_t readNext = ArchiveCommand(0, kivdll::kArchReadNext);
    sims_[0]->SetHandler(readNext, [](Session& s, const Request& r) {
        MessageHeader reply = ReplyTo(r);
        reply.word24 = 1;
        // 65 MiB is announced but only 500 bytes follow; the read has to fail on the announcement
        // alone.
        reply.word40 = 65 * 1024 * 1024;
        reply.time = 10.5;
        s.Reply(reply, {std::vector<unsigned char>(500, 7)});
    });
    ReadArgs args;
    EXPECT_EQ(args.NextAlloc(), -1);
    // The size must be refused before the library's buffer is enlarged for it.
    EXPECT_LT(kivdll::Library().ArchBuffer1.size(), 1024u * 1024u);
    EXPECT_EQ(StateOf(1), ssConnected);

    // Fresh handlers of the simulator's own kind; they keep their own
    // playback state, so the find goes to them too.
    auto defaults = kivsim::DefaultHandlers();
    sims_[0]->SetHandler(readNext, defaults.at(readNext));
    const uint16_t find = ArchiveCommand(0, kivdll::kArchFind);
    sims_[0]->SetHandler(find, defaults.at(find));
    // The find restarts playback after the failed read. The same args are used again, so the
    // failure must leave nothing in them that spoils the next read.
    ASSERT_EQ(KivClient_Arch_FindData(0, 9.0, true), 2);
    ASSERT_EQ(args.NextAlloc(), 1);
    EXPECT_EQ(args.len1, 100);
}

// A server reset during playback is told apart from the end of the
// archive by a C caller following the header's loop: one read gives -2 (and
// the slot's LastError), the reads after it go on with the other server's
// frames, and only then comes -1.
TEST_F(ArchiveTest, LostServerIsToldApartFromTheEndOfTheArchive) {
    // The frames alternate between the servers, one second apart, with the first server holding
    // the earliest and the last.
    StartServers({{kStart, kStart + 2 * kSecond, kStart + 4 * kSecond, kStart + 6 * kSecond},
                  {kStart + kSecond, kStart + 3 * kSecond, kStart + 5 * kSecond}});
    ASSERT_EQ(KivClient_Arch_FindData(0, kStart, true), 4);
    KivTestArchiveTally tally{};
    KivTestReadWholeArchive(
        0, [](void* sim) { static_cast<kivsim::ServerSim*>(sim)->ResetConnections(); },
        sims_[1].get(), &tally);
    // The loss must be reported once only: a server lost for good that kept giving -2 would hide
    // the remaining frames from the loop.
    EXPECT_EQ(tally.lost, 1);
    EXPECT_EQ(tally.ended, 1);
    EXPECT_GE(tally.framesAfterLoss, 1);
    // sims_[1] was connected second, so the error is kept in slot 2.
    EXPECT_NE(KivClient_LastError(2), 0);
}

}  // namespace
}  // namespace kivtest
