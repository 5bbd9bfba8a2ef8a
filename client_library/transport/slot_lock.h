// TSlotLock: the lock of one server slot. Requests on a slot take it in the
// order they asked (first come, first served), and a request gives up
// waiting at its deadline. Requests on different slots never wait for each
// other. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kivdll {

class TSlotLock {
  public:
    using Deadline = std::chrono::steady_clock::time_point;

    TSlotLock() = default;
    TSlotLock(const TSlotLock&) = delete;
    TSlotLock& operator=(const TSlotLock&) = delete;

    // Waits for the callers that asked before, then takes the lock. False,
    // and the lock not taken, when the deadline passes first.
    bool Lock(Deadline deadline);
    void Unlock();

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::deque<uint64_t> waiting_;  // tickets in the order they were drawn
    uint64_t nextTicket_ = 0;
    bool held_ = false;
};

}  // namespace kivdll
