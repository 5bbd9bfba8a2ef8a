// Sending a request and receiving exact amounts of reply on a connection,
// with the time limits of the protocol, the traffic counters and the
// translation of transfer failures into the connection state. Call under
// the slot's lock (slotLock). A transfer ends by the piece limit and by the
// request's deadline (requestDeadline), and at once when the slot is being
// closed (closeRequested).
#pragma once

#include <cstdint>

#include "client_library/transport/connection.h"

namespace kivdll {

// Receive attempts in a row that bring no data before a receive fails.
inline constexpr int kMaxEmptyAttempts = 100;
// Stale input is read away in pieces of at most this size.
inline constexpr int kDiscardChunk = 32000;

// Reads away input that is still waiting (the rest of an earlier reply, in
// the socket or read ahead),
// counts n bytes of traffic and sends all n bytes, giving up after
// the piece limit. A failure sets the state from the socket error. On success
// sentCount grows by one.
bool SendRequest(TConnection& server, const void* data, int n);

// Counts n bytes in windowBytes and receives exactly n bytes into dst; on
// failure the bytes that did not arrive are zero. A receive of less than
// kReadAheadSize may read further bytes into the slot's read-ahead buffer;
// the next receive on the same socket takes them first. Fails at once for n <= 0. Each piece may
// take the piece limit; 100 attempts in a row without data (a connection closed by the server) fail
// without changing the state; socket errors set it. On success n is added to trafficBytes.
bool ReceiveExact(TConnection& server, void* dst, int n);

// Moves the record's state after a socket result: 0 -> ssConnected, 997 ->
// unchanged, 10061 -> ssRefused, 10065 and 11001 -> ssHostNotFound, any other
// code is stored as it is.
void SetSocketState(TConnection& server, int32_t code);

// Adds n to a byte counter, staying at the largest int when it would pass it.
void AddToCounter(int32_t& counter, int64_t n);

}  // namespace kivdll
