/*
 * Gives access to the one process-wide library object and looks up slot records, by index or by
 * camera, reading ServerCount and the table without TableLock.
 */
#include "client_library/commands/client_library.h"

namespace kivdll {

void TClientLibrary::ReleaseArchiveBuffers() {
    ArchBuffer1.Release();
    ArchBuffer2.Release();
}

TClientLibrary& Library() {
    static TClientLibrary library;
    return library;
}

TServerDM* UsableServer(int index) {
    TClientLibrary& library = Library();
    if (index < 1 || index > library.ServerCount) return nullptr;
    TServerDM* server = library.ServerTable.At(index);
    return server != nullptr && !server->released ? server : nullptr;
}

int FindServerByCamera(int camera) {
    TClientLibrary& library = Library();
    // Loaded once, so slots opened or freed during the scan do not move its end.
    const int count = library.ServerCount;
    for (int index = 1; index <= count; ++index) {
        const TServerDM* server = library.ServerTable.At(index);
        if (server == nullptr || server->released || server->state != ssConnected) continue;
        // Both ends are included: 5..8 covers cameras 5 and 8.
        if (server->firstCamera <= camera && camera <= server->lastCamera) {
            return index;
        }
    }
    return -1;
}

}  // namespace kivdll
