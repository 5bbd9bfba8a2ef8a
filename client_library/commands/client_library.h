// The library's process-wide state: created before the first export runs,
// destroyed when the library is unloaded (or the process ends). Everything
// here except the connection threads' fields of a record is touched only
// under ClientLock.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "client_library/commands/alarm_table.h"
#include "client_library/connections/server_table.h"
#include "client_library/frame/growable_buffer.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_builder.h"

namespace kivdll {

struct TClientLibrary {
    TClientLibrary() = default;
    // The server table goes last: its destructor waits for the connection
    // threads before the records go away.
    ~TClientLibrary() = default;
    TClientLibrary(const TClientLibrary&) = delete;
    TClientLibrary& operator=(const TClientLibrary&) = delete;

    // Gives back the send buffer and the archive read buffers
    // (KivClient_CloseAll); the next request allocates them again.
    void ReleaseRequestBuffers();

    TServerTable ServerTable;
    std::mutex ClientLock;            // around every networked export
    std::atomic<int> ServerCount{0};  // highest slot in use, 0..63
    MessageHeader RequestHeader{};    // the request, then the reply, of every exchange
    TMessageBuilder MessageBuilder;   // the send buffer
    TGrowableBuffer LiveBuffer;       // live pictures and set-up data
    TGrowableBuffer ArchBuffer1;      // parts of the Alloc archive reads
    TGrowableBuffer ArchBuffer2;
    // Playback position per archive kind; read without ClientLock.
    std::array<std::atomic<double>, kArchiveKinds> ArchivePosition{};
    TAlarmTable AlarmTable;  // alarm records by camera; its own short lock
};

// The one instance, created on first use.
TClientLibrary& Library();

// The record of a slot when the index is usable (1..ServerCount, the slot
// holds a record and was not freed), else nullptr. Safe without ClientLock.
TServerDM* UsableServer(int index);

// The first slot 1..ServerCount whose record is connected and whose server
// data covers the camera, or -1. Under ClientLock.
int FindServerByCamera(int camera);

}  // namespace kivdll
