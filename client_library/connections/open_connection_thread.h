// TOpenConnectionThread: a short-lived thread that closes a record's old
// socket and, unless it only closes, connects a new one. The record keeps the
// thread object until it has ended and is joined.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "client_library/connections/KivDll_DM.h"

namespace kivdll {

// Where a connection thread connects to, copied from the record when the
// thread starts.
struct TConnectTarget {
    std::string hostName;
    std::string ipAddress;
    uint16_t port = 0;
};

class TOpenConnectionThread {
  public:
    // oldSocket (or kNoSocket) now belongs to the thread, which closes it.
    // generation is the record's generation that this thread holds.
    TOpenConnectionThread(TServerDM& server, bool closeOnly, uint64_t generation, int oldSocket,
                          TConnectTarget target);
    // Joins a thread that was started and not detached.
    ~TOpenConnectionThread();
    TOpenConnectionThread(const TOpenConnectionThread&) = delete;
    TOpenConnectionThread& operator=(const TOpenConnectionThread&) = delete;

    // Starts Execute on a new thread; throws std::system_error when no thread
    // can be created.
    void Start();
    // True once Execute has ended its work; read under the record's
    // control.mutex.
    bool finished() const { return finished_; }
    void Join();
    // Lets the thread run on unowned (only when the library goes away while
    // it is stuck).
    void Detach();

    TServerDM* const server;
    const bool closeOnly;

  private:
    void Execute();
    void Connect();
    // True while no later thread has taken over the record (call under
    // control.mutex).
    bool IsCurrent() const;

    const uint64_t generation_;
    int oldSocket_;
    const TConnectTarget target_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace kivdll
