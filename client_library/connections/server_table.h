// ServerTable: 64 slots of connection records; slot 0 stays empty, slots
// 1..63 get a record on first use and keep it until the library is unloaded.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

#include "client_library/connections/KivDll_DM.h"

namespace kivdll {

inline constexpr int kServerSlots = 64;
inline constexpr int kMaxServers = 63;

class TServerTable {
  public:
    TServerTable() = default;
    // Stops the records' connection threads (bounded) and destroys the
    // records; a record whose thread does not end is left allocated, since
    // that thread still uses it.
    ~TServerTable();
    TServerTable(const TServerTable&) = delete;
    TServerTable& operator=(const TServerTable&) = delete;

    // The record of a slot, nullptr for an empty slot or an index outside
    // 0..63. Safe without a lock.
    TServerDM* At(int index) const;
    // The record of slot 1..63, created when the slot is empty. Under the
    // library's TableLock.
    TServerDM& Obtain(int index);

  private:
    std::array<std::unique_ptr<TServerDM>, kServerSlots> records_;
    std::array<std::atomic<TServerDM*>, kServerSlots> slots_{};
};

}  // namespace kivdll
