// TAlarmTable: the alarm records of cameras 0..2047 as the watchdog polls
// report them. Readers take no slot lock; the table has its own short
// lock, held only while records are copied (never across network waits), so
// a reader always sees whole records.
#pragma once

#include <array>
#include <mutex>

#include "client_library/include/KivDll.h"

namespace kivdll {

class TAlarmTable {
  public:
    static constexpr int kCameras = 2048;

    // Stores count records for cameras first, first + 1, ...; records of
    // cameras outside 0..2047 are dropped.
    void Store(int first, const TCamAlarmData* records, int count);
    // Copies the record of a camera; false outside 0..2047.
    bool Read(int camera, TCamAlarmData* out) const;

  private:
    mutable std::mutex mutex_;
    std::array<TCamAlarmData, kCameras> records_{};
};

}  // namespace kivdll
