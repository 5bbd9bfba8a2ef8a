// The time limits of connects and transfers: process-wide values
// (KivClient_SetTimeouts, KivClient_SetTimeoutsEx with index 0) and a slot's
// own values, which take the place of the process-wide ones where set. A
// change applies from the next connect, request or transfer on. Safe from
// any thread.
#pragma once

#include <atomic>

namespace kivdll {

inline constexpr int kDefaultConnectMs = 20000;
inline constexpr int kDefaultPieceMs = 10000;
inline constexpr int kDefaultRequestMs = 60000;
inline constexpr int kMaxTimeoutMs = 3600000;
// A slot's value that leaves the process-wide one in force.
inline constexpr int kUseProcessWide = 0;
// Receive and send time-out set on every socket; a blocking receive waits no
// longer than this.
inline constexpr int kSocketTimeoutMs = 2400;

// The three limits. connectMs: a connect; pieceMs: a send and each piece of
// a reply; requestMs: a whole request to one server, from the moment it
// asks for the slot to the last byte of the reply.
struct TTimeouts {
    std::atomic<int> connectMs;
    std::atomic<int> pieceMs;
    std::atomic<int> requestMs;
};

// The process-wide limits.
TTimeouts& ProcessTimeouts();

// The limit in force for a slot whose own values are `slot`.
int ConnectTimeoutMs(const TTimeouts& slot);
int PieceTimeoutMs(const TTimeouts& slot);
int RequestTimeoutMs(const TTimeouts& slot);

// Sets the given limits of `target`: a value 1..kMaxTimeoutMs sets it, 0
// keeps it, -1 (only where allowMinusOne, i.e. for a slot) returns it to the
// process-wide value. False, and nothing changed, for any other value.
bool SetTimeouts(TTimeouts& target, int connectMs, int pieceMs, int requestMs, bool allowMinusOne);

}  // namespace kivdll
