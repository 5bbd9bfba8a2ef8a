// Socket creation, name resolution and the connect of a connection thread.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

namespace kivdll {

// Creates a non-blocking IPv4 TCP socket with the connection's options
// (no delay, 128 KB buffers, no linger, 2400 ms time-outs). Returns the
// descriptor, or -1 with *code set to the WinSock-compatible error.
int CreateServerSocket(int32_t* code);

// Resolves a host name to its first IPv4 address. Returns 0 or the code.
int32_t ResolveHost(const char* hostName, in_addr* address);

// Starts a non-blocking connect; returns 0 when it completed at once,
// kCodeInProgress when it is under way, or the error code.
int32_t BeginConnect(int fd, const sockaddr_in& peer);

// Waits for a started connect to end (at most limitMs); a shutdown of the
// socket from another thread ends the wait. Returns 0 when connected.
int32_t FinishConnect(int fd, int limitMs);

// Turns a connected socket to blocking mode when it carries a receive
// time-out, so that receives may block (never longer than that time-out);
// sends stay non-blocking by their flags. True when it is now so; false
// leaves the socket non-blocking, which works as well, with more calls.
bool UseBlockingReceives(int fd);

}  // namespace kivdll
