// KivClient_OpenServer(Ex), KivClient_RepairConnection, KivClient_CloseAll:
// taking slots and opening, repairing and closing their connections.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "client_library/commands/client_library.h"
#include "client_library/connections/KivDll_DM.h"
#include "client_library/frame/export_guard.h"
#include "client_library/frame/now.h"
#include "client_library/include/KivDll.h"

using namespace kivdll;

namespace {

// How long KivClient_CloseAll waits for connection threads that are still
// ending (aborted connects, name look-ups).
constexpr std::chrono::milliseconds kCloseAllWait{30000};
constexpr int kMaxPort = 65535;

// Copies at most kAddressRoom - 1 bytes of a caller's text and terminates it.
void CopyAddressText(char (&dst)[kAddressRoom], const char* src) {
    const size_t length = src == nullptr ? 0 : ::strnlen(src, kAddressRoom - 1);
    if (length > 0) std::memcpy(dst, src, length);
    dst[length] = '\0';
}

// The lowest slot freed by KivClient_CloseServer, else the one after the
// highest in use; -1 when all are in use.
int FreeSlot(const TClientLibrary& library) {
    const int count = library.ServerCount;
    for (int slot = 1; slot <= count; ++slot) {
        const TServerDM* server = library.ServerTable.At(slot);
        if (server != nullptr && server->released) return slot;
    }
    return count < kMaxServers ? count + 1 : -1;
}

// What is left of a slot's connection goes: threads still ending are
// waited for (at most until deadline) and the socket of a failed connection
// is closed.
void ReleaseSlot(TServerDM& server,
                 std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                                  kCloseAllWait) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    StopConnectionThreads(server, std::max(left, std::chrono::milliseconds(0)));
    const int fd = server.socket.exchange(kNoSocket);
    if (fd != kNoSocket) ::close(fd);
}

int OpenServer(const char* hostName, const char* ipAddress, int port, int maxRateKB,
               int streamParam, int presetVersion) {
    if (port < 1 || port > kMaxPort) return -1;
    TClientLibrary& library = Library();
    std::lock_guard lock(library.ClientLock);
    const int slot = FreeSlot(library);
    if (slot < 0) return -1;
    TServerDM& server = library.ServerTable.Obtain(slot);
    ReleaseSlot(server);  // ends threads still closing a freed slot's connection
    server.released = false;
    library.ServerCount = std::max<int>(library.ServerCount, slot);
    CopyAddressText(server.hostName, hostName);
    CopyAddressText(server.ipAddress, ipAddress);
    server.port = port;
    server.windowStart = MonotonicNow();
    server.maxRateKB = maxRateKB;
    server.streamParam = streamParam;
    server.windowBytes = 0;
    server.state = ssClosed;
    server.trafficBytes = 0;
    server.lastError = 0;
    server.protocolVersion = 0;
    server.presetVersion = presetVersion;
    if (server.hostName[0] != '\0' || server.ipAddress[0] != '\0') StartConnect(server);
    return slot;
}

}  // namespace

extern "C" {

KIVDLL_API int KivClient_OpenServer(const char* hostName, const char* ipAddress, int port,
                                    int maxRateKB, int streamParam) {
    return Guarded(
        -1, [&] { return OpenServer(hostName, ipAddress, port, maxRateKB, streamParam, 0); });
}

KIVDLL_API int KivClient_OpenServerEx(const char* hostName, const char* ipAddress, int port,
                                      int maxRateKB, int streamParam,
                                      unsigned short presetVersion) {
    return Guarded(-1, [&] {
        return OpenServer(hostName, ipAddress, port, maxRateKB, streamParam, presetVersion);
    });
}

KIVDLL_API int KivClient_RepairConnection(int index) {
    return Guarded(1, [&] {
        TClientLibrary& library = Library();
        std::lock_guard lock(library.ClientLock);
        TServerDM* server = UsableServer(index);
        if (server != nullptr && server->state != ssConnected && !server->connecting) {
            CloseConnection(*server);
            StartConnect(*server);
        }
        return 1;
    });
}

KIVDLL_API int KivClient_CloseAll(void) {
    return Guarded(0, [&] {
        TClientLibrary& library = Library();
        std::lock_guard lock(library.ClientLock);
        const int count = library.ServerCount;
        for (int index = count; index >= 1; --index) {
            if (TServerDM* server = library.ServerTable.At(index)) CloseConnection(*server);
            library.ServerCount = index - 1;
        }
        library.ServerCount = 0;
        library.ReleaseRequestBuffers();
        // What is left of the connections goes too: threads still ending
        // are waited for, and sockets of failed connections are closed.
        const auto deadline = std::chrono::steady_clock::now() + kCloseAllWait;
        for (int index = 1; index <= kMaxServers; ++index) {
            TServerDM* server = library.ServerTable.At(index);
            if (server == nullptr) continue;
            ReleaseSlot(*server, deadline);
            server->released = false;
        }
        return 0;
    });
}

KIVDLL_API int KivClient_CloseServer(int index) {
    return Guarded(-1, [&] {
        TClientLibrary& library = Library();
        std::lock_guard lock(library.ClientLock);
        TServerDM* server = UsableServer(index);
        if (server == nullptr) return -1;
        CloseConnection(*server);
        ReleaseSlot(*server);
        server->state = ssClosed;
        server->lastError = 0;
        server->released = true;
        // Freed slots at the top leave the count, as KivClient_CloseAll does.
        int count = library.ServerCount;
        while (count > 0) {
            const TServerDM* top = library.ServerTable.At(count);
            if (top == nullptr || !top->released) break;
            --count;
        }
        library.ServerCount = count;
        return 1;
    });
}

}  // extern "C"
