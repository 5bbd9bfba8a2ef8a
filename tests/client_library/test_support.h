// Helpers shared by the client library's tests: bounded waits on connection
// states and loopback endpoints that refuse or stall connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "client_library/include/KivDll.h"
#include "tests/support/wait_until.h"

namespace kivtest {

using namespace std::chrono_literals;

// Polls cond every few milliseconds until it holds or timeout passes.
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s) {
    return test_support::wait_until(cond, timeout);
}

// The state of a slot as KivClient_State reports it.
TSocketState StateOf(int index);

// Waits until the slot's state leaves ssClosed/ssConnecting; returns it.
TSocketState WaitSettled(int index, std::chrono::milliseconds timeout = 10s);

// Waits until the slot reaches the state; returns the last state seen.
TSocketState WaitForState(int index, TSocketState expected,
                          std::chrono::milliseconds timeout = 10s);

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A loopback port whose connects hang: a listener that never accepts, with
// its queue already full.
class StalledPort {
  public:
    StalledPort();
    ~StalledPort();
    StalledPort(const StalledPort&) = delete;
    StalledPort& operator=(const StalledPort&) = delete;
    uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
};

// A connected loopback TCP pair: client() is the library's side.
class LoopbackPair {
  public:
    LoopbackPair();
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
    int client() const { return client_; }
    int peer() const { return peer_; }
    // Hands the client descriptor over (the caller closes it).
    int TakeClient();
    // Closes the peer; with reset true the peer sends a reset.
    void ClosePeer(bool reset = false);

  private:
    int client_ = -1;
    int peer_ = -1;
};

}  // namespace kivtest
