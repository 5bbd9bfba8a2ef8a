// The library's process-wide state: created before the first export runs,
// destroyed when the library is unloaded (or the process ends). The table
// (which slots are open, ServerCount) changes only under TableLock, held
// briefly by opening and freeing slots; each slot's request state is under
// that slot's own lock (TServerDM::slotLock); the archive merge's state is
// under ArchiveLock.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "client_library/commands/alarm_table.h"
#include "client_library/connections/server_table.h"
#include "client_library/frame/growable_buffer.h"
#include "client_library/include/KivDll.h"

namespace kivdll {

struct TClientLibrary {
    TClientLibrary() = default;
    // The server table goes last: its destructor waits for the connection
    // threads before the records go away.
    ~TClientLibrary() = default;
    TClientLibrary(const TClientLibrary&) = delete;
    TClientLibrary& operator=(const TClientLibrary&) = delete;

    // Gives back the archive read buffers (KivClient_CloseAll, under
    // ArchiveLock); the next read allocates them again.
    void ReleaseArchiveBuffers();

    TServerTable ServerTable;
    std::mutex TableLock;             // opening and freeing slots; never held across traffic
    std::atomic<int> ServerCount{0};  // highest slot in use, 0..63
    // The archive calls (one playback merged over all servers) run one at a
    // time; they take the slots they talk to under it, in index order.
    std::mutex ArchiveLock;
    TGrowableBuffer ArchBuffer1;  // parts of the Alloc archive reads
    TGrowableBuffer ArchBuffer2;
    // Playback position per archive kind; read without a lock.
    std::array<std::atomic<double>, kArchiveKinds> ArchivePosition{};
    TAlarmTable AlarmTable;  // alarm records by camera; its own short lock
};

// The one instance, created on first use.
TClientLibrary& Library();

// The record of a slot when the index is usable (1..ServerCount, the slot
// holds a record and was not freed), else nullptr. Safe without a lock.
TServerDM* UsableServer(int index);

// The first slot 1..ServerCount whose record is connected and whose server
// data covers the camera, or -1. Takes no lock.
int FindServerByCamera(int camera);

}  // namespace kivdll
