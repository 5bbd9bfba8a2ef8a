// Pure parts of the library: the rate limiter's arithmetic, the send buffer,
// the mapping of socket results to states and the header layout.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "client_library/connections/KivDll_DM.h"
#include "client_library/transport/message_builder.h"
#include "client_library/transport/message_header.h"
#include "client_library/transport/rate_limiter.h"
#include "client_library/transport/socket_codes.h"
#include "client_library/transport/socket_io.h"

// Feeds the library's pure functions fixed inputs and compares the results, with no connection and
// no real waiting. The rate limiter takes the current time as a parameter, so its tests pass
// instants computed from one fixed start and then look at the window kept in the TServerDM. The
// socket code, message and header tests likewise work on local objects, so the tests share no
// changing state and can run in any order. The function declared here is C code, which the last
// test calls.
extern "C" int KivHeaderCheckFromC(void);  // header_check.c

namespace {

using namespace kivdll;

// The window is measured on the monotonic clock; any instant serves as start.
const platform::Clock::Monotonic kDay{std::chrono::hours(1000)};

// The cast is needed because a floating-point duration does not convert implicitly to the clock's
// integer ticks. The tests pass whole milliseconds, so equal arguments give equal instants and
// window starts can be compared exactly.
platform::Clock::Monotonic After(double ms) {
    return kDay + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double, std::milli>(ms));
}

// At 1 KB/s ten seconds allow only 10 KB, so the 100 MB in the window would call for a delay at
// either instant. Only the age of the window can explain the 0 at 10001 ms.
TEST(RateLimiterTest, WindowRestartsOnlyAfterTenSeconds) {
    TServerDM server;
    server.maxRateKB = 1;
    server.windowStart = kDay;
    server.windowBytes = 100 * 1024 * 1024;  // far above the limit

    // Exactly 10000 ms: still the same window, so a delay is due.
    EXPECT_GT(ThrottleDelay(server, After(10000)), 0);
    EXPECT_EQ(server.windowStart, kDay);

    // One millisecond past the limit drops the old count unpaid: the window starts at the time
    // passed in, with no bytes.
    EXPECT_EQ(ThrottleDelay(server, After(10001)), 0);
    EXPECT_EQ(server.windowStart, After(10001));
    EXPECT_EQ(server.windowBytes, 0);
}

// The expected delay is the time the bytes need at the limit minus the time already passed: 150 KB
// at 100 KB/s need 1500 ms, and after 1000 ms 500 are left. A window within its limit, or without
// one, restarts; with no bytes or no elapsed time it stays.
TEST(RateLimiterTest, DelayIsTheTimeTheExcessNeeds) {
    struct Case {
        int maxRateKB;
        int windowBytes;
        double elapsedMs;
        int delay;
        bool newWindow;
    };
    const Case cases[] = {
        {100, 200 * 1024, 1000, 1000, false},  // allowed 100 KB, received 200 KB
        {100, 150 * 1024, 1000, 500, false},
        {100, 100 * 1024, 1000, 0, true},  // exactly at the limit: new window
        {100, 50 * 1024, 1000, 0, true},
        {100, 0, 1000, 0, false},         // nothing received
        {100, 200 * 1024, 0, 0, false},   // no time passed
        {0, 200 * 1024, 1000, 0, true},   // no limit
        {-5, 200 * 1024, 1000, 0, true},  // no limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.maxRateKB << " KB/s, " << c.windowBytes
                                          << " bytes after " << c.elapsedMs << " ms");
        TServerDM server;
        server.maxRateKB = c.maxRateKB;
        server.windowStart = kDay;
        server.windowBytes = c.windowBytes;
        EXPECT_EQ(ThrottleDelay(server, After(c.elapsedMs)), c.delay);
        // A start that still equals kDay means that the call kept the window.
        EXPECT_EQ(server.windowStart == kDay, !c.newWindow);
    }
}

// Unlike ThrottleDelay, this check only reads the record. A window 20 seconds old is therefore
// averaged over its whole age, 200 KB / 20 s = 10 KB/s, instead of being restarted. The comparison
// is strict: one byte above 100 KB in a second is already too much.
TEST(RateLimiterTest, RateExceededComparesBytesPerSecondAndKeepsTheWindow) {
    struct Case {
        int maxRateKB;
        int windowBytes;
        double elapsedMs;
        bool exceeded;
    };
    const Case cases[] = {
        {100, 200 * 1024, 1000, true},     {100, 100 * 1024, 1000, false},  // exactly the limit
        {100, 100 * 1024 + 1, 1000, true}, {100, 200 * 1024, 0, false},     // no time passed
        {100, 200 * 1024, 20000, false},  // 10 KB/s over an old window
        {0, 200 * 1024, 1000, false},     // no limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.maxRateKB << " KB/s, " << c.windowBytes
                                          << " bytes after " << c.elapsedMs << " ms");
        TServerDM server;
        server.maxRateKB = c.maxRateKB;
        server.windowStart = kDay;
        server.windowBytes = c.windowBytes;
        EXPECT_EQ(RateExceeded(server, After(c.elapsedMs)), c.exceeded);
        EXPECT_EQ(server.windowStart, kDay);
        EXPECT_EQ(server.windowBytes, c.windowBytes);
    }
}

// Codes without a state of their own are stored as the state itself, so 10054 can be read back
// from the state unchanged.
TEST(SocketStateTest, ResultsMapToStates) {
    const struct {
        int32_t code;
        TSocketState state;
    } cases[] = {
        {0, ssConnected},   {997, ssClosing},  // pending: unchanged
        {10061, ssRefused}, {10065, ssHostNotFound}, {11001, ssHostNotFound},
        {10054, 10054},     {10051, 10051},          {10060, 10060},
    };
    for (const auto& c : cases) {
        TServerDM server;
        // Starting from ssClosing makes the pending case visible: 997 must leave this value, while
        // 0 must replace it with ssConnected.
        server.state = ssClosing;
        SetSocketState(server, c.code);
        EXPECT_EQ(server.state, c.state) << "code " << c.code;
    }
}

TEST(SocketStateTest, PosixErrorsBecomeWinSockCodes) {
    const struct {
        int error;
        int32_t code;
    } cases[] = {
        {0, 0},
        {ECONNREFUSED, kCodeConnectionRefused},
        {EHOSTUNREACH, kCodeHostUnreachable},
        {ENETUNREACH, kCodeNetworkUnreachable},
        {ECONNRESET, kCodeConnectionReset},
        {ETIMEDOUT, kCodeTimedOut},
        {ENOTCONN, kCodeNotConnected},
        {EPIPE, kCodeShutdown},
        {ECONNABORTED, kCodeConnectionAborted},
        {EADDRNOTAVAIL, kCodeAddressNotAvailable},
        {EMFILE, kCodeTooManySockets},
        {EAGAIN, kCodeWouldBlock},
    };
    for (const auto& c : cases) EXPECT_EQ(SocketErrorCode(c.error), c.code) << "errno " << c.error;
    // Both resolver failures, final and temporary, become the same code. EAI_SYSTEM says that the
    // cause is in errno, so there the second argument decides.
    EXPECT_EQ(ResolveErrorCode(EAI_NONAME, 0), kCodeHostNotFound);
    EXPECT_EQ(ResolveErrorCode(EAI_AGAIN, 0), kCodeHostNotFound);
    EXPECT_EQ(ResolveErrorCode(EAI_SYSTEM, ECONNREFUSED), kCodeConnectionRefused);
}

TEST(MessageBuilderTest, BuildPutsHeaderAndPayloadsBackToBackWithTheLength) {
    TMessageBuilder builder;
    MessageHeader header{};
    header.magic = kMessageMagic;
    header.command = 33;
    const char name[] = "cfg";
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    // The total is 80 header bytes + 3 + 5 = 88; the payloads with length 0 and -1 add nothing.
    // The length goes into the caller's header as well as into the built copy, which is why both
    // are checked.
    ASSERT_EQ(builder.Build(header, {{name, 3}, {nullptr, 0}, {data, 5}, {data, -1}}), 88u);
    EXPECT_EQ(header.length, 88);
    MessageHeader sent;
    std::memcpy(&sent, builder.data(), sizeof sent);
    EXPECT_EQ(sent.length, 88);
    // Payloads follow without padding or a terminating zero: the name fills bytes 80 to 82 and the
    // data starts at 83.
    EXPECT_EQ(std::memcmp(builder.data() + 80, "cfg", 3), 0);
    EXPECT_EQ(std::memcmp(builder.data() + 83, data, 5), 0);

    // A shorter message reuses the storage; Release gives it back.
    EXPECT_EQ(builder.Build(header, {}), 80u);
    EXPECT_EQ(header.length, 80);
    // The capacity stays at the largest message built so far, although this one has only 80 bytes.
    EXPECT_EQ(builder.capacity(), 88u);
    builder.Release();
    EXPECT_EQ(builder.capacity(), 0u);
    // A released builder stays usable and gets new storage on the next Build.
    EXPECT_EQ(builder.Build(header, {}), 80u);
}

// The values are chosen so that the bytes of a field differ, which exposes a moved field or a
// swapped byte order. The numbers are little-endian: 0x0433 puts 0x33 at offset 8 and 0x04 at 9.
TEST(MessageHeaderTest, FieldsSitAtTheirWireOffsets) {
    MessageHeader header{};
    header.magic = kMessageMagic;
    header.length = 0x11223344;
    header.command = 0x0433;
    header.version = 702;
    header.word40 = -1;
    std::memcpy(header.tag, "ABCDEFGH", 8);
    unsigned char bytes[80];
    std::memcpy(bytes, &header, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x96);  // 1511830 = 0x171196, little-endian
    EXPECT_EQ(bytes[1], 0x11);
    EXPECT_EQ(bytes[2], 0x17);
    EXPECT_EQ(bytes[4], 0x44);
    EXPECT_EQ(bytes[8], 0x33);
    EXPECT_EQ(bytes[9], 0x04);
    // The shift binds before the OR: 0xBE | 0x02 << 8 = 190 + 512 = 702.
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 702);
    EXPECT_EQ(bytes[40], 0xFF);
    EXPECT_EQ(bytes[43], 0xFF);
    EXPECT_EQ(bytes[72], 'A');
    EXPECT_EQ(bytes[79], 'H');
    EXPECT_EQ(ArchiveCommand(3, kArchReadPrev), 0x624);
    EXPECT_EQ(ArchiveCommand(4, kArchOpen), 0);
}

// Most of this check happens while header_check.c compiles, where static assertions fix the sizes
// and typed function pointers fix the signatures. The call adds that the eight exports named there
// link; their non-null addresses make the result 1.
TEST(PublicHeaderTest, CompilesAsCWithTheSameLayout) {
    EXPECT_EQ(KivHeaderCheckFromC(), 1);
}

}  // namespace
