// KivClient_OpenServer(Ex), KivClient_RepairConnection, KivClient_CloseAll:
// taking slots and opening, repairing and closing their connections.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "client_library/commands/client_library.h"
#include "client_library/connections/KivDll_DM.h"
#include "client_library/frame/export_guard.h"
#include "client_library/frame/now.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/timeouts.h"

using namespace kivdll;

namespace {

// How long KivClient_CloseAll waits for connection threads that are still
// ending (aborted connects, name look-ups).
constexpr std::chrono::milliseconds kCloseAllWait{30000};
// How long closing waits for the connections to reach ssClosed.
constexpr std::chrono::milliseconds kCloseWait{20000};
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

// Takes a slot's lock for the library's own work on it (opening, closing),
// waiting for the request under way to end.
class TSlotHold {
  public:
    explicit TSlotHold(TServerDM& server)
        : server_(server),
          held_(server.slotLock.Lock(std::chrono::steady_clock::now() + kCloseAllWait)) {}
    ~TSlotHold() {
        if (held_) server_.slotLock.Unlock();
    }
    TSlotHold(const TSlotHold&) = delete;
    TSlotHold& operator=(const TSlotHold&) = delete;

  private:
    TServerDM& server_;
    bool held_;
};

int OpenServer(const char* hostName, const char* ipAddress, int port, int maxRateKB,
               int streamParam, int presetVersion) {
    const bool hasAddress = (hostName != nullptr && hostName[0] != '\0') ||
                            (ipAddress != nullptr && ipAddress[0] != '\0');
    // Without an address the slot stays closed, so the port is not looked at.
    if (hasAddress && (port < 1 || port > kMaxPort)) return -1;
    TClientLibrary& library = Library();
    std::lock_guard table(library.TableLock);
    const int slot = FreeSlot(library);
    if (slot < 0) return -1;
    TServerDM& server = library.ServerTable.Obtain(slot);
    TSlotHold hold(server);  // a request turned away from the freed slot may still hold it
    ReleaseSlot(server);     // ends threads still closing a freed slot's connection
    CopyAddressText(server.hostName, hostName);
    CopyAddressText(server.ipAddress, ipAddress);
    server.hasAddress = hasAddress;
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
    SetTimeouts(server.timeouts, -1, -1, -1, true);
    if (hasAddress) StartConnect(server);
    server.released = false;
    library.ServerCount = std::max<int>(library.ServerCount, slot);
    return slot;
}

// Closes the connections of the given records at the same time: requests
// under way end at once, then each slot is taken (in index order) and its
// connection closed, the closings running side by side.
void CloseTogether(const std::vector<TServerDM*>& servers) {
    for (TServerDM* server : servers) InterruptRequests(*server);
    std::vector<std::unique_ptr<TSlotHold>> holds;
    holds.reserve(servers.size());
    for (TServerDM* server : servers) holds.push_back(std::make_unique<TSlotHold>(*server));
    std::vector<TServerDM*> closing;
    for (TServerDM* server : servers) {
        if (BeginClose(*server)) closing.push_back(server);
    }
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    for (TServerDM* server : closing) AwaitClosed(*server, deadline);
    // What is left of the connections goes too: threads still ending are
    // waited for, and sockets of failed connections are closed.
    const auto releaseDeadline = std::chrono::steady_clock::now() + kCloseAllWait;
    for (TServerDM* server : servers) {
        ReleaseSlot(*server, releaseDeadline);
        server->messageBuilder.Release();
        AllowRequests(*server);
    }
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
        TServerDM* server = UsableServer(index);
        if (server == nullptr || server->state == ssConnected || server->connecting) return 1;
        TSlotHold hold(*server);
        if (server->state != ssConnected && !server->connecting && !server->released) {
            CloseConnection(*server);
            StartConnect(*server);
        }
        return 1;
    });
}

KIVDLL_API int KivClient_CloseAll(void) {
    return Guarded(0, [&] {
        TClientLibrary& library = Library();
        {
            std::lock_guard table(library.TableLock);
            std::vector<TServerDM*> servers;
            for (int index = 1; index <= kMaxServers; ++index) {
                if (TServerDM* server = library.ServerTable.At(index)) servers.push_back(server);
            }
            library.ServerCount = 0;
            CloseTogether(servers);
            for (TServerDM* server : servers) server->released = false;
        }
        std::lock_guard archive(library.ArchiveLock);
        library.ReleaseArchiveBuffers();
        return 0;
    });
}

KIVDLL_API int KivClient_CloseServer(int index) {
    return Guarded(-1, [&] {
        TClientLibrary& library = Library();
        TServerDM* server = UsableServer(index);
        if (server == nullptr) return -1;
        CloseTogether({server});
        {
            TSlotHold hold(*server);
            // lastError keeps the cause given to a request under way.
            server->state = ssClosed;
        }
        std::lock_guard table(library.TableLock);
        if (server->released) return -1;  // another thread freed it meanwhile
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
