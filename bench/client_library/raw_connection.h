// What the client library's benchmarks share: the raw side, a plain blocking
// socket with exactly the library's connection options speaking the same
// messages, and the library side's set-up against simulated servers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client_library/transport/message_header.h"

namespace client_bench {

class RawConnection {
  public:
    // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
    explicit RawConnection(uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends header + payload in one message (magic and length filled in) and
    // receives the reply header into header. Throws on a transfer failure.
    void exchange(MessageHeader& header, const void* payload = nullptr, int size = 0);
    // Receives exactly n bytes. Throws on a transfer failure.
    void receive(void* dst, std::size_t n);

  private:
    int fd_ = -1;
    std::vector<unsigned char> message_;
};

// Closes every library slot, then opens one per port (slots 1, 2, ...) with
// the preset protocol version and waits until each has connected and answered
// its description. Throws when a server is not reached.
void ConnectLibrary(const std::vector<uint16_t>& ports, int version);

}  // namespace client_bench
