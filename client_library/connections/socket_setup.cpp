/*
 * Takes a connection from host name to connected descriptor, reporting failures as the library's
 * integer codes. ResolveHost supplies the address, CreateServerSocket the descriptor, BeginConnect
 * starts the connect and FinishConnect waits for its end. UseBlockingReceives belongs after that,
 * since on a blocking socket the connect itself would block. The caller owns the descriptor and
 * has to close it.
 */
#include "client_library/connections/socket_setup.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client_library/transport/socket_codes.h"
#include "client_library/transport/timeouts.h"
#include "platform/socket_wait.h"

namespace kivdll {
namespace {

constexpr int kBufferSize = 131072;

template <typename T>
void SetOption(int fd, int level, int name, const T& value) {
    // The connection works with the system's defaults as well, so a refused
    // option is not an error.
    (void)setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

int CreateServerSocket(int32_t* code) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *code = SocketErrorCode(errno);
        return -1;
    }
    const int one = 1;
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, one);
    SetOption(fd, SOL_SOCKET, SO_SNDBUF, kBufferSize);
    SetOption(fd, SOL_SOCKET, SO_RCVBUF, kBufferSize);
    // A zero first field turns lingering off: close returns at once and the system still tries to
    // deliver queued data, whereas {1, 0} would reset the connection.
    const linger noLinger{0, 0};
    SetOption(fd, SOL_SOCKET, SO_LINGER, noLinger);
    // 2400 ms splits into 2 s and 400 * 1000 = 400000 microseconds.
    const timeval timeout{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
    SetOption(fd, SOL_SOCKET, SO_RCVTIMEO, timeout);
    SetOption(fd, SOL_SOCKET, SO_SNDTIMEO, timeout);
    *code = 0;
    return fd;
}

int32_t ResolveHost(const char* hostName, in_addr* address) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(hostName, nullptr, &hints, &list);
    if (result != 0) return ResolveErrorCode(result, errno);
    // Stays the result when the lookup succeeds without a usable IPv4 entry; *address is then left
    // unwritten.
    int32_t code = kCodeHostNotFound;
    if (list != nullptr && list->ai_addr != nullptr && list->ai_family == AF_INET) {
        *address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
        code = 0;
    }
    ::freeaddrinfo(list);
    return code;
}

int32_t BeginConnect(int fd, const sockaddr_in& peer) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
    return SocketErrorCode(errno);
}

bool UseBlockingReceives(int fd) {
    timeval timeout{};
    socklen_t size = sizeof timeout;
    // SetOption ignores refusals, so the time-out is read back from the socket instead of being
    // assumed.
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size) != 0 ||
        (timeout.tv_sec == 0 && timeout.tv_usec == 0)) {
        return false;  // a blocking receive could wait for ever
    }
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int32_t FinishConnect(int fd, int limitMs) {
    // The steady clock keeps the limit unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    return SocketErrorCode(platform::finish_connect(fd, deadline));
}

}  // namespace kivdll
