/*
 * Gives the benchmarks their two ends: a bare blocking socket that speaks the library's messages,
 * and the library itself connected to the same simulators. An exchange sends one message and reads
 * back only the reply's header. The caller must then receive whatever payload that header
 * announces before the next exchange, or the stream loses its place. Failures throw, which ends
 * the measurement instead of distorting it.
 */
#include "bench/client_library/raw_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "client_library/connections/socket_setup.h"
#include "client_library/include/KivDll.h"

namespace client_bench {

RawConnection::RawConnection(uint16_t port) {
    // The library's own socket set-up, so both sides have the same options;
    // only the blocking mode differs, as befits a minimal client.
    int32_t code = 0;
    fd_ = kivdll::CreateServerSocket(&code);
    if (fd_ < 0) throw std::runtime_error("raw socket failed");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor that throws gets no destructor call, so the descriptor is closed by hand here.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("raw connect failed");
    }
}

RawConnection::~RawConnection() {
    ::close(fd_);
}

// The header is both input and output: the reply replaces it, so a caller repeating a request
// passes a fresh copy.
void RawConnection::exchange(MessageHeader& header, const void* payload, int size) {
    const std::size_t length = sizeof header + static_cast<std::size_t>(size);
    header.magic = kivdll::kMessageMagic;
    header.length = static_cast<int32_t>(length);
    // The buffer is a member so that its memory is reused from one exchange to the next.
    message_.resize(length);
    std::memcpy(message_.data(), &header, sizeof header);
    if (size > 0) std::memcpy(message_.data() + sizeof header, payload, length - sizeof header);
    std::size_t sent = 0;
    while (sent < length) {
        // send may accept only part of the message, hence the loop. MSG_NOSIGNAL turns a broken
        // connection into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, message_.data() + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("raw send failed");
        sent += static_cast<std::size_t>(n);
    }
    receive(&header, sizeof header);
}

void RawConnection::receive(void* dst, std::size_t n) {
    auto* bytes = static_cast<unsigned char*>(dst);
    while (n > 0) {
        const ssize_t got = ::recv(fd_, bytes, n, 0);
        // Zero means the peer closed the connection, which in mid-message is as much a failure as
        // an error.
        if (got <= 0) throw std::runtime_error("raw receive failed");
        bytes += got;
        n -= static_cast<std::size_t>(got);
    }
}

void ConnectLibrary(const std::vector<uint16_t>& ports, int version) {
    KivClient_CloseAll();
    for (const uint16_t port : ports) {
        const int slot = KivClient_OpenServerEx("", "127.0.0.1", port, 0, 0, version);
        // The limit applies to each server separately, not to the whole list.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        TSocketState state = ssClosed;
        // The comma operator refreshes the state before each test.
        while (KivClient_State(&state, slot), state != ssConnected) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the library did not connect");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        TServerData data{};
        if (KivClient_DataEx(&data, "bench...", slot, nullptr) < 0) {
            throw std::runtime_error("the simulator did not answer");
        }
    }
}

}  // namespace client_bench
