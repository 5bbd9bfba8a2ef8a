// The time limits of connects and transfers, process-wide and changed by
// KivClient_SetTimeouts; a change applies from the next connect or transfer
// on. Safe from any thread.
#pragma once

namespace kivdll {

inline constexpr int kDefaultConnectMs = 20000;
inline constexpr int kDefaultPieceMs = 10000;
inline constexpr int kMaxTimeoutMs = 3600000;
// Receive and send time-out set on every socket; a blocking receive waits no
// longer than this.
inline constexpr int kSocketTimeoutMs = 2400;

// How long a connect may take.
int ConnectTimeoutMs();
// How long a send, and each piece of a reply, may take.
int PieceTimeoutMs();

// Sets both (0 keeps a value). False, and nothing changed, for a value
// outside 0..kMaxTimeoutMs.
bool SetTimeouts(int connectMs, int pieceMs);

}  // namespace kivdll
