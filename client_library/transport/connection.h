// TConnection: the part of a server's connection record that the transport
// works on: the socket, its state, the rate window and the traffic counters.
// The connection record (TServerDM) extends it with what the connection
// threads and the commands keep.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "client_library/include/KivDll.h"
#include "client_library/transport/slot_lock.h"
#include "client_library/transport/timeouts.h"
#include "platform/clock.h"

namespace kivdll {

inline constexpr int kNoSocket = -1;
// Small receives read up to this much at once (see TConnection::readAhead).
inline constexpr int kReadAheadSize = 1024;

struct TConnection {
    // Written by the connection threads (under the record's control mutex)
    // and by failed transfers; read anywhere.
    std::atomic<int> socket{kNoSocket};  // the connected socket, kNoSocket when none
    std::atomic<TSocketState> state{ssClosed};
    // Set before `socket` is published: the socket blocks and carries a
    // receive time-out, so a receive step may start with a blocking recv.
    std::atomic<bool> blockingReceive{false};
    // The cause of the last failed request (socket error number or a
    // KIVDLL_ERR_ code), 0 once a request starts; read without a lock.
    std::atomic<int32_t> lastError{0};

    // The slot's own time limits (0: the process-wide ones); read anywhere.
    TTimeouts timeouts{kUseProcessWide, kUseProcessWide, kUseProcessWide};
    // Set by KivClient_CloseServer / KivClient_CloseAll to end the request
    // under way at once (its transfers fail with KIVDLL_ERR_CLOSED).
    std::atomic<bool> closeRequested{false};

    // Held by the request under way on the slot; the fields below are
    // touched only under it.
    TSlotLock slotLock;
    // When the request under way must have ended, whatever its pieces take.
    std::chrono::steady_clock::time_point requestDeadline =
        std::chrono::steady_clock::time_point::max();
    platform::Clock::Monotonic windowStart{};  // start of the rate window
    int32_t windowBytes = 0;                   // bytes asked of the socket since windowStart
    int32_t maxRateKB = 0;                     // kilobytes per second; 0 or less: no limit
    int32_t trafficBytes = 0;                  // bytes sent and received since the last poll
    std::atomic<int32_t> sentCount{
        0};                   // messages sent since the record was created (read anywhere)
    bool peerClosed = false;  // a receive found the connection closed by the server
    // Bytes a small receive read beyond what it was asked for (a reply's
    // header and data usually come in one piece): the next receives on the
    // same socket take them first; a request going out drops them with the
    // rest of the stale input.
    // (Kept apart from the record, whose fields stay close together.)
    std::unique_ptr<std::array<unsigned char, kReadAheadSize>> readAhead =
        std::make_unique<std::array<unsigned char, kReadAheadSize>>();
    int readAheadSocket = kNoSocket;  // the socket they came from
    int readAheadBegin = 0;           // first byte not yet handed out
    int readAheadEnd = 0;             // end of the bytes read
};

}  // namespace kivdll
