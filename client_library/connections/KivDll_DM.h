// KivDll_DM: the connection record of one server slot and the operations that
// open and close its connection on background threads.
//
// Its fields are grouped by what guards them: the connection state changes
// only under control.mutex and only by the thread started last for the
// record; where to connect is set under the table lock (TableLock) while no
// request holds the slot; the request state is touched only by the request
// holding the slot's lock (slotLock); the archive ranges and the camera
// range are atomics read without a lock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "client_library/frame/growable_buffer.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/connection.h"
#include "client_library/transport/message_builder.h"

namespace kivdll {

inline constexpr int kAddressRoom = 1024;  // host name and address texts, terminator included
inline constexpr int kArchiveKinds = 4;
inline constexpr int kArchiveRanges = 8;

class TOpenConnectionThread;

// A connect under way: its socket belongs to its own thread, which closes it.
// Another thread may only shut it down (under control.mutex) to abort it.
struct TConnectAttempt {
    int fd = kNoSocket;
    bool aborted = false;
};

// Coordination of the record's connection threads.
struct TConnectionControl {
    std::mutex mutex;
    std::condition_variable changed;  // a thread moved the state or ended
    uint64_t generation = 0;          // the thread started last; older ones publish nothing
    std::shared_ptr<TConnectAttempt> attempt;  // connect of the current thread, if under way
    std::vector<std::unique_ptr<TOpenConnectionThread>> threads;  // started, not yet joined
};

// Read without a lock (KivClient_Arch_GetServerInfo), hence atomic.
struct TArchRange {
    std::atomic<double> first{0.0};
    std::atomic<double> last{0.0};
};

// The connection record of one slot. Created on first use of the slot,
// reused after KivClient_CloseAll, destroyed when the library is unloaded.
struct TServerDM : TConnection {
    TServerDM();
    // Expects no running connection thread (see StopConnectionThreads);
    // closes a socket that is still open.
    ~TServerDM();
    TServerDM(const TServerDM&) = delete;
    TServerDM& operator=(const TServerDM&) = delete;

    // Connection state, written by the connection threads under
    // control.mutex (socket and state are in TConnection).
    sockaddr_in peerAddress{};            // where the last connect went
    std::atomic<bool> connecting{false};  // a connection thread is connecting the socket
    TConnectionControl control;

    // Set by KivClient_CloseServer: the slot is free for the next open and
    // counts as unusable. Written under TableLock, read anywhere.
    std::atomic<bool> released{false};

    // Where to connect, set when the slot is opened (under TableLock and
    // slotLock).
    int32_t port = 0;
    char hostName[kAddressRoom] = {};     // resolved when not empty
    char ipAddress[kAddressRoom] = {};    // dotted IPv4 address, used when hostName is empty
    int32_t streamParam = 0;              // live-picture parameter given at opening
    std::atomic<bool> hasAddress{false};  // hostName or ipAddress is not empty; read anywhere

    // Request state, under slotLock.
    MessageHeader requestHeader{};   // the request, then the reply, of every exchange
    TMessageBuilder messageBuilder;  // the send buffer
    TGrowableBuffer liveBuffer;      // live pictures and set-up data of this slot
    TServerData serverData{};
    int32_t protocolVersion = 0;  // sent in every header; 0 = not negotiated
    int32_t presetVersion = 0;    // adopted when the server offers a version
    // Archive merge state, under the library's ArchiveLock.
    double archCandidate[kArchiveKinds] = {};
    bool archHasData[kArchiveKinds] = {};

    // Copies of serverData's camera range, for the search by camera that
    // looks at every slot without taking their locks.
    std::atomic<int32_t> firstCamera{0};
    std::atomic<int32_t> lastCamera{0};

    // Archive playback ranges, read without a lock (atomics).
    TArchRange archRange[kArchiveRanges] = {};
};

// Starts a connection thread that closes any old socket of the record and
// connects to host:port (host name resolved when not empty, else the dotted
// address). Does not wait. Call under slotLock.
void StartConnect(TServerDM& server);

// When the record is connecting, closing or connected: marks it closing,
// starts a thread that closes the socket, and waits (at most 20 seconds) for
// the state to become ssClosed. Otherwise does nothing. Call under slotLock.
void CloseConnection(TServerDM& server);

// The first half of CloseConnection: starts the closing thread and returns;
// false when there was nothing to close. Call under slotLock.
bool BeginClose(TServerDM& server);
// The second half: waits until deadline for the state to become ssClosed.
void AwaitClosed(TServerDM& server, std::chrono::steady_clock::time_point deadline);

// Ends the request under way on the slot at once (its transfers fail with
// KIVDLL_ERR_CLOSED) and turns away those waiting for the slot, until
// AllowRequests. Any thread.
void InterruptRequests(TServerDM& server);
void AllowRequests(TServerDM& server);

// Aborts a connect under way, waits at most `limit` for every connection
// thread of the record to end and joins those that ended. Returns true when
// none is left running.
bool StopConnectionThreads(TServerDM& server, std::chrono::milliseconds limit);

// Joins the record's connection threads that have ended; does not wait.
void ReapConnectionThreads(TServerDM& server);

}  // namespace kivdll
