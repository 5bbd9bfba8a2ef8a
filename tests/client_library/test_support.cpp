/*
 * Loopback endpoints are built here from plain sockets, and slot states are watched by polling
 * KivClient_State. The waits repeat StateOf until a condition holds or the time runs out, then
 * read the state afresh. The endpoint classes share BoundSocket for a port picked by the system
 * and ConnectTo for a blocking connect, and own their descriptors until destruction. Set-up
 * failures are thrown, so a test does not go on with half an endpoint.
 */
#include "tests/client_library/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace kivtest {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 lets the system choose a free port; getsockname then reads the chosen number
// back.
int BoundSocket(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot bind a loopback socket");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

int ConnectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect on loopback");
    }
    return fd;
}

}  // namespace

TSocketState StateOf(int index) {
    // -1 is what the caller gets if the call leaves the state unwritten.
    TSocketState state = -1;
    KivClient_State(&state, index);
    return state;
}

TSocketState WaitSettled(int index, std::chrono::milliseconds timeout) {
    WaitUntil(
        [&] {
            const TSocketState state = StateOf(index);
            return state != ssClosed && state != ssConnecting;
        },
        timeout);
    // A time-out is not reported as such: the caller sees ssClosed or ssConnecting here.
    return StateOf(index);
}

TSocketState WaitForState(int index, TSocketState expected, std::chrono::milliseconds timeout) {
    WaitUntil([&] { return StateOf(index) == expected; }, timeout);
    return StateOf(index);
}

RefusingPort::RefusingPort() {
    // The descriptor stays open so that the port remains reserved.
    fd_ = BoundSocket(&port_);
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

StalledPort::StalledPort() {
    listener_ = BoundSocket(&port_);
    if (::listen(listener_, 0) != 0) throw std::runtime_error("cannot listen");
    // The one queued connection fills the queue; later connects get no answer.
    filler_ = ConnectTo(port_);
}

StalledPort::~StalledPort() {
    ::close(filler_);
    ::close(listener_);
}

LoopbackPair::LoopbackPair() {
    uint16_t port = 0;
    const int listener = BoundSocket(&port);
    if (::listen(listener, 1) != 0) throw std::runtime_error("cannot listen");
    // The kernel completes the connect from the listen queue, so one thread can connect first and
    // accept afterwards.
    client_ = ConnectTo(port);
    peer_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (peer_ < 0) throw std::runtime_error("cannot accept");
}

LoopbackPair::~LoopbackPair() {
    if (client_ >= 0) ::close(client_);
    ClosePeer();
}

int LoopbackPair::TakeClient() {
    const int fd = client_;
    // Forgetting the descriptor keeps the destructor from closing what the caller now owns.
    client_ = -1;
    return fd;
}

void LoopbackPair::ClosePeer(bool reset) {
    if (peer_ < 0) return;
    if (reset) {
        // Lingering for zero seconds makes close send a reset instead of the normal end of stream.
        const linger option{1, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    ::close(peer_);
    // This makes a second call, or the destructor after it, do nothing.
    peer_ = -1;
}

}  // namespace kivtest
